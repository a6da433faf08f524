// The small files a run keeps beside the photos in its target folder (the report, the
// journal): each is written whole under a temporary name and then renamed over the old
// one, so that a reader (or a run started after a crash) sees the old file or the new one,
// never a part.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// Writes text to path through path + ".tmp" and a rename. sync: the data reaches the disk
// before the rename. False with *error ("path: reason") when any step fails; the old file
// then stays as it was.
bool WriteFileAtomically(const std::string& path, const std::string& text, bool sync, std::string* error);

// The whole file (false when it cannot be read, or is longer than maxBytes).
bool ReadWholeFile(const std::string& path, std::string& text, size_t maxBytes = SIZE_MAX);

// Moves from to the new name to, which must not exist yet (never replaces a file). errno is
// EEXIST when to is taken.
bool MoveNoReplace(const std::string& from, const std::string& to);

// "YYYY-MM-DDThh:mm:ss+hh:mm" for the local time now.
std::string IsoLocalTimeNow();

}  // namespace engine
