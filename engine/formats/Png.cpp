// The PNG rule (APNG included): the 8-byte signature, an IHDR chunk of 13 bytes whose CRC
// holds, then chunks one after another up to IEND; the file ends after IEND's CRC.
//
// A chunk is a 31-bit big-endian length, a type of four ASCII letters, the data and a
// 32-bit CRC. Only IHDR's CRC is checked (it proves the start); the other chunks are
// stepped over by their lengths, so that the walk reads 8 bytes a chunk. A run that is no
// chunk ends the file before it; an acTL chunk makes the kind APNG.
#include "engine/formats/MediaRead.h"
#include "engine/formats/MediaRules.h"

namespace engine::formats {
namespace {

using namespace media;

uint32_t Crc32(const uint8_t* p, int n) {
  uint32_t c = 0xFFFFFFFFu;
  for (int i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

bool Letters(const uint8_t* t) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = t[i] & 0xDF;  // the case bit carries the chunk's properties
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

}  // namespace

ByteExtent PngExtent(const ReadAtFn& read, int64_t start) {
  ByteExtent e;
  uint8_t h[33];
  if (start < 0 || !ReadExact(read, start, h, 33)) return e;
  const std::string_view sig = PngSignatures[0].Bytes;
  for (size_t i = 0; i < sig.size(); ++i)
    if (h[i] != uint8_t(sig[i])) return e;
  if (Be32(h + 8) != 13 || std::string_view(reinterpret_cast<const char*>(h + 12), 4) != "IHDR") return e;
  if (Crc32(h + 12, 17) != Be32(h + 29)) return e;
  e.Kind = "PNG";
  e.Ext = "png";
  int64_t pos = start + 33;
  for (int64_t k = 0; k < PngMaxChunks; ++k) {
    uint8_t ch[8];
    const int64_t n = read(pos, ch, 8);
    if (n < 8) {
      e.End = pos + (n > 0 ? n : 0);  // the end of the source
      return e;
    }
    const uint32_t len = Be32(ch);
    if (len > 0x7FFFFFFFu || !Letters(ch + 4)) break;
    const std::string_view type(reinterpret_cast<const char*>(ch + 4), 4);
    if (type == "acTL") e.Kind = "APNG";
    const int64_t end = pos + 12 + len;
    if (!Holds(read, end)) {
      e.End = SourceEnd(read, pos);
      return e;
    }
    pos = end;
    if (type == "IEND") break;
  }
  e.End = pos;
  return e;
}

}  // namespace engine::formats
