// Minolta MRW files at the structure level (the blocks PRD, TTW with a TIFF, WBG, PAD, then
// the raw data), for tests and the test card.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrwbuild {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline Bytes Block(const char* name, const Bytes& data) {
  Bytes b = {0, uint8_t(name[0]), uint8_t(name[1]), uint8_t(name[2])};
  Put32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// An MRW of width x height pixels, packed at 12 bits or padded to 16, with tiff in its TTW
// block.
inline Bytes Mrw(uint16_t width, uint16_t height, bool packed, const Bytes& tiff, uint32_t seed) {
  Bytes prd(8, '0');
  Put16(prd, height), Put16(prd, width), Put16(prd, height), Put16(prd, width);
  prd.push_back(12), prd.push_back(12), prd.push_back(packed ? 0x59 : 0x52);
  prd.resize(24, 0);
  Bytes blocks = Block("PRD", prd);
  const Bytes ttw = Block("TTW", tiff), wbg = Block("WBG", Bytes(12, 1));
  blocks.insert(blocks.end(), ttw.begin(), ttw.end());
  blocks.insert(blocks.end(), wbg.begin(), wbg.end());
  const Bytes pad = Block("PAD", Bytes((16 - (8 + blocks.size() + 8) % 16) % 16, 0));
  blocks.insert(blocks.end(), pad.begin(), pad.end());
  Bytes file = {0, 'M', 'R', 'M'};
  Put32(file, uint32_t(blocks.size()));
  file.insert(file.end(), blocks.begin(), blocks.end());
  const size_t raw = size_t(width) * height * (packed ? 12 : 16) / 8;
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < raw; ++i) file.push_back(uint8_t((x = x * 1664525u + 1013904223u) >> 24));
  return file;
}

}  // namespace mrwbuild
