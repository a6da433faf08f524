// Small reading helpers that the media rules share: numbers from bytes, the end of the
// source, and a buffered cursor for walks that go a byte or a field at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/formats/Rule.h"

namespace engine::formats::media {

inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t Be64(const uint8_t* p) { return (uint64_t{Be32(p)} << 32) | Be32(p + 4); }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Reads exactly n bytes at pos; false when the source ends before them.
inline bool ReadExact(const ReadAtFn& read, int64_t pos, uint8_t* out, int64_t n) {
  return pos >= 0 && read(pos, out, n) == n;
}

// Whether the source holds the byte before end, that is, a file ending at end fits.
inline bool Holds(const ReadAtFn& read, int64_t end) {
  uint8_t b;
  return end <= 0 || read(end - 1, &b, 1) == 1;
}

// The end of the source, found from a position known to lie inside it (or at its end) by
// doubling steps and then halving: at most about 2 x 63 one-byte reads.
inline int64_t SourceEnd(const ReadAtFn& read, int64_t inside) {
  if (inside < 0) inside = 0;
  int64_t lo = inside;  // lo is held (or is the start), hi is not
  int64_t step = 1, hi = -1;
  while (step > 0 && step < (int64_t{1} << 62)) {
    if (lo > INT64_MAX - step) break;
    const int64_t probe = lo + step;
    if (!Holds(read, probe)) {
      hi = probe;
      break;
    }
    lo = probe;
    step *= 2;
  }
  if (hi < 0) return lo;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (Holds(read, mid)) lo = mid;
    else hi = mid;
  }
  return lo;
}

// An end that a structure claims, cut to the source: a claim past the source's end gives
// the source's end.
inline int64_t Bounded(const ReadAtFn& read, int64_t from, int64_t claimed) {
  if (Holds(read, claimed)) return claimed;
  return SourceEnd(read, from);
}

// a + b saturated at the largest int64_t (both non-negative).
inline int64_t SatAdd(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

// Reads a source forward through a small buffer, so that walks a byte or a field at a time
// cost one read call per buffer.
class ByteCursor {
 public:
  static constexpr int64_t Size = 4096;
  explicit ByteCursor(const ReadAtFn& read) : read_(read) {}

  // The byte at pos, or -1 past the end of the source.
  int At(int64_t pos) {
    if (!Have(pos, 1)) return -1;
    return buf_[pos - base_];
  }
  // n (at most 16) bytes at pos into out; false past the end of the source.
  bool Get(int64_t pos, uint8_t* out, int64_t n) {
    if (n > 16 || !Have(pos, n)) return false;
    std::memcpy(out, buf_ + (pos - base_), static_cast<size_t>(n));
    return true;
  }
  bool U32(int64_t pos, uint32_t& v) {
    uint8_t b[4];
    if (!Get(pos, b, 4)) return false;
    v = Be32(b);
    return true;
  }
  bool U64(int64_t pos, uint64_t& v) {
    uint8_t b[8];
    if (!Get(pos, b, 8)) return false;
    v = Be64(b);
    return true;
  }

 private:
  bool Have(int64_t pos, int64_t n) {
    if (pos < 0) return false;
    if (pos >= base_ && pos + n <= base_ + len_) return true;
    base_ = pos;
    len_ = read_(pos, buf_, Size);
    if (len_ < 0) len_ = 0;
    return n <= len_;
  }

  const ReadAtFn& read_;
  uint8_t buf_[Size];
  int64_t base_ = -1;
  int64_t len_ = 0;
};

}  // namespace engine::formats::media
