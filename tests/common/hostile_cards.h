// Cards made to cost a carver as much as possible: patterns that start an image at every
// few bytes, marker chains that lead nowhere, TIFF headers claiming huge or far strips.
// Shared by the hostile-card tests and bench/hostile.sh.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/image_builders.h"

namespace hostile {

using imagebuild::Bytes;

struct Kind {
  const char* name;
  const char* what;
};

inline const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"ffd8", "FF D8 repeated"},
      {"ffd8ffe0", "FF D8 FF E0 repeated"},
      {"chains", "a marker chain from every FF D8 (FF D8 FF E0 00 04 repeated)"},
      {"nosos", "one FF D8 and a chain of 64 KiB segments without a start of scan"},
      {"fills", "FF D8 and 62 fill bytes repeated, a start-of-scan marker every 512 KiB"},
      {"tiffruns", "II*\\0 repeated"},
      {"hugestrips", "TIFF headers with strip counts of 2^31-1, repeated"},
      {"farstrip", "one TIFF header with a strip at 0xFFFFFF00, then zeros"},
      {"farstrips", "TIFF headers with a strip at 0xFFFFFF00, repeated"},
      {"jpegzeros", "a JPEG header and start of scan, then zeros (no end marker)"},
      {"pngnested", "a PNG start at every sector, each chunk walk running over all later sectors to one IEND"},
      {"gifnested", "a GIF start at every sector, each block walk running over all later sectors to one trailer"},
      {"isoshared", "an ftyp at every sector, each pointing at one shared moov whose sample table fills half the card"},
      {"tiffforest", "a TIFF header per 4.5 KiB listing 1,023 SubIFDs of 4,096 entries, all in one shared region"},
  };
  return kinds;
}

inline void Repeat(Bytes& b, const Bytes& unit, size_t size) {
  while (b.size() < size) b.insert(b.end(), unit.begin(), unit.end());
  b.resize(size);
}

inline void Be32At(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

inline uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG head per sector; inner chunks step from each head to the next sector's, where the
// outer chunk of the sector before lands too, so that every walk runs to the one IEND.
inline Bytes PngNested(size_t size) {
  const size_t n = std::max<size_t>(1, size / 512);
  Bytes head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
  head.resize(33);
  Be32At(head, 29, Crc32(head.data() + 12, 17));
  Bytes b(n * 512 + 4, 0);
  for (size_t k = 0; k < n; ++k) {
    uint8_t* s = b.data() + k * 512;
    std::memcpy(s, head.data(), 33);
    std::memcpy(s + 37, "abcd", 4);  // a chunk of 0 bytes, to +45
    size_t p = 45;
    b[k * 512 + p + 3] = 15, std::memcpy(s + p + 4, "abcd", 4), p += 27;
    for (int i = 0; i < 36; ++i) std::memcpy(s + p + 4, "abcd", 4), p += 12;
    if (k + 1 < n) b[k * 512 + 507] = 41, std::memcpy(s + 508, "abcd", 4);  // over the next head
    else std::memcpy(s + 508, "IEND", 4);
  }
  const uint8_t iendCrc[4] = {0xAE, 0x42, 0x60, 0x82};
  std::memcpy(b.data() + n * 512, iendCrc, 4);
  return b;
}

// The same with GIF sub-blocks (about 250 a sector).
inline Bytes GifNested(size_t size) {
  const size_t n = std::max<size_t>(1, size / 512);
  Bytes b(n * 512 + 1, 0);
  for (size_t k = 0; k < n; ++k) {
    uint8_t* s = b.data() + k * 512;
    std::memcpy(s, "GIF89a\x01\x00\x01\x00\x00\x00\x00", 13);
    s[13] = 0x21, s[14] = 0xFE, s[15] = 2;  // inner: an extension, its first sub-block of 2
    s[16] = 1;                               // outer: a sub-block of 1
    size_t p = 18;
    s[p] = 2, p += 3;
    for (; p < 511; p += 2) s[p] = 1, s[p + 1] = 0x55;
    s[511] = k + 1 < n ? 16 : 0;  // outer: 16 data bytes over the next head
  }
  b[n * 512] = 0x3B;
  return b;
}

// An ftyp per sector over half the card, each with a free box that jumps to one moov whose
// track has a sample-size table filling the rest, then a size-0 mdat.
inline Bytes IsoShared(size_t size) {
  const size_t n = std::max<size_t>(1, size / 2 / 512);
  const size_t tail = size > n * 512 ? size - n * 512 : 0;
  const uint32_t entries = uint32_t(std::max<size_t>(1, tail > 4096 ? (tail - 4096) / 4 : 1));
  auto box = [](const char* type, const Bytes& payload) {
    Bytes x(8, 0);
    Be32At(x, 0, uint32_t(8 + payload.size()));
    std::memcpy(x.data() + 4, type, 4);
    x.insert(x.end(), payload.begin(), payload.end());
    return x;
  };
  Bytes stsz(12 + 4 * size_t(entries), 0);
  Be32At(stsz, 8, entries);
  Bytes stsc(20, 0);
  Be32At(stsc, 4, 1), Be32At(stsc, 8, 1), Be32At(stsc, 12, entries), Be32At(stsc, 16, 1);
  Bytes stco(12, 0);
  Be32At(stco, 4, 1);
  Bytes stbl = box("stsz", stsz);
  for (const Bytes& x : {box("stsc", stsc), box("stco", stco)}) stbl.insert(stbl.end(), x.begin(), x.end());
  const Bytes moov = box("moov", box("trak", box("mdia", box("minf", box("stbl", stbl)))));
  Bytes b(n * 512, 0);
  for (size_t k = 0; k < n; ++k) {
    uint8_t* s = b.data() + k * 512;
    Be32At(b, k * 512, 16), std::memcpy(s + 4, "ftypisom", 8);
    Be32At(b, k * 512 + 16, uint32_t(n * 512 - (k * 512 + 16))), std::memcpy(s + 20, "free", 4);
  }
  b.insert(b.end(), moov.begin(), moov.end());
  Bytes mdat(8 + 64, 0);
  std::memcpy(mdat.data() + 4, "mdat", 4);
  b.insert(b.end(), mdat.begin(), mdat.end());
  return b;
}

// TIFF headers one per 4.5 KiB, each first IFD listing 1,023 SubIFDs that lie 12 bytes
// apart in one region after them, each of 4,096 entries (no strips: every start is false).
inline Bytes TiffForest(size_t size) {
  constexpr size_t kBlock = 4608;
  const size_t n = std::max<size_t>(1, size > 65536 ? (size - 65536) / kBlock : 1);
  const size_t region = n * kBlock;
  auto le32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  Bytes b(region, 0);
  for (size_t k = 0; k < n; ++k) {
    const size_t base = k * kBlock;
    const uint8_t head[22] = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x4A, 0x01, 4, 0, 0xFF, 0x03, 0, 0, 26, 0, 0, 0};
    std::memcpy(b.data() + base, head, sizeof head);
    for (size_t j = 0; j < 1023; ++j) le32(b, base + 26 + 4 * j, uint32_t(region + 10 + 12 * j - base));
  }
  const uint8_t entry[12] = {0x01, 0x01, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0x10};
  for (size_t i = 0; i < 1023 + 4097 + 8; ++i) b.insert(b.end(), entry, entry + 12);
  return b;
}

