// What one format's rule sees of the source and what it answers: the rules are pure
// functions over a byte accessor, so that they can be tested over memory and fuzzed alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine::formats {

// Copies up to n bytes of the source at pos into out and returns how many it copied: fewer
// only at the end of the source (0 at or past it, and for a negative pos).
using ReadAtFn = std::function<int64_t(int64_t pos, uint8_t* out, int64_t n)>;

// A rule's answer for a start: the exact end of the file (one past its last byte), or
// End < 0 for "no image here". Kind names the file's kind for lists and reports ("JPEG",
// "DNG", "HEIC", "MP4", ...), Ext is its file name extension without the dot.
struct ByteExtent {
  int64_t End = -1;
  std::string Kind;
  std::string Ext;
  // Where items that the structure points at begin (previews, strips, tiles, chunks), kept
  // for sector starts only: another file's signature there belongs to this file.
  std::vector<int64_t> Items;
  // The structure gives no end (raw data without a byte count): the file runs on from End
  // to the next file start at a sector boundary, or to the end of the source.
  bool OpenEnd = false;
  // The file's own structure is not whole within End (cut by the end of the source or of
  // what it may claim, broken, damaged or past a walk's bound): it is kept and told as short.
  bool Incomplete = false;
  // Whole in length, but damaged in itself from here on (a PNG chunk whose CRC fails while
  // the chunks after it go on to IEND): kept whole and told as damaged. -1: not damaged.
  int64_t DamagedAt = -1;
  bool Found() const { return End >= 0; }
};

}  // namespace engine::formats
