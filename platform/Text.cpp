#include "platform/Text.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace platform {

std::string Trim(const std::string& s) {
  // Bytes are compared unsigned, or UTF-8 bytes above 0x7F would count as negative where char is
  // signed and be cut off.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return {};
}

std::string RealPathOr(const std::string& path) {
  const std::string real = RealPath(path);
  return real.empty() ? path : real;
}

std::string UnescapeMountField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // The digit check above keeps stoi from throwing; "040" gives 32, a blank.
        out.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
        // With the loop's own step this passes all four characters, so an undone backslash never
        // starts another escape.
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

char ParseDriveLetter(const std::string& text) {
  if (text.empty() || text.size() > 3) return 0;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  const char letter = static_cast<char>(first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first);
  if (letter < 'A' || letter > 'Z') return 0;
  if (text.size() == 1) return letter;
  if (text[1] != ':') return 0;
  if (text.size() == 3 && text[2] != '\\' && text[2] != '/') return 0;
  return letter;
}

std::string Format(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        // An argument is appended unscanned, so a "%s" inside it stays text.
        if (next < args.size()) out += args[next];
        ++next;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace platform
