// Starting programs from tests: a child with its standard streams sent to /dev/null, to
// files or to pipes, and its end (exit code, signal, resource use).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

struct SpawnOptions {
  // Where standard output and error go: a file (created or emptied), else a pipe when
  // asked for, else /dev/null. Standard input is /dev/null.
  std::string stdoutPath, stderrPath;
  bool pipeStdout = false, pipeStderr = false;
  // Variables set in the child, and code run in it just before the program (limits,
  // signal dispositions).
  std::vector<std::pair<std::string, std::string>> env;
  std::function<void()> inChild;
  // Looks the program up on PATH, as a shell would; else argv[0] is a path.
  bool searchPath = false;
};

struct Child {
  pid_t pid = -1;                    // -1 when it could not be started
  int stdoutFd = -1, stderrFd = -1;  // the read ends of the pipes asked for
};

Child Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for the child and returns its wait status; usage, when given, gets its resource use.
int WaitStatus(pid_t pid, rusage* usage = nullptr);
// The exit code of a wait status; -1 for a child ended by a signal.
int ExitCode(int status);

// Reads a descriptor to its end and closes it.
std::string Drain(int fd);

struct RunResult {
  int status = -1;  // the wait status
  int code = -1;    // ExitCode(status)
  std::string out, err;
};
// Collects the piped streams of a child (both at once, so that neither pipe fills and stalls
// it) and waits for it.
RunResult Finish(const Child& child);
// Spawn with both streams piped, then Finish.
RunResult Run(const std::vector<std::string>& argv, SpawnOptions options = {});

}  // namespace testutil
