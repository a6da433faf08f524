// The RIFF rule, today for WebP: "RIFF", a 32-bit little-endian size, the form type
// "WEBP" and a first chunk (VP8, VP8L or VP8X) that fits in the form; the file is the
// size + 8 bytes.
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
  e.End = Bounded(read, start, start + 8 + size);
  return e;
}

}  // namespace engine::formats
