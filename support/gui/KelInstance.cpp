/*
 * Lets one process per user and title hold a lock, and lets a later process ask the holder to come
 * forward. The lock is a listening local socket: CreateInstanceLock opens it and keeps its server
 * in a per-process map, while ActivatePreviousInstance connects to the same name, sends one line
 * and waits for one back. The setters for the main window and the handler reach just the servers
 * already in the map, so the lock has to be taken before they are called. Requests are answered
 * from the Qt event loop.
 */
#include "support/gui/KelInstance.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

#include <functional>
#include <map>

namespace {

const char kActivate[] = "activate\n";
const char kDone[] = "ok\n";

// Holds the lock (the listening socket) and answers activation requests.
class InstanceServer : public QObject {
 public:
  bool Listen(const QString& name) {
    // An abstract socket has no file behind it, so a holder that crashed leaves nothing stale to
    // make a later listen fail.
    server_.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!server_.listen(name)) return false;
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::OnConnection);
    // Installed on the application, the filter sees the events of its widgets without their
    // cooperation; this is how main and lastActive get their values.
    qApp->installEventFilter(this);
    return true;
  }

  QPointer<QWidget> main;
  QPointer<QWidget> lastActive;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) {
      auto* w = qobject_cast<QWidget*>(obj);
      if (w && w->isWindow() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog)) {
        if (!main && e->type() == QEvent::Show) main = w;
        if (e->type() == QEvent::WindowActivate) lastActive = w;
      }
    }
    return false;
  }

 private:
  void OnConnection() {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      connect(s, &QLocalSocket::readyRead, this, [this, s] {
        // The request may arrive in pieces. Until the newline is there, wait for the next
        // readyRead.
        if (!s->canReadLine()) return;
        QByteArray line = s->readLine();
        if (line == kActivate) {
          BringForward();
          s->write(kDone);
          s->flush();
        }
        s->disconnectFromServer();
      });
    }
  }

  void BringForward() {
    QWidget* mainWin = main;
    if (!mainWin) {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() || w->isMinimized()) {
          mainWin = w;
          break;
        }
    }
    bool restored = false;
    // Restoring minimized windows counts as bringing the program forward; the raise and activate
    // steps below run just when nothing was minimized.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isMinimized()) {
        ShowWindowNoAnimate(w, ShowCommand::Restore);
        restored = true;
      }
    }
    if (!restored && mainWin) {
      ShowWindowNoAnimate(mainWin, ShowCommand::NoActivate);
      QWidget* popup = lastActive;
      // Prefer the window that was active last, so that a dialog gets the focus and not the main
      // window under it.
      QWidget* target = (popup && popup->isVisible() && popup->isEnabled()) ? popup : mainWin;
      if (target != popup) ShowWindowNoAnimate(target, ShowCommand::Show);
      target->raise();
      target->activateWindow();
    }
    if (activated) activated();
  }

  QLocalServer server_;

 public:
  std::function<void()> activated;
};

// The locks this process holds, by title.
std::map<std::string, InstanceServer*>& Servers() {
  static std::map<std::string, InstanceServer*> s;
  return s;
}

}  // namespace

void ShowWindowNoAnimate(QWidget* window, ShowCommand command) {
  if (!window) return;
  switch (command) {
    case ShowCommand::Hide:
      window->hide();
      break;
    case ShowCommand::Normal:
    case ShowCommand::Restore:
      window->showNormal();
      break;
    case ShowCommand::Minimized:
      window->showMinimized();
      break;
    case ShowCommand::Maximized:
      window->showMaximized();
      break;
    case ShowCommand::NoActivate: {
      bool had = window->testAttribute(Qt::WA_ShowWithoutActivating);
      window->setAttribute(Qt::WA_ShowWithoutActivating, true);
      window->show();
      window->setAttribute(Qt::WA_ShowWithoutActivating, had);
      break;
    }
    case ShowCommand::Show:
      window->show();
      break;
  }
}

std::string InstanceLockName(const std::string& title) {
  // An absolute name, so that Qt takes it as it stands in the abstract namespace.
  return "/snapwell-instance/" + std::to_string(getuid()) + "/" + title;
}

bool CreateInstanceLock(const std::string& title) {
  // Listening twice on one name would fail, so a lock already held here is reported as success.
  if (Servers().count(title)) return true;
  auto* s = new InstanceServer;
  if (!s->Listen(QString::fromStdString(InstanceLockName(title)))) {
    delete s;
    return false;
  }
  Servers()[title] = s;
  return true;
}

void ReleaseInstanceLock() {
  // Deleting a server closes its socket, which frees the name for another process.
  for (auto& [title, s] : Servers()) delete s;
  Servers().clear();
}

void SetInstanceMainWindow(QWidget* window) {
  for (auto& [title, s] : Servers()) s->main = window;
}

void SetInstanceActivatedHandler(std::function<void()> handler) {
  for (auto& [title, s] : Servers()) s->activated = handler;
}

bool ActivatePreviousInstance(const std::string& title) {
  QLocalSocket socket;
  socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
  socket.connectToServer(QString::fromStdString(InstanceLockName(title)));
  // No connection means no holder answered on that name within two seconds.
  if (!socket.waitForConnected(2000)) return false;
  socket.write(kActivate);
  socket.flush();
  // The answer only says the request was handled; a running instance was found either way.
  QElapsedTimer t;
  t.start();
  while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState && t.elapsed() < 3000)
    socket.waitForReadyRead(100);
  socket.disconnectFromServer();
  return true;
}
