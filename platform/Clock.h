// The monotonic clock the progress lines and speed figures read; nothing the run decides
// depends on it.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Nanoseconds of the monotonic clock (steady across changes of the wall clock).
inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace platform
