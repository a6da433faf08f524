// The first instance in the single-instance tests: takes the lock of the title, shows its
// windows as the mode says, prints "ready", and once a later start has brought it forward
// prints the state of its windows and ends.
//   instance_helper TITLE plain|minimized|popup
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/gui/SingleInstance.h"
#include "support/gui/toolkit/Controls.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  const std::string title = argv[1], mode = argv[2];
  if (!CreateInstanceLock(title)) {
    std::printf("locked\n");
    return 3;
  }
  Form main;
  main.setObjectName("Main");
  main.resize(200, 100);
  main.show();
  SetInstanceMainWindow(&main);
  Form popup;
  popup.setObjectName("Popup");
  popup.resize(100, 50);
  if (mode == "minimized") main.showMinimized();
  if (mode == "popup") {
    popup.show();
    popup.activateWindow();
  }
  QWidget other(nullptr, Qt::Tool);
  other.setObjectName("Other");
  other.resize(50, 50);
  SetInstanceActivatedHandler([&] {
    QTimer::singleShot(100, [&] {
      QWidget* active = QApplication::activeWindow();
      std::printf("activated minimized=%d active=%s\n", main.isMinimized() ? 1 : 0,
                  active ? active->objectName().toStdString().c_str() : "-");
      std::fflush(stdout);
      app.quit();
    });
  });
  QTimer::singleShot(0, [&] {
    // Let the activations asked for above arrive, then put another program in front (a
    // tool window, which the instance does not count as one of its own windows).
    QWidget* expect = mode == "popup" ? static_cast<QWidget*>(&popup) : mode == "plain" ? &main : nullptr;
    QElapsedTimer t;
    t.start();
    while (expect && QApplication::activeWindow() != expect && t.elapsed() < 3000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    other.show();
    other.activateWindow();
    t.restart();
    while (QApplication::activeWindow() != &other && t.elapsed() < 3000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("ready\n");
    std::fflush(stdout);
  });
  QTimer::singleShot(20000, &app, &QApplication::quit);  // never outlive a broken test
  return app.exec();
}
