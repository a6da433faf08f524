// The Canon CRW rule: the 26-byte header (byte order "II", its length, "HEAPCCDR"), then
// the root heap of the CIFF format to the end of the file. A heap keeps the offset of its
// table of records in its last four bytes, so the file's end is where those four bytes
// point back at a table that ends right before them and whose records' data lie in the
// heap before it: the walk looks for that end from the header on, up to its bound. Items:
// the records' data (the JPEG preview) at sector starts, in the root heap and the heaps in
// it.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/formats/CameraRules.h"
#include "engine/formats/MediaRead.h"
#include "engine/formats/Registry.h"

namespace engine::formats {
namespace {

using namespace media;

constexpr int64_t HeaderSize = 26;
constexpr int64_t Entry = 10;

bool IsHeap(uint16_t tag) { return ((tag >> 8) & 0x38) == 0x28 || ((tag >> 8) & 0x38) == 0x30; }
bool InHeap(uint16_t tag) { return (tag & 0xC000) == 0; }

// The table of a heap [from, end) whose last four bytes point at it: its record count, or
// 0 when they point at no table that ends before them with records inside the heap.
int TableAt(const ReadAtFn& read, int64_t from, int64_t end, uint32_t offset, uint8_t* table) {
  const int64_t at = from + offset;
  const int64_t bytes = end - 4 - at - 2;
  if (offset >= uint64_t(end - from) || bytes < Entry || bytes % Entry || bytes / Entry > CrwMaxEntries) return 0;
  const int count = int(bytes / Entry);
  if (!ReadExact(read, at, table, 2 + bytes) || Le16(table) != count) return 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* r = table + 2 + Entry * i;
    if (InHeap(Le16(r)) && int64_t(Le32(r + 6)) + Le32(r + 2) > int64_t(offset)) return 0;
  }
  return count;
}

// The records of the table (count of them) whose data begin at sector starts, and those
// of the heaps among them, depth levels down.
void AddItems(const ReadAtFn& read, int64_t from, const uint8_t* table, int count, int depth, ByteExtent& e) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* r = table + 2 + Entry * i;
    const uint16_t tag = Le16(r);
    if (!InHeap(tag)) continue;
    const int64_t at = from + Le32(r + 6), size = Le32(r + 2);
    if (at % SectorSize == 0 && size > 0) e.Items.push_back(at);
    uint8_t p[4];
    if (!IsHeap(tag) || depth == 0 || size < 4 || !ReadExact(read, at + size - 4, p, 4)) continue;
    auto sub = std::make_unique<uint8_t[]>(2 + Entry * CrwMaxEntries);
    if (const int n = TableAt(read, at, at + size, Le32(p), sub.get())) AddItems(read, at, sub.get(), n, depth - 1, e);
  }
}

}  // namespace

ByteExtent CrwExtent(const ReadAtFn& read, int64_t start) {
  ByteExtent e;
  uint8_t h[HeaderSize];
  if (start < 0 || !ReadExact(read, start, h, HeaderSize) ||
      std::memcmp(h, CrwSignatures[0].Bytes.data(), CrwSignatures[0].Bytes.size()) != 0)
    return e;
  e.Kind = "CRW";
  e.Ext = "crw";
  const int64_t heap = start + HeaderSize;
  // Each end E after the smallest table: the four bytes before it, read a piece at a time.
  constexpr int64_t Piece = 65536;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[Piece + 4]);
  std::unique_ptr<uint8_t[]> table(new uint8_t[2 + Entry * CrwMaxEntries]);
  const int64_t limit = SatAdd(start, CrwMaxSize);
  for (int64_t base = heap + 2 + Entry; base < limit; base += Piece) {
    const int64_t got = read(base, buf.get(), std::min(Piece + 4, limit - base));
    for (int64_t k = 4; k <= got; ++k) {
      const int64_t end = base + k;
      const uint32_t offset = Le32(buf.get() + k - 4);
      // The cheap test first: a table of at most CrwMaxEntries records right before the end.
      const int64_t bytes = end - 4 - (heap + int64_t(offset)) - 2;
      if (bytes < Entry || bytes > Entry * CrwMaxEntries || bytes % Entry) continue;
      if (const int count = TableAt(read, heap, end, offset, table.get())) {
        e.End = end;
        AddItems(read, heap, table.get(), count, 1, e);
        return e;
      }
    }
    if (got < Piece + 4) {
      // The source ends before any table: the file is kept to it, as short.
      e.End = got > 0 ? base + got : SourceEnd(read, start);
      e.Incomplete = true;
      return e;
    }
  }
  e.End = limit;  // the walk's bound
  e.Incomplete = true;
  return e;
}

}  // namespace engine::formats