// `size` bytes of the named kind (empty for an unknown name).
inline Bytes Card(const std::string& name, size_t size) {
  using namespace imagebuild;
  Bytes b;
  if (name == "ffd8") {
    Repeat(b, {0xFF, 0xD8}, size);
  } else if (name == "ffd8ffe0") {
    Repeat(b, {0xFF, 0xD8, 0xFF, 0xE0}, size);
  } else if (name == "chains") {
    Repeat(b, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04}, size);
  } else if (name == "nosos") {
    b = {0xFF, 0xD8};
    Bytes seg = Segment(0xE1, Bytes(65533, 0x00));
    while (b.size() < size) Append(b, seg);
    b.resize(size);
  } else if (name == "fills") {
    Bytes unit = {0xFF, 0xD8};
    unit.resize(64, 0xFF);
    Repeat(b, unit, size);
    for (size_t p = 1000; p + 1 < size; p += 512 << 10) b[p + 1] = 0xDA;
  } else if (name == "tiffruns") {
    Repeat(b, {0x49, 0x49, 0x2A, 0x00}, size);
  } else if (name == "hugestrips") {
    Bytes unit = TiffHeader(true);
    Append(unit, Ifd(true, {{273, 4, 0x7FFFFFFF, 32}, {279, 4, 0x7FFFFFFF, 32}}));
    unit.resize(48, 0);
    Repeat(b, unit, size);
  } else if (name == "farstrip") {
    b = TiffHeader(true);
    Append(b, Ifd(true, {{273, 4, 1, 0xFFFFFF00u}, {279, 4, 1, 0x100}}));
    b.resize(size, 0);
  } else if (name == "farstrips") {
    Bytes unit = TiffHeader(true);
    Append(unit, Ifd(true, {{273, 4, 1, 0xFFFFFF00u}, {279, 4, 1, 0x100}}));
    unit.resize(64, 0);
    Repeat(b, unit, size);
  } else if (name == "jpegzeros") {
    b = Jpeg(30000, 7, false);
    b.resize(size, 0);
  } else if (name == "pngnested") {
    b = PngNested(size);
  } else if (name == "gifnested") {
    b = GifNested(size);
  } else if (name == "isoshared") {
    b = IsoShared(size);
  } else if (name == "tiffforest") {
    b = TiffForest(size);
  }
  return b;
}

// The images placed after the hostile part, which must come back whole.
inline std::vector<Bytes> Samples() {
  using namespace imagebuild;
  return {Tiff(true, 100, 3000, 3100), Tiff(false, 64, 5000, 5064), JpegWithThumbnail(20000, 3)};
}

// The hostile part, a gap of zeros no marker chain crosses, the samples, then zeros up to
// a multiple of 64 KiB.
inline Bytes CardWithSamples(const std::string& name, size_t size) {
  Bytes b = Card(name, size);
  b.resize(b.size() + (128 << 10), 0);
  for (const Bytes& s : Samples()) {
    imagebuild::Append(b, s);
    b.resize(b.size() + 4096, 0);
  }
  b.resize((b.size() + 65535) / 65536 * 65536, 0);
  return b;
}

}  // namespace hostile
