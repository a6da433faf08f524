// The RIFF rule, today for WebP: "RIFF", a 32-bit little-endian size, the form type
// "WEBP" and a first chunk (VP8, VP8L or VP8X) that fits in the form; the file is the
// size + 8 bytes. The chunks are walked to the form's end: one whose header is no chunk
// (a type of other than four printable letters, a size past the form) ends the file after
// the last whole chunk, and a form cut by the end of the source is kept to it; both are
// incomplete. Past the walk's bound the form's size stands unchecked.
#include <algorithm>

#include "engine/formats/MediaRead.h"
#include "engine/formats/MediaRules.h"

namespace engine::formats {

ByteExtent RiffExtent(const ReadAtFn& read, int64_t start) {
  using namespace media;
  ByteExtent e;
  uint8_t h[20];
  if (start < 0 || !ReadExact(read, start, h, 20)) return e;
  const auto text = [&](int at) { return std::string_view(reinterpret_cast<const char*>(h + at), 4); };
  if (text(0) != RiffSignatures[0].Bytes || text(8) != "WEBP") return e;
  if (text(12) != "VP8 " && text(12) != "VP8L" && text(12) != "VP8X") return e;
  const int64_t size = Le32(h + 4);
  const int64_t chunk = Le32(h + 16);
  if (size < 12 || chunk + (chunk & 1) > size - 12) return e;
  e.Kind = "WEBP";
  e.Ext = "webp";
  const int64_t formEnd = start + 8 + size;
  e.End = Bounded(read, start, formEnd);
  e.Incomplete = e.End < formEnd;
  int64_t pos = start + 12;
  for (int64_t k = 0; k < RiffMaxChunks && pos + 8 <= formEnd; ++k) {
    uint8_t c[8];
    if (!ReadExact(read, pos, c, 8)) return e;  // the end of the source: kept to it
    for (int i = 0; i < 4; ++i)
      if (c[i] < 0x20 || c[i] > 0x7E) {
        e.End = pos;
        e.Incomplete = true;
        return e;
      }
    const int64_t len = Le32(c + 4);
    const int64_t next = pos + 8 + len + (len & 1);
    if (next > formEnd + (len & 1)) {
      e.End = std::min(e.End, pos);
      e.Incomplete = true;
      return e;
    }
    pos = next;
  }
  return e;
}

}  // namespace engine::formats
