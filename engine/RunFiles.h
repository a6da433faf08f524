// The small files a run keeps (the report, the journal, an image copy's map): each is
// written whole under a temporary name and then renamed over the old one, so that a reader
// (or a run started after a crash) sees the old file or the new one, never a part.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// Writes text to path through a temporary file of a unique name and a rename (never
// through a link or a hard link under path). sync: the data reaches the disk before the
// rename. False with *error ("path: reason") when any step fails; the old file then stays
// as it was. Files in a run's target folder go through its TargetFolder instead.
bool WriteFileAtomically(const std::string& path, const std::string& text, bool sync, std::string* error);

// The whole file (false when it cannot be read, is no regular file, or is longer than
// maxBytes).
bool ReadWholeFile(const std::string& path, std::string& text, size_t maxBytes = SIZE_MAX);

// "YYYY-MM-DDThh:mm:ss+hh:mm" for the local time now.
std::string IsoLocalTimeNow();

}  // namespace engine
