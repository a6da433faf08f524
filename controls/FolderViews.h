// What the two folder views, FolderTree and FileList, share: the error of a root that names
// no folder, opening and copying a path, and the icons of folders and file types.
#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

class QMimeType;

// A root text that names no folder.
class EInvalidPath : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens a file or folder with its default program; true when the desktop took it. The views
// call this on a double click, Enter and their menus; tests put their own here.
using ShellOpenHook = std::function<bool(const std::string& path)>;
extern ShellOpenHook ShellOpenProc;

// Copies a path to the clipboard (the views' "copy path" command).
void CopyPathToClipboard(const std::string& path);

// The folder the root text names (see ResolveRootText); raises EInvalidPath with
// "Error setting path: "text"" when it names none.
std::string CheckedRootPath(const QString& root);

// The icon theme's folder icon, and a file type's icon, with the style's icons where the
// theme has none; both are looked up once.
QIcon FolderIcon();
QIcon FileTypeIcon(const QMimeType& mime);
