#include "engine/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "engine/RunFiles.h"
#include "engine/Sha256.h"
#include "platform/BlockSource.h"

namespace engine {

namespace {

constexpr const char* kMagic = "snapwell-run 1";
// The shortest line of the file list (offset, size, digest, the check and the tabs).
constexpr int64_t kLineMin = 64;

// A value on one line of the journal: line breaks and tabs would end it.
std::string OneLine(const std::string& s) {
  std::string out;
  for (char c : s) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  return out;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

bool ToInt(const std::string& s, int64_t& v) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  v = std::strtoll(s.c_str(), nullptr, 10);
  return true;
}

bool ToUInt(const std::string& s, uint64_t& v) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  errno = 0;
  v = std::strtoull(s.c_str(), nullptr, 10);
  return errno == 0;
}

std::string LineCheck(const std::string& line) { return Sha256Hasher::Hex(line.data(), line.size()).substr(0, 16); }

}  // namespace

std::string RunJournal::FormatState(const JournalState& st) {
  std::ostringstream o;
  o << kMagic << "\n";
  o << "source-size\t" << st.Source.Size << "\n";
  o << "source-medium\t" << OneLine(st.Source.Medium) << "\n";
  o << "source-head\t" << st.Source.Head << "\n";
  o << "started\t" << OneLine(st.Started) << "\n";
  o << "runs\t" << st.Runs << "\n";
  o << "finished\t" << (st.Finished ? 1 : 0) << "\n";
  o << "position\t" << st.Position << "\n";
  o << "cut-to\t" << st.CutTo << "\n";
  o << "files\t" << st.FilesBytes << "\t" << st.FilesLines << "\n";
  for (const auto& [name, n] : st.NextNumber) o << "next\t" << n << "\t" << OneLine(name) << "\n";
  if (!st.PendingPaths.empty()) {
    o << "pending\t" << st.PendingDev << "\t" << st.PendingIno;
    for (const std::string& p : st.PendingPaths) o << "\t" << OneLine(p);
    o << "\n";
  }
  std::string text = o.str();
  return text + "check\t" + Sha256Hasher::Hex(text.data(), text.size()) + "\n";
}

bool RunJournal::ParseState(const std::string& text, JournalState& st, std::string* why) {
  auto fail = [&](const char* w) {
    if (why) *why = w;
    return false;
  };
  st = JournalState{};
  const size_t check = text.rfind("check\t");
  if (text.compare(0, std::string(kMagic).size() + 1, std::string(kMagic) + "\n") != 0)
    return fail("it is no journal of this version");
  if (check == std::string::npos || (check > 0 && text[check - 1] != '\n')) return fail("it is cut short");
  const std::string body = text.substr(0, check);
  if (text.substr(check) != "check\t" + Sha256Hasher::Hex(body.data(), body.size()) + "\n") return fail("it is damaged");
  bool haveSize = false, havePos = false, haveFiles = false;
  for (const std::string& line : Split(body, '\n')) {
    if (line.empty() || line == kMagic) continue;
    const std::vector<std::string> f = Split(line, '\t');
    int64_t a = 0, b = 0;
    const std::string& key = f[0];
    if (key == "source-size" && f.size() == 2 && ToInt(f[1], a)) {
      st.Source.Size = a;
      haveSize = true;
    } else if (key == "source-medium" && f.size() == 2) {
      st.Source.Medium = f[1];
    } else if (key == "source-head" && f.size() == 2) {
      st.Source.Head = f[1];
    } else if (key == "started" && f.size() == 2) {
      st.Started = f[1];
    } else if (key == "runs" && f.size() == 2 && ToInt(f[1], a) && a <= INT32_MAX) {
      st.Runs = static_cast<int32_t>(a);
    } else if (key == "finished" && f.size() == 2) {
      st.Finished = f[1] == "1";
    } else if (key == "position" && f.size() == 2 && ToInt(f[1], a)) {
      st.Position = a;
      havePos = true;
    } else if (key == "cut-to" && f.size() == 2 && ToInt(f[1], a)) {
      st.CutTo = a;
    } else if (key == "files" && f.size() == 3 && ToInt(f[1], a) && ToInt(f[2], b) && b <= INT32_MAX) {
      st.FilesBytes = a;
      st.FilesLines = static_cast<int32_t>(b);
      haveFiles = true;
    } else if (key == "next" && f.size() == 3 && ToInt(f[1], a)) {
      st.NextNumber[f[2]] = a;
    } else if (key == "pending" && f.size() >= 4 && ToUInt(f[1], st.PendingDev) && ToUInt(f[2], st.PendingIno)) {
      st.PendingPaths.assign(f.begin() + 3, f.end());
    } else {
      return fail("it is damaged");
    }
  }
  if (!haveSize || !havePos || !haveFiles) return fail("it is damaged");
  // Fields that fit no run of this source: a forged or foreign journal.
  const int64_t size = st.Source.Size;
  bool namesOk = st.PendingPaths.size() <= 2;
  for (const std::string& p : st.PendingPaths) namesOk = namesOk && TargetFolder::IsSafeName(p);
  for (const auto& [name, n] : st.NextNumber)
    namesOk = namesOk && TargetFolder::IsSafeName(name) && n >= 0 && n <= INT32_MAX;
  if (size < 0 || st.Position < 0 || st.Position > size || st.CutTo < 0 || st.CutTo > size || st.Runs < 1 ||
      st.FilesBytes < 0 || st.FilesBytes > FilesBytesMax(size) || st.FilesLines < 0 ||
      st.FilesLines > st.FilesBytes / kLineMin || !namesOk || st.NextNumber.size() > 4096)
    return fail("its fields do not fit the source");
  return true;
}

