// Builders of small JPEG and TIFF structures for tests and benchmarks, with the
// little-/big-endian writers they use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace imagebuild {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// Numbers in the given byte order: Put16(bytes, littleEndian, value).
inline void Put16(Bytes& b, bool le, uint32_t v) {
  if (le) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  else b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
}
inline void Put32(Bytes& b, bool le, uint32_t v) {
  if (le) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  else b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// A marker segment: FF, the marker, the length, then length - 2 payload bytes.
inline Bytes Segment(uint8_t marker, const Bytes& payload) {
  Bytes s = {0xFF, marker};
  Put16(s, false, static_cast<uint32_t>(payload.size() + 2));
  Append(s, payload);
  return s;
}

// A minimal JPEG: FF D8, an APP0 (JFIF) segment, a start-of-scan header, scan bytes
// without FF, then FF D9 unless the end is missing.
inline Bytes Jpeg(size_t scanBytes, uint8_t seed, bool withEnd = true) {
  Bytes b = {0xFF, 0xD8};
  Append(b, Segment(0xE0, {0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}));
  Append(b, Segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}));
  for (size_t i = 0; i < scanBytes; ++i) b.push_back(static_cast<uint8_t>((i * 7 + seed) % 0xF0 + 1));
  if (withEnd) b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// A JPEG whose APP1 (Exif) segment carries a whole thumbnail JPEG with its own FF D9.
inline Bytes JpegWithThumbnail(size_t scanBytes, uint8_t seed) {
  Bytes app1 = {0x45, 0x78, 0x69, 0x66, 0x00, 0x00};
  Append(app1, Jpeg(40, static_cast<uint8_t>(seed + 1)));
  Bytes b = {0xFF, 0xD8};
  Append(b, Segment(0xE1, app1));
  Append(b, Segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}));
  for (size_t i = 0; i < scanBytes; ++i) b.push_back(static_cast<uint8_t>((i * 5 + seed) % 0xF0 + 1));
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// A TIFF header (II*\0 or MM\0*) with the first-IFD offset.
inline Bytes TiffHeader(bool le, uint32_t ifd = 8) {
  Bytes b = le ? Bytes{0x49, 0x49, 0x2A, 0x00} : Bytes{0x4D, 0x4D, 0x00, 0x2A};
  Put32(b, le, ifd);
  return b;
}

struct IfdField {
  uint16_t tag, type;
  uint32_t count, value;
};

// An IFD: the entry count, the 12-byte entries (a SHORT value in the first two value
// bytes), then a next-IFD offset of 0.
inline Bytes Ifd(bool le, const std::vector<IfdField>& fields) {
  Bytes b;
  Put16(b, le, static_cast<uint32_t>(fields.size()));
  for (const IfdField& f : fields) {
    Put16(b, le, f.tag);
    Put16(b, le, f.type);
    Put32(b, le, f.count);
    if (f.type == 3 && f.count == 1) {
      Put16(b, le, f.value);
      Put16(b, le, 0);
    } else {
      Put32(b, le, f.value);
    }
  }
  Put32(b, le, 0);
  return b;
}

// A TIFF with one strip (StripOffsets and StripByteCounts LONG 1), `size` bytes long.
inline Bytes Tiff(bool le, uint32_t stripOffset, uint32_t stripBytes, size_t size) {
  Bytes b = TiffHeader(le);
  Append(b, Ifd(le, {{273, 4, 1, stripOffset}, {279, 4, 1, stripBytes}}));
  while (b.size() < size) b.push_back(static_cast<uint8_t>(0x20 + b.size() % 0x40));
  return b;
}

// A byte accessor over bytes in memory, as the format rules read a source.
inline auto ReadAt(const Bytes& b) {
  return [&b](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    const int64_t size = static_cast<int64_t>(b.size());
    if (pos < 0 || pos >= size) return 0;
    const int64_t take = std::min(n, size - pos);
    std::memcpy(out, b.data() + pos, static_cast<size_t>(take));
    return take;
  };
}

}  // namespace imagebuild
