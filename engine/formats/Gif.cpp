// The GIF rule: the header and logical screen descriptor, the global colour table, then
// blocks up to the trailer byte 3B, which ends the file.
//
// Blocks are image descriptors (2C: ten bytes, a local colour table, the LZW code size and
// data sub-blocks) and extensions (21: a label and data sub-blocks); sub-blocks are a
// length byte and that many bytes, up to a zero length. The walk steps over every block by
// its lengths and so never mistakes data bytes 00 3B for the end. A byte that starts no
// block ends the file before it, once one block has been seen.
#include "engine/formats/MediaRead.h"
#include "engine/formats/MediaRules.h"

namespace engine::formats {

ByteExtent GifExtent(const ReadAtFn& read, int64_t start) {
  using namespace media;
  ByteExtent e;
  uint8_t h[13];
  if (start < 0 || !ReadExact(read, start, h, 13)) return e;
  const std::string_view sig(reinterpret_cast<const char*>(h), 6);
  if (sig != GifSignatures[0].Bytes && sig != GifSignatures[1].Bytes) return e;
  e.Kind = "GIF";
  e.Ext = "gif";
  int64_t pos = start + 13;
  if (h[10] & 0x80) pos += int64_t{3} << ((h[10] & 7) + 1);
  if (!Holds(read, pos + 1)) return ByteExtent{};  // not even one block

  ByteCursor c(read);
  bool seen = false;
  int64_t budget = GifMaxBlocks;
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
  while (budget-- > 0) {
    const int64_t block = pos;
    const int b = c.At(pos);
    if (b < 0) {
      e.End = SourceEnd(read, block);
      return e;
    }
    if (b == 0x3B) {
      e.End = pos + 1;
      return e;
    }
    if (b == 0x2C) {
      const int packed = c.At(pos + 9);
      if (packed < 0) {
        e.End = SourceEnd(read, block);
        return e;
      }
      pos += 10;
      if (packed & 0x80) pos += int64_t{3} << ((packed & 7) + 1);
      const int lzw = c.At(pos);
      if (lzw < 0) {
        e.End = SourceEnd(read, block);
        return e;
      }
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
    if (!subBlocks(pos)) {
      e.End = SourceEnd(read, block);
      return e;
    }
    seen = true;
  }
  if (!seen) return ByteExtent{};
  e.End = std::min(pos, SourceEnd(read, start));
  return e;
}

}  // namespace engine::formats
