// The shell namespace of this desktop as the folder views see it: the special root names,
// what folder each stands for here, and one namespace item (ShellFolder).
#pragma once

#include <QIcon>
#include <QString>

#include <cstdint>

#include <optional>
#include <string>
#include <vector>

enum RootFolder {
  rfDesktop,
  rfMyComputer,
  rfNetwork,
  rfRecycleBin,
  rfAppData,
  rfCommonDesktopDirectory,
  rfCommonPrograms,
  rfCommonStartMenu,
  rfCommonStartup,
  rfControlPanel,
  rfDesktopDirectory,
  rfFavorites,
  rfFonts,
  rfInternet,
  rfPersonal,
  rfPrinters,
  rfPrintHood,
  rfPrograms,
  rfRecent,
  rfSendTo,
  rfStartMenu,
  rfStartup,
  rfTemplates
};

// "rfDesktop" ... "rfTemplates", in the order of the enumeration.
const std::vector<std::string>& RootFolderNames();
// The root of a name, letters compared without regard to case (a name is no path).
std::optional<RootFolder> RootFolderFromName(const std::string& name);

// The folder a root name stands for on this desktop. Names with no counterpart here, and
// counterparts that do not exist, give the home folder.
std::string RootFolderPath(RootFolder root);
// The top folders of a folder tree rooted at the name: the desktop shows the user's places,
// the file system and the mounted volumes; the computer the file system and the volumes;
// any other name its one folder.
std::vector<std::string> RootFolderTops(RootFolder root);

// Mount points a user would save to (under /media, /run/media and /mnt) in a mount table.
std::vector<std::string> MountedVolumeFolders(const std::string& mountTable);

// The folder of a root text: a root name, a drive ("E:", "E:\") that is mounted, or a folder
// path (made absolute and clean). Empty when the text names no existing folder.
std::string ResolveRootText(const std::string& text);

// One item of the namespace.
struct ShellFolder {
  std::string PathName;  // absolute path
  QString DisplayName;   // the name shown inside its parent
  bool IsFolder = false;
  QIcon Icon;
};

// The name shown for a namespace item: a name beginning with "?" and a digit loses every "?".
QString CleanDisplayName(const QString& name);
// The item of a path; the top folders of a tree show the folder's own name ("/" for the root).
ShellFolder ShellFolderOf(const std::string& path);

// A byte count as a user reads it: "512 B", "12 KB", "7.4 GB" (binary multiples, one
// decimal below 100).
QString FormatByteSize(int64_t bytes);
