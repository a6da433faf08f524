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
// The shortest line of the record (a commit at 0: its mark, position, cut, check and tabs).
constexpr int64_t kLineMin = 23;

// A value on one line of the journal: line breaks and tabs would end it.
std::string OneLine(const std::string& s) {
  std::string out;
  for (char c : s) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  return out;
}

// Empty parts are kept, so n separators give n + 1 parts and even an empty text gives one. The
// field counts the parsers check depend on that.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

// Digits only, so a negative number is refused. The largest int64_t has 19 digits; a greater value
// of that length is clamped by strtoll, not refused.
bool ToInt(const std::string& s, int64_t& v) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  v = std::strtoll(s.c_str(), nullptr, 10);
  return true;
}

// The largest uint64_t has 20 digits, but so do numbers beyond it; strtoull reports those through
// errno, which must be cleared first.
bool ToUInt(const std::string& s, uint64_t& v) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  errno = 0;
  v = std::strtoull(s.c_str(), nullptr, 10);
  return errno == 0;
}

std::string LineCheck(const std::string& line) { return Sha256Hasher::Hex(line.data(), line.size()).substr(0, 16); }

bool FieldsFit(const JournalState& st);

std::string Checked(const std::string& line) { return line + "\t" + LineCheck(line) + "\n"; }

// The fields of a record's line of another kind than a file's ("p" pending, "c" commit),
// when its check holds.
bool RecordFields(const std::string& line, std::vector<std::string>& fields) {
  const size_t tab = line.rfind('\t');
  if (line.size() < 2 || line[1] != '\t' || (line[0] != 'p' && line[0] != 'c') || tab == std::string::npos ||
      line.substr(tab + 1) != LineCheck(line.substr(0, tab)))
    return false;
  fields = Split(line.substr(0, tab), '\t');
  return true;
}

// A pending line into st: the file being written and its names.
bool ParsePending(const std::vector<std::string>& f, JournalState& st) {
  if (f.size() < 4 || f.size() > 5 || f[0] != "p") return false;
  JournalState p;
  if (!ToUInt(f[1], p.PendingDev) || !ToUInt(f[2], p.PendingIno)) return false;
  st.PendingDev = p.PendingDev;
  st.PendingIno = p.PendingIno;
  st.PendingPaths.assign(f.begin() + 3, f.end());
  return true;
}

// A commit line into st: position, cut, and the counters that changed.
bool ParseCommit(const std::vector<std::string>& f, JournalState& st) {
  if (f.size() < 3 || f.size() % 2 == 0 || f[0] != "c") return false;
  int64_t pos = 0, cut = 0;
  if (!ToInt(f[1], pos) || !ToInt(f[2], cut)) return false;
  std::vector<std::pair<std::string, int64_t>> next;
  for (size_t i = 3; i + 1 < f.size(); i += 2) {
    int64_t n = 0;
    if (!ToInt(f[i], n)) return false;
    next.emplace_back(f[i + 1], n);
  }
  st.Position = pos;
  st.CutTo = cut;
  for (const auto& [name, n] : next) st.NextNumber[name] = n;
  st.PendingPaths.clear();
  return true;
}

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
  if (!FieldsFit(st)) return fail("its fields do not fit the source");
  return true;
}

