// The RAF rule: a 16-byte magic, a version, the camera's number and name, then a directory
// of (offset, length) pairs, 32-bit big-endian from the file's start, for the embedded
// JPEG preview, the raw header and the raw data. The file ends at the furthest end of a
// pair; the preview must begin with FF D8 where its pair says. A file that the end of the
// source cuts before that end is incomplete.
#include <algorithm>

#include "engine/formats/MediaRead.h"
#include "engine/formats/MediaRules.h"

namespace engine::formats {

namespace {
constexpr int RafPairs = 0x54;  // the first pair: the JPEG preview
constexpr int RafPairCount = 3;
constexpr int RafHeaderSize = RafPairs + 8 * RafPairCount;
}  // namespace

ByteExtent RafExtent(const ReadAtFn& read, int64_t start) {
  using namespace media;
  ByteExtent e;
  uint8_t h[RafHeaderSize];
  if (start < 0 || !ReadExact(read, start, h, RafHeaderSize)) return e;
  if (std::string_view(reinterpret_cast<const char*>(h), 16) != RafSignatures[0].Bytes) return e;
  for (int i = 0x10; i < 0x14; ++i)
    if (h[i] < '0' || h[i] > '9') return e;  // the format version, four digits
  int64_t far = 0;
  for (int i = 0; i < RafPairCount; ++i) {
    const int64_t off = Be32(h + RafPairs + 8 * i), len = Be32(h + RafPairs + 8 * i + 4);
    if (len == 0) continue;
    if (off < RafHeaderSize) return e;
    far = std::max(far, off + len);
  }
  const int64_t jpeg = Be32(h + RafPairs);
  uint8_t soi[3];
  if (Be32(h + RafPairs + 4) == 0 || !ReadExact(read, start + jpeg, soi, 3) || soi[0] != 0xFF || soi[1] != 0xD8 ||
      soi[2] != 0xFF)
    return e;
  e.Kind = "RAF";
  e.Ext = "raf";
  e.End = Bounded(read, start, start + far);
  e.Incomplete = e.End < start + far;  // cut by the end of the source
  return e;
}

}  // namespace engine::formats
