/*
 * Maps symbolic root names, drive letters and typed paths to folders of this desktop, and builds
 * the display data of a single folder. ResolveRootText takes the widest input: it tries a root
 * name, then a drive, then a path. RootFolderTops gathers the starting folders of a tree and adds
 * the volumes that MountedVolumeFolders picks out of the mount table. Where a mapped folder is
 * missing, RootFolderPath falls back to the home folder, while ResolveRootText answers a missing
 * drive or path with an empty string.
 */
#include "controls/Places.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/Drives.h"
#include "platform/Folders.h"

namespace {

bool IsDir(const std::string& p) { return !p.empty() && platform::IsFolder(p); }

// The home folder is the last resort and is returned without a check of its own.
std::string OrHome(const std::string& p) { return IsDir(p) ? p : platform::HomeFolder(); }

// The order of the candidates is their priority: the first one that exists wins.
std::string FirstFolder(std::initializer_list<std::string> candidates) {
  for (const std::string& c : candidates)
    if (IsDir(c)) return c;
  return platform::HomeFolder();
}

// Undoes the octal escapes of a mount table, where a blank inside a path would otherwise end the
// field. "My\040Disk" becomes "My Disk", since octal 040 is 32, the space. A backslash with no
// octal digit after it, or with fewer than three characters left, is copied as it stands.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
      // Steps over the three digits; the loop's own increment steps over the backslash.
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Copies up to the end of the stream without asking for a size first. A file that cannot be opened
// gives an empty string, which the mount table parser reads as no volumes.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The position of a name is the value of its enumerator, and RootFolderFromName casts the index
// straight to RootFolder. A new root therefore has to go into the enumeration and this list at the
// same place.
const std::vector<std::string>& RootFolderNames() {
  static const std::vector<std::string> names = {"rfDesktop",        "rfMyComputer",       "rfNetwork",
                                                 "rfRecycleBin",     "rfAppData",          "rfCommonDesktopDirectory",
                                                 "rfCommonPrograms", "rfCommonStartMenu",  "rfCommonStartup",
                                                 "rfControlPanel",   "rfDesktopDirectory", "rfFavorites",
                                                 "rfFonts",          "rfInternet",         "rfPersonal",
                                                 "rfPrinters",       "rfPrintHood",        "rfPrograms",
                                                 "rfRecent",         "rfSendTo",           "rfStartMenu",
                                                 "rfStartup",        "rfTemplates"};
  return names;
}

std::optional<RootFolder> RootFolderFromName(const std::string& name) {
  const auto& names = RootFolderNames();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    // The sizes are compared first because this form of std::equal reads as many characters from
    // name as n has.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          // tolower is undefined for negative values, which a plain char can hold, hence the
          // casts.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return static_cast<RootFolder>(i);
  }
  return std::nullopt;
}

// The desktop's counterparts of the root names. Virtual places of the other shell (network,
// control panel, printers, internet, favourites, recent, send-to) have none here.
std::string RootFolderPath(RootFolder root) {
  using platform::UserFolder;
  using platform::UserFolderPath;
  const std::string home = platform::HomeFolder();
  // The enumerators are all listed and there is no default, so a compiler can warn when a new root
  // is left out here.
  switch (root) {
    case rfDesktop:
    case rfDesktopDirectory: return OrHome(UserFolderPath(UserFolder::Desktop));
    case rfMyComputer: return "/";
    case rfRecycleBin: return OrHome(platform::DataHome() + "/Trash/files");
    case rfAppData: return OrHome(platform::ConfigHome());
    case rfCommonPrograms:
    case rfCommonStartMenu: return OrHome("/usr/share/applications");
    case rfCommonStartup: return OrHome("/etc/xdg/autostart");
    // The user's own font folder goes before the system-wide one.
    case rfFonts: return FirstFolder({platform::DataHome() + "/fonts", "/usr/share/fonts"});
    case rfPersonal: return OrHome(UserFolderPath(UserFolder::Documents));
    case rfPrograms:
    case rfStartMenu: return OrHome(platform::DataHome() + "/applications");
    case rfStartup: return OrHome(platform::ConfigHome() + "/autostart");
    case rfTemplates: return OrHome(UserFolderPath(UserFolder::Templates));
    case rfNetwork:
    case rfCommonDesktopDirectory:
    case rfControlPanel:
    case rfFavorites:
    case rfInternet:
    case rfPrinters:
    case rfPrintHood:
    case rfRecent:
    // Leaves the switch for the home folder returned below.
    case rfSendTo: break;
  }
  return home;
}

