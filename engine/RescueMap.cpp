/*
 * Keeps a map of a source as adjoining areas, each with a one-character status, and stores it as a
 * text file. Mark is how a status changes: it cuts areas at the ends of a range, replaces what
 * lies between and merges equal neighbours, while running byte totals per status follow along.
 * MapReader turns text back into a map for both Parse and LoadRescueMap, fed in chunks and ended
 * by Finish, and the caller's map is replaced only when the whole text was accepted. Format writes
 * the text that SaveRescueMap puts in place by a rename.
 */
#include "engine/RescueMap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace engine {

bool IsAreaStatus(char c) { return c == '?' || c == '*' || c == '/' || c == '-' || c == '+'; }
// F and G are valid only for the status line at the head of a map, never for an area.
bool IsCurrentStatus(char c) { return IsAreaStatus(c) || c == 'F' || c == 'G'; }

namespace {

size_t StatusIndex(char c) {
  switch (c) {
    case '?': return 0;
    case '*': return 1;
    case '/': return 2;
    case '-': return 3;
    // Stands for '+', but catches unknown characters too, so callers must have checked the status
    // with IsAreaStatus.
    default: return 4;
  }
}

// An integer as C writes it: decimal, 0x hexadecimal or 0 octal.
bool ParseNumber(const std::string& s, int64_t& out) {
  // strtoll would take a sign, which a map number may not have.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  // Overflow is reported only through errno, so a value left from an earlier call must be cleared
  // first.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  // Trailing text such as the k in "12k" is refused, and so is a minus sign behind a leading
  // blank, which the first test does not see. With base 0, "0x200" is 512 and "010" is 8.
  if (errno != 0 || end == s.c_str() || *end != '\0' || v < 0) return false;
  out = v;
  return true;
}

std::string HexNumber(int64_t v) {
  char buf[32];
  // Eight digits are the least, not the most: 512 gives 0x00000200, and larger positions simply
  // grow wider. ParseNumber reads the form back by its 0x.
  std::snprintf(buf, sizeof buf, "0x%08" PRIX64, static_cast<uint64_t>(v));
  return buf;
}

// A comment value on one line, without control characters.
std::string OneLine(const std::string& s) {
  // A line feed left in a header line or a medium name would begin a new line in the map, which
  // MapReader would take for data.
  std::string out = s;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

bool IsSha256Hex(const std::string& s) {
  // Lower case digits only; the same hash in upper case is refused.
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

void RescueMap::Add(int64_t pos, Span span) {
  // The position must not be in the map yet: emplace_hint would then keep the old area while the
  // total below still grew. The end is only a hint, right for areas added in ascending order.
  areas_.emplace_hint(areas_.end(), pos, span);
  bytes_[StatusIndex(span.Status)] += span.Size;
}

void RescueMap::Remove(Areas_::iterator it) {
  // The total is lowered while the entry still exists; the iterator is dead after the erase.
  bytes_[StatusIndex(it->second.Status)] -= it->second.Size;
  areas_.erase(it);
}

void RescueMap::Reset(int64_t size) {
  areas_.clear();
  bytes_ = {};
  // A size of 0 or less leaves no area at all, and Mark then does nothing.
  if (size > 0) Add(0, {size, '?'});
  CurrentPos = 0;
  CurrentStatus = '?';
  CurrentPass = 1;
  Source = {};
}

std::vector<RescueArea> RescueMap::Areas() const {
  std::vector<RescueArea> out;
  out.reserve(areas_.size());
  for (const auto& [pos, span] : areas_) out.push_back({pos, span.Size, span.Status});
  return out;
}

int64_t RescueMap::Size() const {
  if (areas_.empty()) return 0;
  const auto& last = *areas_.rbegin();
  // The length covered, not the end position: areas from 100 to 600 give 500. It holds because the
  // areas have no gaps.
  return last.first + last.second.Size - areas_.begin()->first;
}

// Without the check an unknown character would return the total of '+'.
int64_t RescueMap::Bytes(char status) const { return IsAreaStatus(status) ? bytes_[StatusIndex(status)] : 0; }

std::optional<RescueArea> RescueMap::FindFrom(char status, int64_t pos) const {
  // The first area that starts after pos; the one before it may still hold pos, so the search
  // begins there.
  auto it = areas_.upper_bound(pos);
  if (it != areas_.begin()) --it;
  // The copy asks with a position that only grows, so the areas passed over here are not
  // visited again in the same pass.
  for (; it != areas_.end(); ++it) {
    ++work_;
    // The area is returned whole, even when it starts before pos: asking from 40 within an area of
    // 0 to 100 returns 0 with size 100, and the caller must clip it.
    if (it->second.Status == status && it->first + it->second.Size > pos)
      return RescueArea{it->first, it->second.Size, it->second.Status};
  }
  return std::nullopt;
}

char RescueMap::StatusAt(int64_t pos) const {
  // A position before the first area or past the last one gives 0, which is no status character.
  auto it = areas_.upper_bound(pos);
  if (it == areas_.begin()) return 0;
  --it;
  return pos < it->first + it->second.Size ? it->second.Status : 0;
}

// Makes an area begin at pos if pos lies inside one, and returns the first area that starts at or
// after pos. An area of 0 to 100 split at 40 becomes 0 with size 40 and 40 with size 60. Until
// Mark has finished, two neighbours may then share a status.
RescueMap::Areas_::iterator RescueMap::SplitAt(int64_t pos) {
  auto it = areas_.upper_bound(pos);
  if (it == areas_.begin()) return it;
  auto holder = std::prev(it);
  const int64_t end = holder->first + holder->second.Size;
  if (holder->first == pos) return holder;
  if (pos >= end) return it;
  // The holder keeps its status on both sides: the byte totals do not change.
  const Span tail{end - pos, holder->second.Status};
  holder->second.Size = pos - holder->first;
  return areas_.emplace_hint(it, pos, tail);
}

void RescueMap::Mark(int64_t pos, int64_t size, char status) {
  if (areas_.empty() || size <= 0 || !IsAreaStatus(status)) return;
  // The range is clipped to what the map covers, so marking never extends it; the sum is capped
  // first because pos + size could overflow.
  const int64_t begin = std::max(pos, Start());
  const int64_t end = std::min(pos > INT64_MAX - size ? INT64_MAX : pos + size, Start() + Size());
  if (begin >= end) return;
  // With a cut at both ends, each area that starts in the range also ends in it, so the loop can
  // remove whole areas without losing bytes beyond the range.
  SplitAt(end);
  auto it = SplitAt(begin);
  while (it != areas_.end() && it->first < end) {
    ++work_;
    auto next = std::next(it);
    Remove(it);
    it = next;
  }
  // Neighbours of the same status become one area.
  int64_t from = begin, to = end;
  if (it != areas_.end() && it->second.Status == status) {
    to += it->second.Size;
    Remove(it);
  }
  // Looked up again because the area the iterator stood on may just have been removed.
  auto after = areas_.lower_bound(begin);
  if (after != areas_.begin()) {
    auto before = std::prev(after);
    if (before->second.Status == status) {
      from = before->first;
      Remove(before);
    }
  }
  ++work_;
  areas_.emplace(from, Span{to - from, status});
  // The merged length is added in full: Remove has already taken the neighbours' bytes off the
  // total.
  bytes_[StatusIndex(status)] += to - from;
}

// Reads a map line by line, each line checked as it comes and the whole within the caps.
class MapReader {
 public:
  // The target is only referred to here and stays untouched until Finish succeeds.
  explicit MapReader(RescueMap& out) : out_(out) {}

  // Takes the next bytes of the text; false once the text is known to be no map.
  bool Feed(const char* p, size_t n) {
    while (n > 0 && ok_) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
      const size_t take = nl ? static_cast<size_t>(nl - p) : n;
      // Checked before appending, so a text without any line feed cannot make the buffer grow past
      // the cap.
      if (pending_.size() + take > kMaxMapLineBytes) {
        overCap_ = true;
        // The line has not been counted yet, hence the 1 added.
        return Fail(number_ + 1, "a line longer than " + std::to_string(kMaxMapLineBytes) + " bytes");
      }
      pending_.append(p, take);
      // The rest of an unfinished line waits here for the next call, so a chunk may end anywhere,
      // even within a number.
      if (!nl) break;
      Line(pending_);
      pending_.clear();
      p += take + 1;
      n -= take + 1;
    }
    return ok_;
  }

  // The text went past one of the caps (rather than being malformed).
  bool OverCap() const { return overCap_; }

  bool Finish(std::string* error) {
    // The last line may lack its line feed.
    if (ok_ && !pending_.empty()) Line(pending_);
    pending_.clear();
    if (ok_ && !haveStatus_) Fail(number_, "no status line");
    // A map with a status line but no areas is accepted, and its current_pos is then not compared
    // with anything.
    if (ok_ && !areas_.empty()) {
      const int64_t end = areas_.back().Pos + areas_.back().Size;
      if (parsed_.CurrentPos > end) Fail(number_, "current_pos lies past the last area");
    }
    if (!ok_) {
      if (error) *error = error_;
      return false;
    }
    // Neighbours of one status are one area here.
    parsed_.areas_.clear();
    parsed_.bytes_ = {};
    for (size_t i = 0; i < areas_.size();) {
      RescueArea a = areas_[i];
      // Areas 0 with size 100 and 100 with size 50, both '+', become one of size 150. Mark relies
      // on this when it looks at one neighbour only.
      for (++i; i < areas_.size() && areas_[i].Status == a.Status; ++i) a.Size += areas_[i].Size;
      parsed_.Add(a.Pos, {a.Size, a.Status});
    }
    out_ = std::move(parsed_);
    return true;
  }

 private:
  bool Fail(int64_t line, const std::string& why) {
    // The first failure is the one reported; later ones do not replace its text.
    if (ok_) error_ = "line " + std::to_string(line) + ": " + why;
    ok_ = false;
    return false;
  }

  void SourceComment(const std::string& line) {
    // "# Source key: value", only before the status line.
    static const std::string kPrefix = "# Source ";
    if (haveStatus_ || line.compare(0, kPrefix.size(), kPrefix) != 0) return;
    const size_t colon = line.find(": ", kPrefix.size());
    if (colon == std::string::npos) return;
    const std::string key = line.substr(kPrefix.size(), colon - kPrefix.size());
    const std::string value = line.substr(colon + 2);
    if (key == "size") {
      if (!ParseNumber(value, parsed_.Source.Size)) Fail(number_, "the source size is no number");
      // Set by the size line alone: a medium or head without a size is read, but Format does not
      // write it out again.
      parsed_.Source.Known = true;
    } else if (key == "medium") {
      parsed_.Source.Medium = value;
    } else if (key == "head") {
      if (!IsSha256Hex(value)) Fail(number_, "the source head is no SHA-256");
      parsed_.Source.Head = value;
    }
  }

  void Line(std::string& line) {
    // Blank and comment lines are counted too, so that the number in an error matches the file.
    ++number_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return;
    if (line[first] == '#') {
      SourceComment(line);
      return;
    }
    std::vector<std::string> f;
    // Reading stops at four fields, which is enough to tell that a line has too many.
    for (size_t at = first; at < line.size() && f.size() < 4;) {
      const size_t stop = std::min(line.find_first_of(" \t", at), line.size());
      // A # counts only where a field would begin; inside a field it is part of the text.
      if (line[at] == '#') break;  // a comment after the fields
      f.push_back(line.substr(at, stop - at));
      at = line.find_first_not_of(" \t", stop);
      if (at == std::string::npos) break;
    }
    if (!haveStatus_) {
      if (f.size() < 2 || f.size() > 3) {
        Fail(number_, "the status line needs current_pos, current_status and an optional current_pass");
        return;
      }
      if (!ParseNumber(f[0], parsed_.CurrentPos)) {
        Fail(number_, "current_pos is no number");
        return;
      }
      if (f[1].size() != 1 || !IsCurrentStatus(f[1][0])) {
        Fail(number_, "unknown current_status '" + OneLine(f[1]) + "'");
        return;
      }
      parsed_.CurrentStatus = f[1][0];
      // The pass is optional, and a status line of two fields means pass 1.
      parsed_.CurrentPass = 1;
      if (f.size() == 3) {
        int64_t pass = 0;
        // Unlike the positions, the pass is written in decimal only.
        if (f[2].find_first_not_of("0123456789") != std::string::npos || !ParseNumber(f[2], pass) || pass < 1 ||
            pass > 1000000) {
          Fail(number_, "current_pass is no pass number");
          return;
        }
        parsed_.CurrentPass = static_cast<int>(pass);
      }
      haveStatus_ = true;
      return;
    }
    if (f.size() != 3) {
      Fail(number_, "an area line needs pos, size and status");
      return;
    }
    // Tested before the line is parsed, and noted as a cap so that LoadRescueMap can report EFBIG
    // rather than EINVAL.
    if (static_cast<int64_t>(areas_.size()) >= kMaxMapAreas) {
      overCap_ = true;
      Fail(number_, "more than " + std::to_string(kMaxMapAreas) + " areas");
      return;
    }
    RescueArea a;
    if (!ParseNumber(f[0], a.Pos)) {
      Fail(number_, "pos is no number");
      return;
    }
    if (!ParseNumber(f[1], a.Size) || a.Size <= 0) {
      Fail(number_, "size is no number above 0");
      return;
    }
    // This has to come before the sums of Pos and Size below and in Finish, which could overflow
    // otherwise.
    if (a.Pos > INT64_MAX - a.Size) {
      Fail(number_, "the area reaches past the largest position");
      return;
    }
    if (f[2].size() != 1 || !IsAreaStatus(f[2][0])) {
      Fail(number_, "unknown status '" + OneLine(f[2]) + "'");
      return;
    }
    a.Status = f[2][0];
    // The first area may start anywhere, but each later one must start exactly where the one
    // before ends. After 0 with size 0x200, a start of 0x300 is a gap and 0x100 an overlap.
    if (!areas_.empty() && areas_.back().Pos + areas_.back().Size != a.Pos) {
      Fail(number_, areas_.back().Pos + areas_.back().Size < a.Pos ? "a gap before this area"
                                                                   : "this area overlaps the one before");
      return;
    }
    areas_.push_back(a);
  }

  RescueMap& out_;
  RescueMap parsed_;
  std::vector<RescueArea> areas_;
  std::string pending_;
  std::string error_;
  int64_t number_ = 0;
  bool haveStatus_ = false;
  bool ok_ = true;
  bool overCap_ = false;
};

bool RescueMap::Parse(const std::string& text, std::string* error) {
  if (static_cast<int64_t>(text.size()) > kMaxMapBytes) {
    if (error) *error = "more than " + std::to_string(kMaxMapBytes) + " bytes";
    return false;
  }
  MapReader reader(*this);
  // The result can be ignored, for Finish returns the same failure with its reason.
  reader.Feed(text.data(), text.size());
  return reader.Finish(error);
}

std::string RescueMap::Format(const std::vector<std::string>& headerLines) const {
  std::string out;
  for (const std::string& h : headerLines) out += "# " + OneLine(h) + "\n";
  // These lines must stand before the status line, since the reader ignores source comments after
  // it.
  if (Source.Known) {
    out += "# Source size: " + std::to_string(Source.Size) + "\n";
    out += "# Source medium: " + OneLine(Source.Medium) + "\n";
    // An empty head is left out because the reader would refuse it as no SHA-256.
    if (!Source.Head.empty()) out += "# Source head: " + Source.Head + "\n";
  }
  out += "# current_pos  current_status  current_pass\n";
  out += HexNumber(CurrentPos) + "     " + CurrentStatus + "               " + std::to_string(CurrentPass) + "\n";
  out += "#      pos        size  status\n";
  for (const auto& [pos, span] : areas_)
    out += HexNumber(pos) + "  " + HexNumber(span.Size) + "  " + span.Status + "\n";
  return out;
}

bool SaveRescueMap(const std::string& path, const RescueMap& map, const std::vector<std::string>& headerLines,
                   std::string* error) {
  // A temporary of a new, unique name (never a file someone left there), renamed over the
  // map once it is whole.
  std::string tmp = path + ".XXXXXX";
  // The error code is taken by value and put back into errno at the end, because close and unlink
  // may overwrite it.
  auto fail = [&](int err, int fd, bool made) {
    if (fd >= 0) ::close(fd);
    if (made) ::unlink(tmp.c_str());
    if (error) *error = path + ": " + std::strerror(err);
    errno = err;
    return false;
  };
  // The real name is written over the X's in tmp, so the later unlink and rename act on the file
  // made here. It lies beside the map, which keeps the rename within one directory.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno, -1, false);
  // mkostemp makes the file readable by its owner only.
  if (::fchmod(fd, 0644) != 0) return fail(errno, fd, true);
  const std::string text = map.Format(headerLines);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes is treated as an I/O error, as the loop might otherwise never end.
    if (n <= 0) return fail(n < 0 ? errno : EIO, fd, true);
    done += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so that the map's name does not come to stand for
  // contents not yet on the disk. EINVAL is let pass, as files that cannot be synced return it.
  if (::fdatasync(fd) != 0 && errno != EINVAL) return fail(errno, fd, true);
  // The descriptor is given as -1 from here on: it must not be closed a second time, even when
  // close failed.
  if (::close(fd) != 0) return fail(errno, -1, true);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno, -1, true);
  return true;
}

bool LoadRescueMap(const std::string& path, RescueMap& map, std::string* error, int* errnoOut, MapFileId* fileOut) {
  if (errnoOut) *errnoOut = 0;
  auto fail = [&](int err, const std::string& why) {
    if (errnoOut) *errnoOut = err;
    if (error) *error = path + ": " + why;
    return false;
  };
  // Not blocking on a FIFO, not taking a terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno, std::strerror(errno));
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno, std::strerror(errno));
  // Filled in before the checks, so the caller learns which file it was even when the file is then
  // refused.
  if (fileOut) *fileOut = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (!S_ISREG(st.st_mode)) return fail(EINVAL, "not a regular file");
  if (st.st_size > kMaxMapBytes)
    return fail(EFBIG, std::to_string(st.st_size) + " bytes, more than the " + std::to_string(kMaxMapBytes) +
                           " a map may have");
  MapReader reader(map);
  char buf[65536];
  int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno, std::strerror(errno));
    if (n == 0) break;
    total += n;
    // The file may grow while it is read.
    if (total > kMaxMapBytes)
      return fail(EFBIG, "more than the " + std::to_string(kMaxMapBytes) + " bytes a map may have");
    // A refused line ends the reading early; the reason comes from Finish.
    if (!reader.Feed(buf, static_cast<size_t>(n))) break;
  }
  std::string why;
  if (!reader.Finish(&why)) return fail(reader.OverCap() ? EFBIG : EINVAL, why);
  return true;
}

}  // namespace engine
