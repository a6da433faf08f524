// The PNG rule (APNG included): the 8-byte signature, an IHDR chunk of 13 bytes whose CRC
// holds, then chunks one after another up to IEND; the file ends after IEND's CRC.
//
// A chunk is a 31-bit big-endian length, a type of four ASCII letters, the data and a
// 32-bit CRC. IHDR's CRC proves the start; every other chunk's CRC says whether it is
// whole. A run that is no chunk ends the file before it; an acTL chunk makes the kind APNG.
// A file that does not reach IEND is incomplete, one that does past a chunk whose CRC fails
// is damaged in itself; one
// whose first chunks after IHDR (all of them, or the first four) fail their CRCs is no PNG.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "engine/formats/MediaRead.h"
#include "engine/formats/MediaRules.h"

namespace engine::formats {
namespace {

using namespace media;

// Chunks after the IHDR that must not all fail their CRCs.
constexpr int64_t kProofChunks = 4;

const uint32_t* CrcTable() {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[i] = c;
    }
    return t;
  }();
  return table.data();
}

uint32_t CrcUpdate(uint32_t c, const uint8_t* p, int64_t n) {
  const uint32_t* t = CrcTable();
  for (int64_t i = 0; i < n; ++i) c = t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c;
}

uint32_t Crc32(const uint8_t* p, int n) { return ~CrcUpdate(0xFFFFFFFFu, p, n); }

// The source through a window of Size bytes, so that a walk of small chunks costs one read
// call per window rather than a few per chunk.
class Window {
 public:
  static constexpr int64_t Size = 65536;
  explicit Window(const ReadAtFn& read) : read_(read), buf_(new uint8_t[Size]) {}
  // The n (at most Size) bytes at pos, or null when the source ends before them.
  const uint8_t* At(int64_t pos, int64_t n) {
    if (pos < base_ || pos + n > base_ + len_) {
      base_ = pos;
      len_ = std::max<int64_t>(0, read_(pos, buf_.get(), Size));
      if (n > len_) return nullptr;
    }
    return buf_.get() + (pos - base_);
  }

 private:
  const ReadAtFn& read_;
  std::unique_ptr<uint8_t[]> buf_;
  int64_t base_ = 0, len_ = 0;
};

// Whether the chunk at pos (its type and data, len bytes of data, then the CRC) is whole.
bool CrcHolds(Window& w, int64_t pos, uint32_t len) {
  uint32_t c = 0xFFFFFFFFu;
  int64_t at = pos + 4;
  const int64_t end = pos + 8 + int64_t{len};
  while (at < end) {
    const int64_t n = std::min<int64_t>(Window::Size, end - at);
    const uint8_t* p = w.At(at, n);
    if (!p) return false;
    c = CrcUpdate(c, p, n);
    at += n;
  }
  const uint8_t* crc = w.At(end, 4);
  return crc && ~c == Be32(crc);
}

// The signature and an IHDR whose CRC holds, in the first 33 bytes h.
bool PngHeadHolds(const uint8_t* h) {
  const std::string_view sig = PngSignatures[0].Bytes;
  for (size_t i = 0; i < sig.size(); ++i)
    if (h[i] != uint8_t(sig[i])) return false;
  if (Be32(h + 8) != 13 || std::string_view(reinterpret_cast<const char*>(h + 12), 4) != "IHDR") return false;
  return Crc32(h + 12, 17) == Be32(h + 29);
}

bool Letters(const uint8_t* t) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = t[i] & 0xDF;  // the case bit carries the chunk's properties
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

}  // namespace

ByteExtent PngProbe(const ReadAtFn& read, int64_t start) {
  ByteExtent e;
  uint8_t h[33];
  if (start < 0 || !ReadExact(read, start, h, 33) || !PngHeadHolds(h)) return e;
  e.Kind = "PNG";
  e.Ext = "png";
  e.End = start + 33;
  return e;
}

ByteExtent PngExtent(const ReadAtFn& read, int64_t start) {
  ByteExtent e;
  uint8_t h[33];
  if (start < 0 || !ReadExact(read, start, h, 33) || !PngHeadHolds(h)) return e;
  e.Kind = "PNG";
  e.Ext = "png";
  int64_t pos = start + 33;
  int64_t whole = 0, good = 0;  // whole chunks after IHDR, and those whose CRC holds
  int64_t firstBad = -1;        // the first chunk whose CRC fails
  bool ended = false;
  Window w(read);
  for (int64_t k = 0;; ++k) {
    if (k == PngMaxChunks) {
      e.End = pos;  // the walk's bound: what it has seen is kept
      break;
    }
    uint8_t ch[8];
    const uint8_t* head = w.At(pos, 8);
    if (!head) {
      const int64_t n = read(pos, ch, 8);
      e.End = pos + (n > 0 ? n : 0);  // the end of the source
      break;
    }
    std::memcpy(ch, head, 8);  // the window may move on below
    const uint32_t len = Be32(ch);
    if (len > 0x7FFFFFFFu || !Letters(ch + 4)) {
      e.End = pos;
      break;
    }
    const std::string_view type(reinterpret_cast<const char*>(ch + 4), 4);
    if (type == "acTL") e.Kind = "APNG";
    const int64_t end = pos + 12 + len;
    if (!w.At(end - 1, 1)) {
      e.End = SourceEnd(read, pos);
      break;
    }
    ++whole;
    if (CrcHolds(w, pos, len)) ++good;
    else if (firstBad < 0) firstBad = pos;
    // The first chunks after the IHDR all failing their CRCs show it is no PNG's.
    if (good == 0 && whole == kProofChunks) return ByteExtent{};
    pos = end;
    if (type == "IEND") {
      e.End = pos;
      ended = true;
      break;
    }
  }
  if (whole > 0 && good == 0) return ByteExtent{};
  // Chunks that go on to IEND past one whose CRC fails are the file's own: damaged in
  // itself, not cut.
  e.Incomplete = !ended;
  if (ended && good < whole) e.DamagedAt = firstBad;
  return e;
}

}  // namespace engine::formats
