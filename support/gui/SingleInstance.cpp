/*
 * Allows one running instance per user, display session and title: whoever listens on the local
 * socket of that name holds the lock. A later start connects to the same name, sends its arguments
 * and an activation line, and waits briefly for a reply. The holder passes the arguments to its
 * handler first, then restores or raises its windows. The setters reach only locks that already
 * exist, so CreateInstanceLock has to come before them.
 */
#include "support/gui/SingleInstance.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

namespace {

// A later start sends "arg <base64>" lines, then "activate".
const char kActivate[] = "activate\n";
const char kArgument[] = "arg ";
const char kDone[] = "ok\n";

// Holds the lock (the listening socket) and answers activation requests.
class InstanceServer : public QObject {
 public:
  bool Listen(const QString& name) {
    // An abstract name has no file on disk and goes away with the process, so a crash leaves no
    // stale lock.
    server_.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!server_.listen(name)) return false;
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::OnConnection);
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
        // Until a main window is set, the first window or dialog shown takes the role. The
        // QPointer turns null when that window is destroyed, and the next one shown replaces it.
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
      // Shared between calls of the handler, because the lines of one connection may arrive over
      // several readyRead signals.
      auto args = std::make_shared<std::vector<std::string>>();
      connect(s, &QLocalSocket::readyRead, this, [this, s, args] {
        while (s->canReadLine()) {
          const QByteArray line = s->readLine();
          if (line.startsWith(kArgument)) {
            // sizeof counts the terminating null, so 5 - 1 = 4 skips "arg " and trimmed() drops
            // the newline. Base64 keeps a line break inside an argument from splitting the line.
            args->push_back(QByteArray::fromBase64(line.mid(int(sizeof kArgument) - 1).trimmed()).toStdString());
            continue;
          }
          if (line == kActivate) {
            if (!args->empty() && arguments) arguments(*args);
            BringForward();
            s->write(kDone);
            s->flush();
          }
          // Reached after an activation and after an unknown line alike. Disconnecting first lets
          // pending writes finish, so the reply still goes out.
          s->disconnectFromServer();
          return;
        }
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
    // Restoring minimized windows is enough to bring the program back; raising and activating
    // happens only when there were none.
    bool restored = false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isMinimized()) {
        ShowWindowNoAnimate(w, ShowCommand::Restore);
        restored = true;
      }
    }
    if (!restored && mainWin) {
      ShowWindowNoAnimate(mainWin, ShowCommand::NoActivate);
      QWidget* popup = lastActive;
      // A dialog that was active last gets the focus rather than the main window it may have
      // disabled. A hidden, disabled or destroyed one falls back to the main window.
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
  std::function<void(const std::vector<std::string>&)> arguments;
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
    case ShowCommand::Hide: window->hide(); break;
    case ShowCommand::Normal:
    case ShowCommand::Restore: window->showNormal(); break;
    case ShowCommand::Minimized: window->showMinimized(); break;
    case ShowCommand::Maximized: window->showMaximized(); break;
    case ShowCommand::NoActivate: {
      // The attribute stays on the widget, so its earlier value is put back for later show()
      // calls.
      bool had = window->testAttribute(Qt::WA_ShowWithoutActivating);
      window->setAttribute(Qt::WA_ShowWithoutActivating, true);
      window->show();
      window->setAttribute(Qt::WA_ShowWithoutActivating, had);
      break;
    }
    case ShowCommand::Show: window->show(); break;
  }
}

std::string DisplaySessionName() {
  const auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  if (QGuiApplication::platformName().startsWith("wayland")) {
    const std::string wayland = env("WAYLAND_DISPLAY");
    return wayland.empty() ? "wayland-0" : wayland;
  }
  std::string display = env("DISPLAY");
  if (display.empty()) return "-";
  // The screen number names a screen of the same session.
  const size_t colon = display.rfind(':');
  // The search starts at the colon to spare dots in a host name: "a.b:0.1" becomes "a.b:0", and
  // ":0" stays as it is.
  const size_t dot = display.find('.', colon == std::string::npos ? 0 : colon);
  if (colon != std::string::npos && dot != std::string::npos) display.erase(dot);
  return display;
}

std::string InstanceLockName(const std::string& title) {
  // An absolute name, so that Qt takes it as it stands in the abstract namespace; a '/' in
  // the display name would only add a level.
  return "/snapwell-instance/" + std::to_string(getuid()) + "/" + DisplaySessionName() + "/" + title;
}

bool CreateInstanceLock(const std::string& title) {
  // A title this process already holds counts as success; listening on the name again would fail
  // against its own socket.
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
  // Deleting a server closes its listening socket, which frees the name for another process.
  for (auto& [title, s] : Servers()) delete s;
  Servers().clear();
}

void SetInstanceMainWindow(QWidget* window) {
  for (auto& [title, s] : Servers()) s->main = window;
}

void SetInstanceActivatedHandler(std::function<void()> handler) {
  for (auto& [title, s] : Servers()) s->activated = handler;
}

void SetInstanceArgumentsHandler(std::function<void(const std::vector<std::string>&)> handler) {
  for (auto& [title, s] : Servers()) s->arguments = handler;
}

bool ActivatePreviousInstance(const std::string& title, const std::vector<std::string>& arguments) {
  QLocalSocket socket;
  socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
  socket.connectToServer(QString::fromStdString(InstanceLockName(title)));
  // False means no instance accepted within two seconds, and nothing has been sent.
  if (!socket.waitForConnected(2000)) return false;
  for (const std::string& a : arguments) socket.write(kArgument + QByteArray::fromStdString(a).toBase64() + "\n");
  socket.write(kActivate);
  socket.flush();
  // The answer only says the request was handled; a running instance was found either way.
  QElapsedTimer t;
  t.start();
  // Waits in slices of up to 100 ms for a full reply line, and stops early when the other side
  // disconnects or about three seconds have passed.
  while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState && t.elapsed() < 3000)
    socket.waitForReadyRead(100);
  socket.disconnectFromServer();
  return true;
}
