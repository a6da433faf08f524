// What the run and the extent rules know of each image kind: its size cap and the bounds
// that keep the work for one false start small.
#pragma once

#include <cstdint>

namespace engine::formats {

// Largest file carved for each kind; a carve that reaches it is cut there.
inline constexpr int64_t JpegMaxSize = int64_t{64} << 20;
inline constexpr int64_t TiffMaxSize = int64_t{1} << 30;

// A JPEG's marker segments before its scan data (from just after FF D8 to the end of the
// start-of-scan segment) span at most this many bytes; a longer chain is no header.
inline constexpr int64_t JpegMaxHeader = int64_t{1} << 20;

// Markers that may come first after FF D8 (fill bytes FF before them are skipped): the
// frame headers SOF0-SOF15 (C0-CF without the reserved C8; C4 is DHT, CC is DAC), DQT,
// DRI, the application segments and COM.
constexpr bool JpegFirstMarker(int m) {
  return (m >= 0xC0 && m <= 0xCF && m != 0xC8) || m == 0xDB || m == 0xDD || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}
inline constexpr uint8_t JpegStartOfScan = 0xDA;
inline constexpr uint8_t JpegFill = 0xFF;

// TIFF tags and field types that the extent rule reads.
inline constexpr uint16_t TiffTagStripOffsets = 273;
inline constexpr uint16_t TiffTagStripByteCounts = 279;
inline constexpr uint16_t TiffTypeByte = 1;
inline constexpr uint16_t TiffTypeAscii = 2;
inline constexpr uint16_t TiffTypeShort = 3;
inline constexpr uint16_t TiffTypeLong = 4;
inline constexpr uint16_t TiffTypeRational = 5;
inline constexpr uint16_t TiffTypeSByte = 6;
inline constexpr uint16_t TiffTypeUndefined = 7;
inline constexpr uint16_t TiffTypeSShort = 8;
inline constexpr uint16_t TiffTypeSLong = 9;
inline constexpr uint16_t TiffTypeSRational = 10;
inline constexpr uint16_t TiffTypeFloat = 11;
inline constexpr uint16_t TiffTypeDouble = 12;
inline constexpr uint16_t TiffTypeIfd = 13;
inline constexpr uint16_t TiffTypeLong8 = 16;
inline constexpr uint16_t TiffTypeSLong8 = 17;
inline constexpr uint16_t TiffTypeIfd8 = 18;

// Size of one value of a TIFF field type; 0 for types of unknown size.
inline int64_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case TiffTypeByte:
    case TiffTypeAscii:
    case TiffTypeSByte:
    case TiffTypeUndefined: return 1;
    case TiffTypeShort:
    case TiffTypeSShort: return 2;
    case TiffTypeLong:
    case TiffTypeSLong:
    case TiffTypeFloat:
    case TiffTypeIfd: return 4;
    case TiffTypeRational:
    case TiffTypeSRational:
    case TiffTypeDouble:
    case TiffTypeLong8:
    case TiffTypeSLong8:
    case TiffTypeIfd8: return 8;
    default: return 0;
  }
}

// A bound on one TIFF start: an IFD of more entries is not read (no image of that size has
// been seen; garbage that matches the signature often claims it).
inline constexpr uint32_t TiffMaxEntries = 4096;

// A TIFF must reach past its 8-byte header to be carved.
inline constexpr int64_t TiffHeaderSize = 8;

// The magic number after a TIFF-family byte order mark.
inline uint16_t TiffFamilyMagic(const uint8_t* h, bool le) {
  return le ? static_cast<uint16_t>(h[2] | h[3] << 8) : static_cast<uint16_t>(h[2] << 8 | h[3]);
}

// The first look of the TIFF family's extent, on the header's first bytes h (n of them):
// false when they begin no file of the family; else where the first IFD's entry count lies
// (from the start), and its byte order. Inline: a card can hold a false start every few
// bytes, and the search asks this of each.
inline bool TiffHeadLooksRight(const uint8_t* h, int64_t n, uint32_t& firstIfd, bool& le) {
  if (n < 8) return false;
  le = h[0] == 'I' && h[1] == 'I';
  if (!le && !(h[0] == 'M' && h[1] == 'M')) return false;
  const uint16_t magic = TiffFamilyMagic(h, le);
  // TIFF, ORF ("RO", "RS" little-endian, "OR"), RW2.
  if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && !(le && magic == 0x0055)) return false;
  firstIfd = le ? uint32_t{h[4]} | uint32_t{h[5]} << 8 | uint32_t{h[6]} << 16 | uint32_t{h[7]} << 24
                : uint32_t{h[4]} << 24 | uint32_t{h[5]} << 16 | uint32_t{h[6]} << 8 | h[7];
  return true;
}

// Whether the first IFD's entry count (its two bytes) lets the walk go on.
inline bool TiffEntryCountFits(const uint8_t* count, bool le) {
  const uint32_t entries = le ? uint32_t{count[0]} | uint32_t{count[1]} << 8 : uint32_t{count[0]} << 8 | count[1];
  return entries != 0 && entries <= TiffMaxEntries;
}

}  // namespace engine::formats
