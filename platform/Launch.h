// Starting programs: always with an argument vector and never through a shell, so that no
// argument can turn into a command.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The absolute path of a program: a name holding "/" when it is an executable file, any
// other name looked up along $PATH. Empty when there is none.
std::string FindProgram(const std::string& name);

enum class LaunchOutcome {
  NotStarted,  // no such program, or it could not be started
  Failed,      // ended with a non-zero status or by a signal within the wait
  Succeeded,   // ended with status 0 within the wait
  Running,     // started and still running when the wait ran out (or no wait was asked)
};

// Starts program (see FindProgram) with args as argv[1..], in workDir when it is not empty,
// with standard input from /dev/null, in a session of its own. With waitMs above 0 it waits
// up to that long for the program to end; a program still running then is reaped in the
// background.
LaunchOutcome LaunchProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workDir = std::string(), int waitMs = 0);

// The desktop's opener of files, folders and addresses ("xdg-open", found along $PATH).
const char* DesktopOpenerName();

}  // namespace platform
