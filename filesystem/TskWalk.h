// The walk itself, run in the child process: The Sleuth Kit opens the image, its partition
// table and file systems, and every name it meets goes to the writer as it is met.
#pragma once

#include <cstdint>
#include <string>

#include "filesystem/HandBack.h"
#include "filesystem/Walk.h"

namespace filesystem::tsk {

// path, or with an empty path the descriptor fd of size bytes. Ends with writer.End.
void Walk(const std::string& path, int fd, uint64_t size, const WalkLimits& limits, HandBackWriter& writer);

}  // namespace filesystem::tsk