namespace {

// Fields that fit no run of this source: a forged or foreign journal.
bool FieldsFit(const JournalState& st) {
  const int64_t size = st.Source.Size;
  bool namesOk = st.PendingPaths.size() <= 2;
  for (const std::string& p : st.PendingPaths) namesOk = namesOk && TargetFolder::IsSafeName(p);
  for (const auto& [name, n] : st.NextNumber)
    namesOk = namesOk && TargetFolder::IsSafeName(name) && n >= 0 && n <= INT32_MAX;
  if (size < 0 || st.Position < 0 || st.Position > size || st.CutTo < 0 || st.CutTo > size || st.Runs < 1 ||
      st.FilesBytes < 0 || st.FilesBytes > RunJournal::FilesBytesMax(size) || st.FilesLines < 0 ||
      st.FilesLines > st.FilesBytes / kLineMin || !namesOk || st.NextNumber.size() > 4096)
    return false;
  return true;
}

}  // namespace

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
  // The bytes the checkpoint stands for, and after them what later commits may hold.
  FileDescriptor fd = folder_->OpenExisting(kJournalFilesName, O_RDONLY);
  if (!fd || ::fstat(fd.Get(), &sb) != 0 || sb.st_size < st.FilesBytes)
    return damaged("its list of files is missing or cut short");
  // No run writes a longer record than the list's bound; a planted one is not read.
  if (sb.st_size > FilesBytesMax(st.Source.Size)) return damaged("its list of files does not fit the source");
  const int64_t tail = st.Finished ? 0 : sb.st_size - st.FilesBytes;
  std::string list(static_cast<size_t>(st.FilesBytes + tail), '\0');
  size_t got = 0;
  while (got < list.size()) {
    const ssize_t n = ::pread(fd.Get(), list.data() + got, list.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  fd.Close();
  if (got < static_cast<size_t>(st.FilesBytes)) return damaged("its list of files is missing or cut short");
  list.resize(got);
  const size_t committed = static_cast<size_t>(st.FilesBytes);
  if (committed > 0 && list[committed - 1] != '\n') return damaged("its list of files is damaged");
  std::map<std::string, size_t> named;  // where each file's entry is
  auto take = [&](ReportFile&& f) {
    // A later line of a name stands for that file as it was changed (cut, or joined).
    if (!f.Name.empty()) {
      const auto [at, added] = named.emplace(f.Name, files.size());
      if (!added) {
        files[at->second] = std::move(f);
        return;
      }
    }
    files.push_back(std::move(f));
  };
  size_t start = 0;
  int32_t lines = 0;
  std::vector<std::string> fields;
  // The checkpoint's part: every line whole and checked; its commits are in the state.
  for (size_t nl; start < committed && (nl = list.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
    const std::string line = list.substr(start, nl - start);
    if (static_cast<int64_t>(line.size()) > kJournalLineMax) return damaged("its list of files is damaged");
    ReportFile f;
    if (ParseFile(line, f)) {
      if (!FileFits(f, st.Source.Size)) return damaged("its list of files does not fit the source");
      take(std::move(f));
    } else if (!RecordFields(line, fields)) {
      return damaged("its list of files is damaged");
    }
  }
  if (lines != st.FilesLines) return damaged("its list of files is damaged");
  // After it, up to the last commit: the files after that are not taken. The record holds
  // whole lines only (each written by one call): one cut short or changed is damage.
  std::vector<ReportFile> waiting;
  JournalState replay = st;
  int32_t tailLines = 0;
  for (size_t nl; (nl = list.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = list.substr(start, nl - start);
    if (static_cast<int64_t>(line.size()) > kJournalLineMax) return damaged("its list of files is damaged");
    ++tailLines;
    ReportFile f;
    if (ParseFile(line, f)) {
      if (!FileFits(f, st.Source.Size)) return damaged("its list of files does not fit the source");
      waiting.push_back(std::move(f));
    } else if (!RecordFields(line, fields)) {
      return damaged("its list of files is damaged");
    } else if (fields[0] == "p") {
      if (!ParsePending(fields, replay)) return damaged("its list of files is damaged");
    } else {
      if (!ParseCommit(fields, replay)) return damaged("its list of files is damaged");
      for (ReportFile& w : waiting) take(std::move(w));
      waiting.clear();
      replay.FilesBytes = static_cast<int64_t>(nl + 1);
      replay.FilesLines = lines + tailLines;
    }
  }
  if (start != list.size()) return damaged("its list of files is missing or cut short");
  if (!FieldsFit(replay)) return damaged("its fields do not fit the source");
  st = std::move(replay);
  return JournalLoad::jlLoaded;
}

bool RunJournal::SaveState(const JournalState& st, bool sync) const {
  return folder_ && folder_->ReplaceWhole(kJournalName, FormatState(st), sync, nullptr);
}

bool RunJournal::ResetFiles() const {
  // Replaced, not emptied: a hard link planted under the name keeps its other file whole.
  list_ = FileDescriptor();
  end_ = 0;
  lines_ = 0;
  cut_ = false;
  checkpointAt_ = 0;
  return folder_ && folder_->ReplaceWhole(kJournalFilesName, std::string(), false, nullptr);
}

bool RunJournal::ContinueFiles(int64_t bytes, int32_t lines) const {
  list_ = FileDescriptor();
  end_ = bytes;
  lines_ = lines;
  cut_ = true;
  checkpointAt_ = bytes;
  // Cut at once: a checkpoint saved before the next line must not find the old lines
  // after it.
  return Append(std::string());
}

bool RunJournal::Append(const std::string& line) const {
  if (!folder_) return false;
  if (!list_) {
    // The record this run started (a regular file of one link), never one that took its
    // place; kept open from then on.
    list_ = folder_->OpenExisting(kJournalFilesName, O_WRONLY);
    if (!list_ && errno == ENOENT) list_ = folder_->CreateNew(kJournalFilesName, nullptr);
    if (!list_) return false;
    cut_ = true;
  }
  if (cut_) {
    if (::ftruncate(list_.Get(), end_) != 0) return false;
    cut_ = false;
  }
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::pwrite(list_.Get(), line.data() + done, line.size() - done, end_ + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Whatever part of it arrived is cut off before the next line.
      cut_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  end_ += static_cast<int64_t>(line.size());
  lines_ += line.empty() ? 0 : 1;
  return true;
}

bool RunJournal::AppendFile(const ReportFile& f) const { return Append(FormatFile(f)); }

bool RunJournal::AppendPending(const JournalState& st) const {
  std::string line = "p\t" + std::to_string(st.PendingDev) + "\t" + std::to_string(st.PendingIno);
  for (const std::string& p : st.PendingPaths) line += "\t" + OneLine(p);
  return Append(Checked(line));
}

bool RunJournal::AppendCommit(const JournalState& st, const std::map<std::string, int64_t>& next) const {
  std::string line = "c\t" + std::to_string(st.Position) + "\t" + std::to_string(st.CutTo);
  for (const auto& [name, n] : next) line += "\t" + std::to_string(n) + "\t" + OneLine(name);
  line = Checked(line);
  // A line too long for a reader to take is no commit: the caller saves a checkpoint instead.
  if (static_cast<int64_t>(line.size()) > kJournalLineMax) return false;
  return Append(line);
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
