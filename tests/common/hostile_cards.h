// Cards made to cost a carver as much as possible: patterns that start an image at every
// few bytes, marker chains that lead nowhere, TIFF headers claiming huge or far strips.
// Shared by the hostile-card tests and bench/hostile.sh.
#pragma once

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
  };
  return kinds;
}

inline void Repeat(Bytes& b, const Bytes& unit, size_t size) {
  while (b.size() < size) b.insert(b.end(), unit.begin(), unit.end());
  b.resize(size);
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
