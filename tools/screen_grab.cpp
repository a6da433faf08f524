// Saves a rectangle of the X screen as PNG, for the screenshot scripts (no image tools
// needed beside Qt): snw_screen_grab OUT.png X Y WIDTH HEIGHT
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: snw_screen_grab OUT.png X Y WIDTH HEIGHT\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 1;
  const QPixmap shot =
      screen->grabWindow(0, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "snw_screen_grab: cannot save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
