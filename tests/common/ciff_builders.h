// Canon CRW files at the structure level (the CIFF heap: records' data, then their table,
// then the table's offset in the heap's last four bytes), for tests and the test card.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ciffbuild {

using Bytes = std::vector<uint8_t>;

struct Record {
  uint16_t tag;  // storage and type bits as CIFF has them (0x2000 data, 0x3000/0x2800 a heap)
  Bytes data;
  size_t align = 2;  // the data begins at a multiple of this from `base` (a sector start)
};

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A heap that begins base bytes after the file's start: the records' data, the table of
// (tag, size, offset) entries, the table's offset.
inline Bytes Heap(const std::vector<Record>& records, size_t base) {
  Bytes heap, table;
  Put16(table, uint32_t(records.size()));
  for (const Record& r : records) {
    while ((base + heap.size()) % r.align) heap.push_back(0);
    Put16(table, r.tag);
    Put32(table, uint32_t(r.data.size()));
    Put32(table, uint32_t(heap.size()));
    heap.insert(heap.end(), r.data.begin(), r.data.end());
    if (heap.size() % 2) heap.push_back(0);
  }
  const uint32_t at = uint32_t(heap.size());
  heap.insert(heap.end(), table.begin(), table.end());
  Put32(heap, at);
  return heap;
}

// A CRW: the 26-byte header, then a root heap with the raw data, the JPEG at a sector start
// of the file, and a heap of camera settings.
inline Bytes Crw(const Bytes& jpeg, size_t rawBytes, uint32_t seed) {
  Bytes file = {'I', 'I', 0x1A, 0, 0, 0};
  const std::string magic = "HEAPCCDR";
  file.insert(file.end(), magic.begin(), magic.end());
  Put16(file, 2), Put16(file, 1);  // version 1.2
  file.resize(26, 0);
  Bytes raw(rawBytes);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : raw) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
  Bytes model = {'C', 'a', 'n', 'o', 'n', 0, 'E', 'O', 'S', ' ', 'D', '6', '0', 0};
  Bytes info(28, 1);
  const Bytes settings = Heap({{0x080A, model}, {0x1810, info}}, 0);
  const Bytes root = Heap({{0x2005, raw}, {0x2007, jpeg, 512}, {0x300A, settings}}, 26);
  file.insert(file.end(), root.begin(), root.end());
  return file;
}

}  // namespace ciffbuild
