/*
 * Resolves folders by trying sources in order: an environment variable, accepted only when it
 * holds an absolute path, then a default. The per-user defaults build on HomeFolder, so when that
 * comes back empty they do too, instead of turning into paths at the root. UserFolderPath ties the
 * pieces together: it reads user-dirs.dirs below ConfigHome, has ParseUserDirs turn the text into
 * a map and looks up a single key.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool IsAbsolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

// The size test keeps the root intact: "/a//" becomes "/a", while "//" stops at "/" rather than
// shrinking to an empty string, which would mean "not determined".
std::string StripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string UnderHome(const char* rel) {
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : StripTrailingSlashes(home) + "/" + rel;
}

// A relative value is treated just like an unset variable, so the result never depends on the
// current folder.
std::string BaseDir(const char* var, const char* fallback) {
  const std::string v = Env(var);
  if (IsAbsolute(v)) return StripTrailingSlashes(v);
  return UnderHome(fallback);
}

// Relative and empty entries are dropped and the order is kept: "/a/:rel::/b" gives "/a" and "/b".
// The fallback applies only when no entry survives, and is never mixed with entries from the
// variable.
std::vector<std::string> DirList(const char* var, std::vector<std::string> fallback) {
  std::vector<std::string> out;
  std::stringstream ss(Env(var));
  std::string item;
  while (std::getline(ss, item, ':'))
    if (IsAbsolute(item)) out.push_back(StripTrailingSlashes(item));
  return out.empty() ? fallback : out;
}

}  // namespace

std::string HomeFolder() {
  const std::string home = Env("HOME");
  if (IsAbsolute(home)) return StripTrailingSlashes(home);
  // getpwuid returns null when there is no entry, and its result lies in storage that later calls
  // may overwrite, so the path is copied into a string at once.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && IsAbsolute(pw->pw_dir))
    return StripTrailingSlashes(pw->pw_dir);
  return std::string();
}

std::string TempFolderPath() {
  const std::string t = Env("TMPDIR");
  return IsAbsolute(t) ? StripTrailingSlashes(t) : std::string("/tmp");
}

std::string ConfigHome() { return BaseDir("XDG_CONFIG_HOME", ".config"); }
std::string DataHome() { return BaseDir("XDG_DATA_HOME", ".local/share"); }
std::string CacheHome() { return BaseDir("XDG_CACHE_HOME", ".cache"); }
std::vector<std::string> ConfigDirs() { return DirList("XDG_CONFIG_DIRS", {"/etc/xdg"}); }
std::vector<std::string> DataDirs() { return DirList("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}); }

std::map<std::string, std::string> ParseUserDirs(const std::string& text, const std::string& home) {
  std::map<std::string, std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    line = line.substr(i);
    if (line.rfind("XDG_", 0) != 0) continue;
    const size_t eq = line.find('=');
    // "XDG_" and "_DIR" take four characters each, so an "=" before index 8 leaves no room for
    // both; "XDG_DIR=" would otherwise match with the two overlapping. The bound also keeps eq - 8
    // from wrapping. For "XDG_MUSIC_DIR=", eq is 13 and the name is the 5 characters from index 4.
    if (eq == std::string::npos || eq < 8 || line.compare(eq - 4, 4, "_DIR") != 0) continue;
    const std::string name = line.substr(4, eq - 8);
    std::string value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    // The length test stops a lone quote from serving as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // The format allows backslash escapes inside the quotes.
    std::string unescaped;
    for (size_t k = 0; k < value.size(); ++k) {
      // Skips the backslash and keeps the character after it; a backslash at the very end has
      // nothing to escape and stays.
      if (value[k] == '\\' && k + 1 < value.size()) ++k;
      unescaped += value[k];
    }
    std::string path;
    // "$HOME" counts only as a whole first component: "$HOMEX/a" fails here, is not absolute
    // either, and the line is dropped.
    if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/')) {
      if (home.empty()) continue;
      path = StripTrailingSlashes(home) + unescaped.substr(5);
    } else if (IsAbsolute(unescaped)) {
      path = unescaped;
    } else {
      continue;
    }
    // A later line for the same name replaces an earlier one.
    out[name] = StripTrailingSlashes(path);
  }
  return out;
}

std::string UserFolderPath(UserFolder which) {
  // Indexed by the enumerator's value, so the order must match UserFolder exactly.
  static const char* const kNames[] = {"DESKTOP",  "DOCUMENTS",   "DOWNLOAD",  "MUSIC",
                                       "PICTURES", "PUBLICSHARE", "TEMPLATES", "VIDEOS"};
  const std::string home = HomeFolder();
  const std::string config = ConfigHome();
  if (!config.empty()) {
    std::ifstream in(config + "/user-dirs.dirs");
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      const auto dirs = ParseUserDirs(text.str(), home);
      if (auto it = dirs.find(kNames[static_cast<int>(which)]); it != dirs.end()) return it->second;
    }
  }
  if (home.empty()) return std::string();
  return which == UserFolder::Desktop ? home + "/Desktop" : home;
}

std::string ExecutablePath() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no terminator and cuts long paths silently, so a result that fills the whole
  // buffer may be incomplete and is rejected.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::string();
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // A trailing slash counts as the last separator: "/a/b/" gives "/a/b".
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

}  // namespace platform
