// A private system bus (a dbus-daemon of its own, named by DBUS_SYSTEM_BUS_ADDRESS in this
// process and its children) and the disk service double on it (disk_service_double.cpp).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process_util.h"
#include "common/test_util.h"

namespace servicetest {

// A file that is missing or cannot be opened yields an empty string, so the polling below can
// start before the log has been created.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits up to seconds for pred.
template <class Pred>
bool WaitFor(Pred pred, double seconds = 10) {
  // The steady clock keeps the deadline right when the wall clock is changed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the deadline, so it runs at least once even when seconds is 0.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Changes the environment of the whole process while it lives. Create it before the ServiceDouble
// and before other children that should inherit the address.
class PrivateBus {
 public:
  PrivateBus() {
    // Another user (the tests drop to one) must reach the socket.
    chmod(dir_.Path().c_str(), 0755);
    const std::string socket = dir_ / "bus";
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << socket
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "</policy></busconfig>\n";
    testutil::SpawnOptions o;
    o.searchPath = true;
    o.stderrPath = dir_ / "bus.err";
    // With --nofork the daemon keeps the pid that Spawn returned, which the destructor signals and
    // waits for.
    daemon_ = testutil::Spawn({"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf")}, o).pid;
    address_ = "unix:path=" + socket;
    struct stat st {};
    // The socket's appearance in the directory is the sign of readiness; a failed spawn skips the
    // wait.
    ready_ = daemon_ > 0 && WaitFor([&] { return ::stat(socket.c_str(), &st) == 0; });
    // Copied into a string before setenv, which may invalidate the pointer getenv returned. The
    // flag beside it tells an unset variable from an empty one.
    saved_ = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
    hadSaved_ = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (hadSaved_) setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_.c_str(), 1);
    else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Without this check a pid of -1 would make kill signal every process it may.
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      // Waiting here reaps the daemon before the member dir_, which holds its socket, is
      // destroyed.
      testutil::WaitStatus(daemon_);
    }
  }
  bool Ready() const { return ready_; }
  std::string Why() const { return "dbus-daemon did not start: " + ReadText(dir_ / "bus.err"); }
  const std::string& Address() const { return address_; }

 private:
  testutil::TempDir dir_;
  pid_t daemon_ = -1;
  std::string address_, saved_;
  bool hadSaved_ = false, ready_ = false;
};

class ServiceDouble {
 public:
  // args: --answer ..., --block DEVICE=IMAGE, --later ...
  explicit ServiceDouble(const std::vector<std::string>& args) {
    log_ = dir_ / "double.log";
    std::vector<std::string> argv = {SNW_SERVICE_DOUBLE, "--log", log_};
    argv.insert(argv.end(), args.begin(), args.end());
    testutil::SpawnOptions o;
    o.stderrPath = dir_ / "double.err";
    pid_ = testutil::Spawn(argv, o).pid;
    // The log is read afresh on each poll until "ready" turns up anywhere in it.
    ready_ = pid_ > 0 && WaitFor([&] { return Log().find("ready") != std::string::npos; });
  }
  ~ServiceDouble() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      testutil::WaitStatus(pid_);
    }
  }
  bool Ready() const { return ready_; }
  std::string Why() const { return "the double did not start: " + ReadText(dir_ / "double.err"); }
  std::string Log() const { return ReadText(log_); }
  // Lines of the log that start with prefix.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream in(Log());
    // Only a match at position 0 counts: "added" finds "added x" but not "x added".
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  // Adds (SIGUSR1) or removes (SIGUSR2) the --later blocks and waits until it has.
  bool Plug(bool in) {
    // Counted before the signal, or a quick answer would be missed and the wait would time out.
    // With one "added" line already there, it waits for a second.
    const size_t before = Lines(in ? "added" : "removed").size();
    kill(pid_, in ? SIGUSR1 : SIGUSR2);
    return WaitFor([&] { return Lines(in ? "added" : "removed").size() > before; });
  }

 private:
  testutil::TempDir dir_;
  std::string log_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace servicetest
