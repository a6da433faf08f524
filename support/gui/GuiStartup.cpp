#include "support/gui/GuiStartup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <mutex>

#include "support/gui/MessageDialog.h"
#include "support/gui/Cursors.h"
#include "support/gui/MessagePump.h"

namespace {

// Without a desktop that names its icon theme, the basic theme is searched and then the
// first complete theme installed, so that icons come from a theme rather than the style's
// few small pictures.
void InitIconThemes() {
  // The desktop's folders of icon themes; a platform without a desktop (offscreen) knows none.
  QStringList paths = QIcon::themeSearchPaths();
  QStringList dirs;
  const QString home = QDir::homePath();
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME"), dataDirs = qgetenv("XDG_DATA_DIRS");
  dirs << home + "/.icons"
       << (dataHome.isEmpty() ? home + "/.local/share" : QString::fromLocal8Bit(dataHome)) + "/icons";
  for (const QString& d :
       QString::fromLocal8Bit(dataDirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dataDirs)
           .split(':', Qt::SkipEmptyParts))
    dirs << d + "/icons";
  for (const QString& d : dirs)
    if (!paths.contains(d) && QFileInfo(d).isDir()) paths << d;
  QIcon::setThemeSearchPaths(paths);
  if (QIcon::themeName().isEmpty()) QIcon::setThemeName("hicolor");
  if (!QIcon::fallbackThemeName().isEmpty() && QIcon::fallbackThemeName() != "hicolor") return;
  for (const char* theme : {"Adwaita", "breeze", "oxygen", "Tango"})
    for (const QString& dir : QIcon::themeSearchPaths())
      if (QFileInfo::exists(dir + "/" + theme + "/index.theme")) {
        QIcon::setFallbackThemeName(theme);
        return;
      }
}

}  // namespace

QIcon DesktopIcon(std::initializer_list<const char*> names, QStyle::StandardPixmap fallback) {
  for (const char* name : names)
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  return QApplication::style()->standardIcon(fallback);
}

void InitSupportGui() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitIconThemes();
    InitCustomCursors();
    InitSystemFonts();
    InstallButtonDialog();
    InstallGuiMessagePump();
  });
}
