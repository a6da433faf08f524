// The GIF rule: the header and logical screen descriptor, the global colour table, then
// blocks up to the trailer byte 3B, which ends the file.
//
// Blocks are image descriptors (2C: ten bytes, a local colour table, the LZW code size and
// data sub-blocks) and extensions (21: a label and data sub-blocks); sub-blocks are a
// length byte and that many bytes, up to a zero length. The walk steps over every block by
// its lengths and so never mistakes data bytes 00 3B for the end. A byte that starts no
// block ends the file before it, once one block has been seen. A file without its trailer
// is incomplete; one cut inside its first block before any image is no GIF.
#include <algorithm>

#include "engine/formats/MediaRead.h"
#include "engine/formats/MediaRules.h"

namespace engine::formats {

namespace {

// Where the first block begins after the header and colour table h (13 bytes), or -1.
int64_t FirstBlock(int64_t start, const uint8_t* h) {
  const std::string_view sig(reinterpret_cast<const char*>(h), 6);
  if (sig != GifSignatures[0].Bytes && sig != GifSignatures[1].Bytes) return -1;
  int64_t pos = start + 13;
  if (h[10] & 0x80) pos += int64_t{3} << ((h[10] & 7) + 1);
  return pos;
}

}  // namespace

ByteExtent GifProbe(const ReadAtFn& read, int64_t start) {
  using namespace media;
  ByteExtent e;
  uint8_t h[13];
  if (start < 0 || !ReadExact(read, start, h, 13)) return e;
  const int64_t pos = FirstBlock(start, h);
  uint8_t b[11];
  if (pos < 0 || !ReadExact(read, pos, b, 1)) return e;
  if (b[0] == 0x2C && ReadExact(read, pos, b, 11) && (b[10] < 1 || b[10] > 11)) return e;
  if (b[0] != 0x2C && b[0] != 0x21 && b[0] != 0x3B) return e;
  e.Kind = "GIF";
  e.Ext = "gif";
  e.End = pos + 1;
  return e;
}

ByteExtent GifExtent(const ReadAtFn& read, int64_t start) {
  using namespace media;
  ByteExtent e;
  uint8_t h[13];
  if (start < 0 || !ReadExact(read, start, h, 13)) return e;
  int64_t pos = FirstBlock(start, h);
  if (pos < 0) return e;
  e.Kind = "GIF";
  e.Ext = "gif";
  if (!Holds(read, pos + 1)) return ByteExtent{};  // not even one block

  ByteCursor c(read);
  int64_t whole = 0;  // blocks seen whole
  bool image = false;  // an image descriptor was seen
  int64_t budget = GifMaxBlocks;
  e.Incomplete = true;
  // Steps over data sub-blocks from pos; false when the source ends inside them.
  auto subBlocks = [&](int64_t& p) {
    while (budget-- > 0) {
      const int n = c.At(p);
      if (n < 0) return false;
      p += 1 + n;
      if (n == 0) return true;
    }
    return true;  // bound reached: the caller ends the file here
  };
  // Cut by the end of the source inside the block at `block`.
  auto cut = [&](int64_t block) {
    if (whole == 0 && !image) return ByteExtent{};
    e.End = SourceEnd(read, block);
    return e;
  };
  while (budget-- > 0) {
    const int64_t block = pos;
    const int b = c.At(pos);
    if (b < 0) return cut(block);
    if (b == 0x3B) {
      e.End = pos + 1;
      e.Incomplete = false;
      return e;
    }
    if (b == 0x2C) {
      image = true;
      const int packed = c.At(pos + 9);
      if (packed < 0) return cut(block);
      pos += 10;
      if (packed & 0x80) pos += int64_t{3} << ((packed & 7) + 1);
      const int lzw = c.At(pos);
      if (lzw < 0) return cut(block);
      if (lzw < 1 || lzw > 11) {
        pos = block;
        break;
      }
      ++pos;
    } else if (b == 0x21) {
      pos += 2;
    } else {
      break;
    }
    if (!subBlocks(pos)) return cut(block);
    ++whole;
  }
  if (whole == 0) return ByteExtent{};
  e.End = std::min(pos, SourceEnd(read, start));
  return e;
}

}  // namespace engine::formats
