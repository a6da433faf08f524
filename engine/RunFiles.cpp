/*
 * Passes whole-file writes and reads straight on to shared helpers, and builds the local timestamp
 * itself.
 */
#include "engine/RunFiles.h"

#include "engine/TargetFolder.h"

#include <time.h>

#include <ctime>

namespace engine {

bool WriteFileAtomically(const std::string& path, const std::string& text, bool sync, std::string* error) {
  return ReplaceFileWhole(path, text, sync, error);
}

bool ReadWholeFile(const std::string& path, std::string& text, size_t maxBytes) {
  return ReadRegularFile(path, text, maxBytes);
}

std::string IsoLocalTimeNow() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  // A four-digit year gives 24 characters plus the terminator.
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  // For an ending of +0200 the size is 24, so the colon goes in at 22: +02:00.
  std::string s = buf;
  // +hhmm as +hh:mm, as ISO 8601's extended form has it.
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

}  // namespace engine
