#include "engine/Journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "engine/RunFiles.h"
#include "engine/Sha256.h"
#include "platform/BlockSource.h"

namespace engine {

namespace {

constexpr const char* kMagic = "snapwell-run 1";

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
    } else if (key == "runs" && f.size() == 2 && ToInt(f[1], a)) {
      st.Runs = static_cast<int32_t>(a);
    } else if (key == "finished" && f.size() == 2) {
      st.Finished = f[1] == "1";
    } else if (key == "position" && f.size() == 2 && ToInt(f[1], a)) {
      st.Position = a;
      havePos = true;
    } else if (key == "cut-to" && f.size() == 2 && ToInt(f[1], a)) {
      st.CutTo = a;
    } else if (key == "files" && f.size() == 3 && ToInt(f[1], a) && ToInt(f[2], b)) {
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
  return true;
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
  if (v.size() != 9 || !ToInt(v[0], f.Offset) || !ToInt(v[1], f.Size) || !ToInt(v[6], w) || !ToInt(v[7], h))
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
  std::string text;
  // A state is a few hundred bytes; a file of that name far larger is none of ours.
  if (!ReadWholeFile(folder_ + kJournalName, text, 1 << 20)) {
    if (::access((folder_ + kJournalName).c_str(), F_OK) != 0) return JournalLoad::jlNone;
    if (why) *why = "it cannot be read";
    return JournalLoad::jlDamaged;
  }
  if (!ParseState(text, st, why)) return JournalLoad::jlDamaged;
  std::string list;
  if (!ReadWholeFile(folder_ + kJournalFilesName, list) || static_cast<int64_t>(list.size()) < st.FilesBytes) {
    if (why) *why = "its list of files is missing or cut short";
    return JournalLoad::jlDamaged;
  }
  list.resize(static_cast<size_t>(st.FilesBytes));
  if (!list.empty() && list.back() != '\n') {
    if (why) *why = "its list of files is damaged";
    return JournalLoad::jlDamaged;
  }
  size_t start = 0;
  int32_t lines = 0;
  std::map<std::string, size_t> named;  // where each file's entry is
  for (size_t nl; (nl = list.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
    ReportFile f;
    if (!ParseFile(list.substr(start, nl - start), f)) {
      if (why) *why = "its list of files is damaged";
      return JournalLoad::jlDamaged;
    }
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
  if (lines != st.FilesLines) {
    if (why) *why = "its list of files is damaged";
    return JournalLoad::jlDamaged;
  }
  return JournalLoad::jlLoaded;
}

bool RunJournal::SaveState(const JournalState& st, bool sync) const {
  return WriteFileAtomically(folder_ + kJournalName, FormatState(st), sync, nullptr);
}

int64_t RunJournal::AppendFile(const ReportFile& f, int64_t committedBytes) const {
  const std::string line = FormatFile(f);
  const int fd = ::open((folder_ + kJournalFilesName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  bool ok = ::ftruncate(fd, committedBytes) == 0;
  size_t done = 0;
  while (ok && done < line.size()) {
    const ssize_t n = ::pwrite(fd, line.data() + done, line.size() - done, committedBytes + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = (::close(fd) == 0) && ok;
  return ok ? committedBytes + static_cast<int64_t>(line.size()) : -1;
}

bool RunJournal::ResetFiles() const {
  const int fd =
      ::open((folder_ + kJournalFilesName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  return ::close(fd) == 0;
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
