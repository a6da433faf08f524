// The Minolta MRW rule: "\0MRM", the 32-bit big-endian length of the blocks after it, then
// the blocks ("\0PRD" the picture's dimensions and bits, "\0TTW" a TIFF of its Exif and
// thumbnail, "\0WBG", "\0RIF", "\0PAD"), and right after them the raw data, whose length the
// PRD block gives (sensor width x height, packed at 12 bits or in 16). The blocks are
// walked to their end; one that breaks, or a PRD missing or of no known storage, gives no
// file. Items: the TTW block's TIFF at a sector start.
#include <algorithm>

#include "engine/formats/CameraRules.h"
#include "engine/formats/MediaRead.h"
#include "engine/formats/Registry.h"

namespace engine::formats {

ByteExtent MrwExtent(const ReadAtFn& read, int64_t start) {
  using namespace media;
  ByteExtent e;
  uint8_t h[8];
  if (start < 0 || !ReadExact(read, start, h, 8) || h[0] != 0 || h[1] != 'M' || h[2] != 'R' || h[3] != 'M') return e;
  const int64_t dataStart = start + 8 + Be32(h + 4);
  int64_t raw = -1, pos = start + 8, tiff = -1;
  for (int k = 0; k < MrwMaxBlocks && pos + 8 <= dataStart; ++k) {
    if (!ReadExact(read, pos, h, 8) || h[0] != 0) return e;
    const int64_t next = pos + 8 + Be32(h + 4);
    if (next > dataStart) return e;
    if (h[1] == 'P' && h[2] == 'R' && h[3] == 'D') {
      uint8_t p[19];
      if (next - pos < 8 + 19 || !ReadExact(read, pos + 8, p, sizeof p)) return e;
      // Sensor height and width, the raw depth, the storage: padded to 16 bits (0x52) or
      // packed at the raw depth (0x59).
      const int64_t pixels = int64_t(Be16(p + 8)) * Be16(p + 10);
      if ((p[16] != 12 && p[16] != 16) || (p[18] != 0x52 && p[18] != 0x59)) return e;
      raw = pixels * (p[18] == 0x52 ? 16 : p[16]) / 8;
    } else if (h[1] == 'T' && h[2] == 'T' && h[3] == 'W') {
      tiff = pos + 8;
    }
    pos = next;
  }
  if (raw <= 0) return e;
  e.Kind = "MRW";
  e.Ext = "mrw";
  if (tiff >= 0 && tiff % SectorSize == 0) e.Items.push_back(tiff);
  const int64_t end = dataStart + raw;
  e.End = Bounded(read, start, end);
  e.Incomplete = e.End < end;
  return e;
}

}  // namespace engine::formats
