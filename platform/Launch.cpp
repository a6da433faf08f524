/*
 * Finds a program, spawns it with an argument vector and reports what became of it within an
 * optional wait. LaunchProgram resolves the name through FindProgram and sets up the child's
 * signals, session and input in a SpawnAttributes. It then polls for the exit, and a child that
 * outlasts the wait is handed to a detached thread that collects its status.
 */
#include "platform/Launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace platform {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // access with X_OK also succeeds for folders that may be entered, hence the test for a regular
  // file.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Pairs init and destroy of both spawn objects, so that every return from LaunchProgram releases
// them.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  // The default list serves only an unset PATH; one that is set but empty yields no folders and
  // finds nothing.
  std::stringstream ss(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;  // an empty entry (the current folder) is not searched
    const std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::string();
}

const char* DesktopOpenerName() { return "xdg-open"; }

LaunchOutcome LaunchProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workDir, int waitMs) {
  const std::string exe = FindProgram(program);
  if (exe.empty()) return LaunchOutcome::NotStarted;

  std::vector<char*> argv;
  // The vector borrows pointers into exe and args, so both must stay unchanged until posix_spawn
  // returns. The closing null pointer marks the end of the list.
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes sa;
  // Blocked and ignored signals are inherited across exec; an empty mask and default actions keep
  // the caller's own settings out of the child.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&sa.attr_, &none);
  posix_spawnattr_setsigdefault(&sa.attr_, &defaults);
  // The mask and the default set take effect only when their flags are given here.
  posix_spawnattr_setflags(&sa.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&sa.actions_, 0, "/dev/null", O_RDONLY, 0);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&sa.actions_, workDir.c_str());

  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &sa.actions_, &sa.attr_, argv.data(), environ) != 0)
    return LaunchOutcome::NotStarted;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (waitMs > 0) {
    int status = 0;
    // WNOHANG makes this return 0 while the child runs. The deadline is tested after it, so even a
    // very short wait checks the child at least once.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? LaunchOutcome::Succeeded : LaunchOutcome::Failed;
      return LaunchOutcome::Failed;
    }
    if (r < 0) return LaunchOutcome::Running;  // reaped elsewhere; it did start
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Leave no zombie behind: a detached waiter collects the status whenever it ends.
  std::thread([pid] {
    int status = 0;
    // Retries when a signal interrupts the wait; any other error ends the thread.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return LaunchOutcome::Running;
}

}  // namespace platform
