#include "engine/RescueMap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "engine/RunFiles.h"

namespace engine {

bool IsAreaStatus(char c) { return c == '?' || c == '*' || c == '/' || c == '-' || c == '+'; }
bool IsCurrentStatus(char c) { return IsAreaStatus(c) || c == 'F' || c == 'G'; }

void RescueMap::Reset(int64_t size) {
  areas_.clear();
  if (size > 0) areas_.push_back({0, size, '?'});
  CurrentPos = 0;
  CurrentStatus = '?';
  CurrentPass = 1;
}

int64_t RescueMap::Size() const {
  return areas_.empty() ? 0 : areas_.back().Pos + areas_.back().Size - areas_.front().Pos;
}

int64_t RescueMap::Bytes(char status) const {
  int64_t n = 0;
  for (const RescueArea& a : areas_)
    if (a.Status == status) n += a.Size;
  return n;
}

int RescueMap::FindFrom(char status, int64_t pos) const {
  for (size_t i = 0; i < areas_.size(); ++i)
    if (areas_[i].Status == status && areas_[i].Pos + areas_[i].Size > pos) return static_cast<int>(i);
  return -1;
}

void RescueMap::Mark(int64_t pos, int64_t size, char status) {
  if (areas_.empty() || size <= 0) return;
  const int64_t begin = std::max(pos, Start());
  const int64_t end = std::min(pos + size, Start() + Size());
  if (begin >= end) return;
  std::vector<RescueArea> out;
  out.reserve(areas_.size() + 2);
  auto push = [&](int64_t p, int64_t s, char st) {
    if (s <= 0) return;
    if (!out.empty() && out.back().Status == st && out.back().Pos + out.back().Size == p) out.back().Size += s;
    else out.push_back({p, s, st});
  };
  bool placed = false;
  for (const RescueArea& a : areas_) {
    const int64_t aEnd = a.Pos + a.Size;
    if (aEnd <= begin || a.Pos >= end) {
      if (a.Pos >= end && !placed) {
        push(begin, end - begin, status);
        placed = true;
      }
      push(a.Pos, a.Size, a.Status);
      continue;
    }
    push(a.Pos, begin - a.Pos, a.Status);
    if (!placed) {
      push(begin, end - begin, status);
      placed = true;
    }
    if (aEnd > end) push(end, aEnd - end, a.Status);
  }
  if (!placed) push(begin, end - begin, status);
  areas_.swap(out);
}

namespace {

// An integer as C writes it: decimal, 0x hexadecimal or 0 octal.
bool ParseNumber(const std::string& s, int64_t& out) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != '\0' || v < 0) return false;
  out = v;
  return true;
}

std::string HexNumber(int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%08" PRIX64, static_cast<uint64_t>(v));
  return buf;
}

}  // namespace

bool RescueMap::Parse(const std::string& text, std::string* error) {
  auto fail = [&](int line, const std::string& why) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return false;
  };
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool haveStatus = false;
  std::vector<RescueArea> areas;
  RescueMap parsed;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) {
      if (w[0] == '#') break;  // a comment after the fields
      f.push_back(w);
    }
    if (!haveStatus) {
      if (f.size() < 2 || f.size() > 3)
        return fail(number, "the status line needs current_pos, current_status and an optional current_pass");
      if (!ParseNumber(f[0], parsed.CurrentPos)) return fail(number, "current_pos is no number");
      if (f[1].size() != 1 || !IsCurrentStatus(f[1][0])) return fail(number, "unknown current_status '" + f[1] + "'");
      parsed.CurrentStatus = f[1][0];
      parsed.CurrentPass = 1;
      if (f.size() == 3) {
        int64_t pass = 0;
        // Unlike the positions, the pass is written in decimal only.
        if (f[2].find_first_not_of("0123456789") != std::string::npos || !ParseNumber(f[2], pass) || pass < 1 ||
            pass > 1000000)
          return fail(number, "current_pass is no pass number");
        parsed.CurrentPass = static_cast<int>(pass);
      }
      haveStatus = true;
      continue;
    }
    if (f.size() != 3) return fail(number, "an area line needs pos, size and status");
    RescueArea a;
    if (!ParseNumber(f[0], a.Pos)) return fail(number, "pos is no number");
    if (!ParseNumber(f[1], a.Size) || a.Size <= 0) return fail(number, "size is no number above 0");
    if (a.Pos > INT64_MAX - a.Size) return fail(number, "the area reaches past the largest position");
    if (f[2].size() != 1 || !IsAreaStatus(f[2][0])) return fail(number, "unknown status '" + f[2] + "'");
    a.Status = f[2][0];
    if (!areas.empty() && areas.back().Pos + areas.back().Size != a.Pos)
      return fail(number, areas.back().Pos + areas.back().Size < a.Pos ? "a gap before this area"
                                                                       : "this area overlaps the one before");
    areas.push_back(a);
  }
  if (!haveStatus) return fail(number, "no status line");
  // Neighbours of one status are one area here.
  parsed.areas_.clear();
  for (const RescueArea& a : areas) {
    if (!parsed.areas_.empty() && parsed.areas_.back().Status == a.Status) parsed.areas_.back().Size += a.Size;
    else parsed.areas_.push_back(a);
  }
  *this = parsed;
  return true;
}

std::string RescueMap::Format(const std::vector<std::string>& headerLines) const {
  std::string out;
  for (const std::string& h : headerLines) out += "# " + h + "\n";
  out += "# current_pos  current_status  current_pass\n";
  out += HexNumber(CurrentPos) + "     " + CurrentStatus + "               " + std::to_string(CurrentPass) + "\n";
  out += "#      pos        size  status\n";
  for (const RescueArea& a : areas_) out += HexNumber(a.Pos) + "  " + HexNumber(a.Size) + "  " + a.Status + "\n";
  return out;
}

bool SaveRescueMap(const std::string& path, const RescueMap& map, const std::vector<std::string>& headerLines,
                   std::string* error) {
  // Written beside it and renamed, so an interrupted save leaves the previous map whole.
  return WriteFileAtomically(path, map.Format(headerLines), true, error);
}

bool LoadRescueMap(const std::string& path, RescueMap& map, std::string* error, int* errnoOut) {
  if (errnoOut) *errnoOut = 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errnoOut) *errnoOut = errno;
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  const bool readOk = !std::ferror(f);
  std::fclose(f);
  if (!readOk) {
    if (error) *error = path + ": read error";
    return false;
  }
  std::string why;
  if (!map.Parse(text, &why)) {
    if (errnoOut) *errnoOut = EINVAL;
    if (error) *error = path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace engine