std::vector<std::string> MountedVolumeFolders(const std::string& mountTable) {
  std::vector<std::string> out;
  std::istringstream in(mountTable);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string source, target;
    // Only the first two fields of a line matter. Lines with fewer, blank ones included, are
    // passed over.
    if (!(ls >> source >> target)) continue;
    // Unescaping has to follow the split, or a space in the mount point would cut it in two.
    target = Unescape(target);
    // rfind with position 0 tests for a prefix. The closing slash matters: "/mnt/usb" counts,
    // while "/mnt" itself and "/mntold" do not.
    const bool userVolume =
        target.rfind("/media/", 0) == 0 || target.rfind("/run/media/", 0) == 0 || target.rfind("/mnt/", 0) == 0;
    if (userVolume && std::find(out.begin(), out.end(), target) == out.end()) out.push_back(target);
  }
  return out;
}

std::vector<std::string> RootFolderTops(RootFolder root) {
  using platform::UserFolder;
  std::vector<std::string> tops;
  // Skips folders that do not exist and folders already in the list, so places that share one path
  // show up once, in the order of the calls.
  auto add = [&](const std::string& p) {
    if (IsDir(p) && std::find(tops.begin(), tops.end(), p) == tops.end()) tops.push_back(p);
  };
  if (root == rfDesktop) {
    add(platform::HomeFolder());
    add(platform::UserFolderPath(UserFolder::Desktop));
    add(platform::UserFolderPath(UserFolder::Documents));
    add(platform::UserFolderPath(UserFolder::Pictures));
  }
  // The desktop gets these entries after its user folders; the computer has these alone.
  if (root == rfDesktop || root == rfMyComputer) {
    add("/");
    for (const std::string& v : MountedVolumeFolders(ReadAll(platform::GetDriveNamespaceRoots().mounts))) add(v);
    return tops;
  }
  return {RootFolderPath(root)};
}

std::string ResolveRootText(const std::string& text) {
  if (text.empty()) return {};
  // Root names are tried first, so a relative folder called "rfFonts" can be reached only by a
  // longer path such as "./rfFonts".
  if (auto rf = RootFolderFromName(text)) return RootFolderPath(*rf);
  // A drive: its mount point stands for its root folder.
  if ((text.size() == 2 || (text.size() == 3 && (text[2] == '\\' || text[2] == '/'))) && text[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(text[0]))) {
    // A text in the form of a drive is settled here. An unknown or unmounted drive gives an empty
    // result and is not tried as a path.
    auto drive = platform::FindDrive(text[0]);
    return drive && IsDir(drive->mountPoint) ? drive->mountPoint : std::string();
  }
  // A relative text is taken from the current directory, and "." and ".." are folded by text
  // alone: "/home/a/../b/" becomes "/home/b".
  const QString clean = QDir::cleanPath(QFileInfo(QString::fromStdString(text)).absoluteFilePath());
  const std::string path = clean.toStdString();
  return IsDir(path) ? path : std::string();
}

QString CleanDisplayName(const QString& name) {
  if (name.size() >= 2 && name[0] == u'?' && name[1].isDigit()) {
    // Works on a copy, as remove changes the string in place: "?1?Music" becomes "1Music".
    QString s = name;
    return s.remove(u'?');
  }
  return name;
}

ShellFolder ShellFolderOf(const std::string& path) {
  QFileIconProvider icons;
  ShellFolder f;
  f.PathName = path;
  const QFileInfo info(QString::fromStdString(path));
  // fileName() is empty for "/", so the root is named by hand. It is empty for other paths with a
  // trailing slash too, so pass paths without one.
  f.DisplayName = CleanDisplayName(path == "/" ? QStringLiteral("/") : info.fileName());
  f.IsFolder = info.isDir();
  f.Icon = icons.icon(info);
  return f;
}

QString FormatByteSize(int64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  // Small counts are printed whole, and a negative count is shown as "0 B".
  if (bytes < 1024) return QString::number(bytes < 0 ? 0 : bytes) + " B";
  double v = static_cast<double>(bytes);
  int unit = 0;
  // Divides until the value drops below 1024 or the last unit is reached. 1610612736 takes three
  // divisions to 1.5, so unit is 3 and the text reads 1.5 GB, with the decimal mark of the locale.
  while (v >= 1024.0 && unit < 5) {
    v /= 1024.0;
    ++unit;
  }
  // 99.96 would print as "100.0": round first, then pick the format.
  const double rounded = std::round(v * 10.0) / 10.0;
  const QString number =
      rounded < 100.0 ? QLocale().toString(rounded, 'f', 1) : QLocale().toString(std::round(v), 'f', 0);
  return number + " " + kUnits[unit];
}