int64_t RunJournal::FilesBytesMax(int64_t sourceSize) {
  // A line per file of the card, each far longer than the least bytes of a file: a list
  // four times the card's size is more than any run writes, and no run reads a larger one.
  const int64_t size = std::clamp<int64_t>(sourceSize, 0, int64_t{1} << 30);
  return std::min<int64_t>(int64_t{1} << 30, size * 4 + (int64_t{1} << 20));
}

bool RunJournal::FileFits(const ReportFile& f, int64_t sourceSize) {
  auto hex = [](const std::string& s, size_t n) {
    return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  const bool kept = f.Skipped.empty();
  const bool timeOk = f.CaptureTime.empty() || (f.CaptureTime.size() == 19 && f.CaptureTime[4] == '-' &&
                                                 f.CaptureTime[10] == 'T' &&
                                                 f.CaptureTime.find_first_not_of("0123456789-T:") == std::string::npos);
  return f.Offset >= 0 && f.Offset < sourceSize && f.Size >= 0 && f.Size <= sourceSize && hex(f.Sha256, 64) &&
         f.Kind.size() <= 8 && f.Kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos &&
         (kept ? TargetFolder::IsSafeName(f.Name) : f.Name.empty() && (f.Skipped == "size" || f.Skipped == "pixels")) &&
         timeOk && f.Width >= 0 && f.Height >= 0;
}

std::string RunJournal::FormatFile(const ReportFile& f) {
  const std::string line = std::to_string(f.Offset) + "\t" + std::to_string(f.Size) + "\t" + f.Sha256 + "\t" +
                           OneLine(f.Kind) + "\t" + OneLine(f.Skipped) + "\t" + OneLine(f.CaptureTime) + "\t" +
                           std::to_string(f.Width) + "\t" + std::to_string(f.Height) + "\t" + OneLine(f.Name);
  return line + "\t" + LineCheck(line) + "\n";
}

bool RunJournal::ParseFile(const std::string& line, ReportFile& f) {
  const size_t tab = line.rfind('\t');
  if (tab == std::string::npos || line.substr(tab + 1) != LineCheck(line.substr(0, tab))) return false;
  const std::vector<std::string> v = Split(line.substr(0, tab), '\t');
  int64_t w = 0, h = 0;
  if (v.size() != 9 || !ToInt(v[0], f.Offset) || !ToInt(v[1], f.Size) || !ToInt(v[6], w) || !ToInt(v[7], h) ||
      w > INT32_MAX || h > INT32_MAX)
    return false;
  f.Sha256 = v[2];
  f.Kind = v[3];
  f.Skipped = v[4];
  f.CaptureTime = v[5];
  f.Width = static_cast<int32_t>(w);
  f.Height = static_cast<int32_t>(h);
  f.Name = v[8];
  return true;
}

JournalLoad RunJournal::Load(JournalState& st, std::vector<ReportFile>& files, std::string* why) const {
  files.clear();
  auto damaged = [&](const char* w) {
    if (why) *why = w;
    return JournalLoad::jlDamaged;
  };
  struct stat sb {};
  if (!folder_ || !folder_->Look(kJournalName, sb)) return JournalLoad::jlNone;
  std::string text;
  // A state is a few hundred bytes; a file of that name far larger is none of ours, nor is
  // anything but a regular file of one link.
  if (!folder_->ReadWhole(kJournalName, text, 1 << 20)) return damaged("it cannot be read");
  if (!ParseState(text, st, why)) return JournalLoad::jlDamaged;
  // Only the committed bytes are read: what lies beyond them was never taken.
  FileDescriptor fd = folder_->OpenExisting(kJournalFilesName, O_RDONLY);
  if (!fd || ::fstat(fd.Get(), &sb) != 0 || sb.st_size < st.FilesBytes)
    return damaged("its list of files is missing or cut short");
  std::string list(static_cast<size_t>(st.FilesBytes), '\0');
  for (size_t done = 0; done < list.size();) {
    const ssize_t n = ::pread(fd.Get(), list.data() + done, list.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return damaged("its list of files is missing or cut short");
    done += static_cast<size_t>(n);
  }
  fd.Close();
  if (!list.empty() && list.back() != '\n') return damaged("its list of files is damaged");
  size_t start = 0;
  int32_t lines = 0;
  std::map<std::string, size_t> named;  // where each file's entry is
  for (size_t nl; (nl = list.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
    ReportFile f;
    if (static_cast<int64_t>(nl - start) > kJournalLineMax || !ParseFile(list.substr(start, nl - start), f))
      return damaged("its list of files is damaged");
    if (!FileFits(f, st.Source.Size)) return damaged("its list of files does not fit the source");
    // A later line of a name stands for that file as it was changed (cut, or joined).
    if (!f.Name.empty()) {
      const auto [at, added] = named.emplace(f.Name, files.size());
      if (!added) {
        files[at->second] = std::move(f);
        continue;
      }
    }
    files.push_back(std::move(f));
  }
  if (lines != st.FilesLines) return damaged("its list of files is damaged");
  return JournalLoad::jlLoaded;
}

bool RunJournal::SaveState(const JournalState& st, bool sync) const {
  return folder_ && folder_->ReplaceWhole(kJournalName, FormatState(st), sync, nullptr);
}

int64_t RunJournal::AppendFile(const ReportFile& f, int64_t committedBytes) const {
  if (!folder_) return -1;
  const std::string line = FormatFile(f);
  // The list this run started (a regular file of one link), never one that took its place.
  FileDescriptor fd = folder_->OpenExisting(kJournalFilesName, O_WRONLY);
  if (!fd && errno == ENOENT) fd = folder_->CreateNew(kJournalFilesName, nullptr);
  if (!fd) return -1;
  bool ok = ::ftruncate(fd.Get(), committedBytes) == 0;
  size_t done = 0;
  while (ok && done < line.size()) {
    const ssize_t n =
        ::pwrite(fd.Get(), line.data() + done, line.size() - done, committedBytes + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = fd.Close() && ok;
  return ok ? committedBytes + static_cast<int64_t>(line.size()) : -1;
}

bool RunJournal::ResetFiles() const {
  // Replaced, not emptied: a hard link planted under the name keeps its other file whole.
  return folder_ && folder_->ReplaceWhole(kJournalFilesName, std::string(), false, nullptr);
}

SourceIdentity IdentifySource(const std::string& path, int64_t size, const std::string& medium) {
  SourceIdentity id;
  id.Size = size;
  id.Medium = medium;
  Sha256Hasher sha;
  if (auto source = platform::BlockSource::Open(path)) {
    const int64_t n = std::min<int64_t>({int64_t{1} << 20, size, source->Size()});
    std::vector<uint8_t> buf(static_cast<size_t>(std::max<int64_t>(n, 0)));
    if (n > 0) source->ReadAt(0, buf.data(), n);
    sha.Update(buf.data(), buf.size());
  }
  id.Head = sha.HexDigest();
  return id;
}

}  // namespace engine
