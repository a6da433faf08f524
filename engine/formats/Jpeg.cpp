// The JPEG rule as a pure function over the source's bytes: from just after FF D8, a chain
// of marker segments must lead to a start-of-scan segment; the carved header is every byte
// up to the end of that segment. The search buffer walks the same header in place
// (engine/JpegHeaderWalk.cpp).
//
// Rules of the walk:
// - A segment is FF, a marker byte M other than 00, a 16-bit big-endian length L of at
//   least 2, then L - 2 payload bytes; the next segment begins 2 + L bytes after M's FF.
//   Fill bytes FF before a marker are skipped. Every marker other than 00 is read with a
//   length (stand-alone markers included), so a break in the data breaks the chain.
// - The first marker must be one that may follow FF D8 (formats::JpegFirstMarker).
// - The chain must reach M = DA within formats::JpegMaxHeader bytes of the start.
// - The chain is checked before anything is copied, so a chain that leads nowhere costs
//   four bytes a segment and no memory; thumbnails inside application segments are
//   skipped with their segment.
// - Length bytes past the end of the source read as 0; a start-of-scan segment that the
//   end of the source cuts still ends at its declared length.
//
// The run's ends: the file ends just past the first FF D9 after the header, or before the
// next FF D8 FF, or at the size cap, or at the end of the source.
#include <algorithm>
#include <vector>

#include "engine/formats/Formats.h"
#include "engine/formats/Registry.h"

namespace engine::formats {

namespace {

constexpr int64_t kJpegBlock = 65536;

// The end of the start-of-scan segment for the FF D8 at start, or -1.
int64_t JpegHeaderEnd(const ReadAtFn& read, int64_t start) {
  const int64_t from = start + 2, limit = from + JpegMaxHeader;
  auto at = [&](int64_t p) {
    uint8_t b;
    return read(p, &b, 1) == 1 ? int{b} : -1;
  };
  int64_t y = from;
  if (at(from) != 0xFF) return -1;
  int m;
  while ((m = at(y + 1)) == 0xFF)
    if (++y >= limit) return -1;
  if (!JpegFirstMarker(m)) return -1;
  for (int64_t pos = from; pos < limit;) {
    if (at(pos) != 0xFF) return -1;
    y = pos;
    while ((m = at(y + 1)) == 0xFF)
      if (++y >= limit) return -1;
    if (m <= 0) return -1;
    const int l1 = at(y + 2), l2 = l1 < 0 ? -1 : at(y + 3);
    const int64_t len = std::max(l1, 0) * 256 + std::max(l2, 0);
    if (len < 2 || (l2 < 0 && m != JpegStartOfScan)) return -1;
    if (m == JpegStartOfScan) return y + 2 + len - from <= JpegMaxHeader ? y + 2 + len : -1;
    pos = y + 2 + len;
  }
  return -1;
}

}  // namespace

ByteExtent JpegHeaderProbe(const ReadAtFn& read, int64_t start) {
  uint8_t sig[2];
  if (read(start, sig, 2) != 2 || sig[0] != 0xFF || sig[1] != 0xD8) return {};
  ByteExtent x;
  x.End = JpegHeaderEnd(read, start);
  if (!x.Found()) return {};
  x.Kind = "JPEG";
  x.Ext = "jpg";
  return x;
}

ByteExtent JpegExtent(const ReadAtFn& read, int64_t start) {
  uint8_t sig[2];
  if (read(start, sig, 2) != 2 || sig[0] != 0xFF || sig[1] != 0xD8) return {};
  const int64_t e = JpegHeaderEnd(read, start);
  if (e < 0) return {};
  ByteExtent x;
  x.Kind = "JPEG";
  x.Ext = "jpg";
  const int64_t cap = start + JpegMaxSize;
  std::vector<uint8_t> b(static_cast<size_t>(kJpegBlock + 2));
  // Two bytes of each block are looked at again with the next, so that a marker across
  // blocks is seen.
  for (int64_t pos = e; pos < cap;) {
    const int64_t want = std::min(kJpegBlock + 2, cap - pos);
    const int64_t n = read(pos, b.data(), want);
    for (int64_t i = 0; i + 1 < n; ++i) {
      if (b[static_cast<size_t>(i)] != 0xFF) continue;
      const uint8_t m = b[static_cast<size_t>(i + 1)];
      if (m == 0xD9) {
        x.End = pos + i + 2;
        return x;
      }
      if (m == 0xD8 && i + 2 < n && b[static_cast<size_t>(i + 2)] == 0xFF) {
        x.End = pos + i;
        return x;
      }
    }
    if (n < want) {
      x.End = pos + n;
      return x;
    }
    pos += std::max<int64_t>(n - 2, 1);
  }
  x.End = cap;
  return x;
}

}  // namespace engine::formats
