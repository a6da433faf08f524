// The MPEG program stream rule (MPEG-1 and MPEG-2 system streams: .mpg, a camcorder's
// .mod): pack headers, each followed by its packets, from a first pack that carries a
// system header. Writers leave out the end code more often than not, so the stream ends
// where the bytes stop being packs and packets; with the end code, after it. The clock
// reference of each pack must not go back: one that does starts the next recording.
#include <algorithm>

#include "engine/formats/CameraRules.h"
#include "engine/formats/MediaRead.h"
#include "engine/formats/Registry.h"

namespace engine::formats {
namespace {

using namespace media;

constexpr uint8_t PackStart = 0xBA, SystemHeader = 0xBB, EndCode = 0xB9;

bool StartCode(const uint8_t* b, uint8_t id) { return b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == id; }

// The pack header in h (14 bytes from its start code): its length with its stuffing, and
// its system clock reference; 0 when its fixed bits are wrong.
int PackHead(const uint8_t* h, int64_t& scr) {
  if ((h[4] & 0xC4) == 0x44) {  // MPEG-2
    if (!(h[6] & 4) || !(h[8] & 4) || !(h[9] & 1) || (h[12] & 3) != 3) return 0;
    scr = int64_t(h[4] >> 3 & 7) << 30 | int64_t(h[4] & 3) << 28 | int64_t(h[5]) << 20 | int64_t(h[6] >> 3) << 15 |
          int64_t(h[6] & 3) << 13 | int64_t(h[7]) << 5 | (h[8] >> 3);
    return 14 + (h[13] & 7);
  }
  if ((h[4] & 0xF1) == 0x21) {  // MPEG-1
    if (!(h[6] & 1) || !(h[8] & 1) || !(h[9] & 0x80) || !(h[11] & 1)) return 0;
    scr = int64_t(h[4] >> 1 & 7) << 30 | int64_t(h[5]) << 22 | int64_t(h[6] >> 1) << 15 | int64_t(h[7]) << 7 |
          (h[8] >> 1);
    return 12;
  }
  return 0;
}

// The first pack at start and the system header after it: where the header ends, or -1.
int64_t StreamHead(const ReadAtFn& read, int64_t start) {
  uint8_t h[14];
  int64_t scr;
  if (start < 0 || !ReadExact(read, start, h, sizeof h) || !StartCode(h, PackStart)) return -1;
  const int n = PackHead(h, scr);
  if (n == 0 || !ReadExact(read, start + n, h, 6) || !StartCode(h, SystemHeader)) return -1;
  return start + n + 6 + Be16(h + 4);
}

}  // namespace

ByteExtent MpegPsProbe(const ReadAtFn& read, int64_t start) {
  ByteExtent e;
  const int64_t head = StreamHead(read, start);
  if (head < 0) return e;
  e.Kind = "MPG";
  e.Ext = "mpg";
  e.End = head;
  return e;
}

ByteExtent MpegPsExtent(const ReadAtFn& read, int64_t start) {
  ByteExtent e;
  if (StreamHead(read, start) < 0) return e;
  e.Kind = "MPG";
  e.Ext = "mpg";
  ByteCursor c(read);
  int64_t pos = start, lastScr = -1;
  // Ends the file at pos: whole where the source still holds pos, else cut by its end.
  const auto endAt = [&](int64_t at) {
    if (Holds(read, at)) {
      e.End = at;
    } else {
      e.End = SourceEnd(read, start);
      e.Incomplete = true;
    }
    return e;
  };
  for (int64_t k = 0;; ++k) {
    if (k == MpegPsMaxUnits) {
      e.Incomplete = true;  // the walk's bound: what it has seen is kept
      return endAt(pos);
    }
    uint8_t b[14];
    if (!c.Get(pos, b, 4)) return endAt(pos);
    if (b[0] != 0 || b[1] != 0 || b[2] != 1) return endAt(pos);
    const uint8_t id = b[3];
    if (id == EndCode) return endAt(pos + 4);
    if (id == PackStart) {
      int64_t scr = 0;
      if (!c.Get(pos, b, sizeof b)) return endAt(pos + int64_t(sizeof b));
      const int n = PackHead(b, scr);
      if (n == 0 || scr < lastScr) return endAt(pos);
      lastScr = scr;
      uint8_t s[4];
      if (pos > start && pos % SectorSize == 0 && c.Get(pos + n, s, 4) && StartCode(s, SystemHeader))
        e.Items.push_back(pos);
      pos += n;
      continue;
    }
    if (id < SystemHeader) return endAt(pos);
    if (!c.Get(pos, b, 6)) return endAt(pos + 6);
    pos += 6 + Be16(b + 4);
  }
}

}  // namespace engine::formats
