/*
 * Forks and execs a program, with its output streams wired up between fork and exec, then gathers
 * what it wrote and how it ended. Spawn hands back a pid and pipe read ends; Finish drains those
 * to end of file before it reaps the pid. A caller that skips Finish must do both itself, once
 * each.
 */
#include "common/process_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace testutil {

namespace {

// In the child: fd becomes the file at path, the pipe's write end, or /dev/null.
void Redirect(int fd, const std::string& path, const int* pipeEnds) {
  int target;
  if (!path.empty()) {
    target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else if (pipeEnds) {
    target = pipeEnds[1];
  } else {
    target = ::open("/dev/null", O_WRONLY);
  }
  if (target >= 0) dup2(target, fd);
  // The program must hold no pipe end but its own stream, or a reader could wait for an end of
  // file that never comes.
  if (pipeEnds) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
  }
}

}  // namespace

Child Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  Child child;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  const bool pipeOut = options.pipeStdout && options.stdoutPath.empty();
  const bool pipeErr = options.pipeStderr && options.stderrPath.empty();
  if ((pipeOut && pipe(outPipe) != 0) || (pipeErr && pipe(errPipe) != 0)) return child;
  child.pid = fork();
  if (child.pid == 0) {
    const int input = ::open("/dev/null", O_RDONLY);
    if (input >= 0) dup2(input, 0);
    Redirect(1, options.stdoutPath, pipeOut ? outPipe : nullptr);
    Redirect(2, options.stderrPath, pipeErr ? errPipe : nullptr);
    // Set before the exec, so a PATH given here also steers the execvp search.
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (options.inChild) options.inChild();
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (options.searchPath) {
      execvp(args[0], args.data());
    } else {
      execv(args[0], args.data());
    }
    // Reached only when exec fails: the caller still gets a valid pid, and the failure shows as
    // exit code 127.
    _exit(127);
  }
  if (pipeOut) {
    // While the parent kept this write end open, Drain would never see end of file.
    close(outPipe[1]);
    child.stdoutFd = child.pid > 0 ? outPipe[0] : (close(outPipe[0]), -1);
  }
  if (pipeErr) {
    close(errPipe[1]);
    child.stderrFd = child.pid > 0 ? errPipe[0] : (close(errPipe[0]), -1);
  }
  return child;
}

int WaitStatus(pid_t pid, rusage* usage) {
  int status = 0;
  if (usage) {
    if (wait4(pid, &status, 0, usage) != pid) return -1;
  } else if (waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  return status;
}

// WaitStatus's -1 is tested first because it is no wait status.
int ExitCode(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string Drain(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

RunResult Finish(const Child& child) {
  RunResult result;
  if (child.pid < 0) return result;
  std::thread errors([&] { result.err = Drain(child.stderrFd); });
  result.out = Drain(child.stdoutFd);
  errors.join();
  result.status = WaitStatus(child.pid);
  result.code = ExitCode(result.status);
  return result;
}

RunResult Run(const std::vector<std::string>& argv, SpawnOptions options) {
  // A stream with a file path still goes to the file, leaving its result text empty.
  options.pipeStdout = options.pipeStderr = true;
  return Finish(Spawn(argv, options));
}

}  // namespace testutil
