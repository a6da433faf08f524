#include "controls/FolderViews.h"

#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QMimeType>
#include <QStyle>

#include <vector>

#include "controls/Places.h"
#include "support/DesktopOpen.h"

ShellOpenHook ShellOpenProc = [](const std::string& path) {
  // Quoted, the name reaches the opener whole, as one argument: unquoted, blanks at its ends
  // would be trimmed away and another file opened.
  return ShellExecuteFile(soOpen, "\"" + path + "\"", std::vector<std::string>{});
};

void CopyPathToClipboard(const std::string& path) { QApplication::clipboard()->setText(QString::fromStdString(path)); }

std::string CheckedRootPath(const QString& root) {
  std::string path = ResolveRootText(root.toStdString());
  if (path.empty()) throw EInvalidPath("Error setting path: \"" + root.toStdString() + "\"");
  return path;
}

namespace {

// Icons of the icon theme by content type, with the style's icons where the theme has none.
class IconCache {
 public:
  QIcon Folder() {
    if (folder_.isNull()) folder_ = QIcon::fromTheme("folder", QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    return folder_;
  }
  QIcon For(const QMimeType& mime) {
    auto it = icons_.find(mime.name());
    if (it != icons_.end()) return *it;
    const QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
    icons_.insert(mime.name(), icon);
    return icon;
  }

 private:
  QIcon folder_;
  QHash<QString, QIcon> icons_;
};

IconCache& Icons() {
  static IconCache cache;
  return cache;
}

}  // namespace

QIcon FolderIcon() { return Icons().Folder(); }
QIcon FileTypeIcon(const QMimeType& mime) { return Icons().For(mime); }
