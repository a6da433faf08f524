// What one format's rule sees of the source and what it answers: the rules are pure
// functions over a byte accessor, so that they can be tested over memory and fuzzed alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace engine::formats {

// Copies up to n bytes of the source at pos into out and returns how many it copied: fewer
// only at the end of the source (0 at or past it, and for a negative pos).
using TReadAt = std::function<int64_t(int64_t pos, uint8_t* out, int64_t n)>;

// A rule's answer for a start: the exact end of the file (one past its last byte), or
// End < 0 for "no image here". Kind names the file's kind for lists and reports ("JPEG",
// "DNG", "HEIC", "MP4", ...), Ext is its file name extension without the dot.
struct TExtent {
  int64_t End = -1;
  std::string Kind;
  std::string Ext;
  bool Found() const { return End >= 0; }
};

}  // namespace engine::formats
