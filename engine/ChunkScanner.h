// Internal pieces shared by the search buffer and its walk over JPEG headers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "engine/SearchBuffer.h"

namespace engine {

// The scanning machinery behind the operations: a chunked walk over the window's bytes
// that ends each chunk at a progress position, so the progress event, the stop test and
// message processing happen where the byte-by-byte loop would see them.
class ChunkScanner {
 public:
  static constexpr int64_t kMaxRun = 65536;  // longest run of bytes between two pumps
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  explicit ChunkScanner(SearchBuffer& s) : s_(s) {}

  bool IsEvent(int64_t pos) const {
    if (!s_.OnRead || s_.OnReadSize == 0) return false;
    const int64_t step = Step();
    return (step & (step - 1)) == 0 ? (pos & (step - 1)) == 0 : pos % step == 0;
  }
  // The first position after pos that fires the progress event (positions are never
  // negative here).
  int64_t NextEvent(int64_t pos) const {
    if (!s_.OnRead || s_.OnReadSize == 0) return kNever;
    const int64_t step = Step();
    // A power of two, as the usual 1,024, without a division.
    if ((step & (step - 1)) == 0) return (pos | (step - 1)) + 1;
    return (pos / step + 1) * step;
  }
  int64_t Step() const { return s_.OnReadSize < 0 ? -int64_t{s_.OnReadSize} : int64_t{s_.OnReadSize}; }

  // Makes the chunk that starts at pos available: the reader call (if any) as GetByte
  // would make it, then the progress event for pos. Returns the chunk's length (0 at the
  // end of the source) and its bytes in data. A handler may have touched the window, so
  // the span is fetched again after the event.
  int64_t Begin(int64_t pos, int64_t limit, const uint8_t*& data) {
    int64_t avail = s_.FetchSpan(pos, data);
    if (avail == 0) return 0;
    if (IsEvent(pos)) {
      s_.OnRead(&s_, pos);
      avail = s_.FetchSpan(pos, data);
      if (avail == 0) return 0;
    }
    int64_t end = std::min({limit, NextEvent(pos), pos + std::min(avail, kMaxRun)});
    if (end <= pos) end = pos + 1;
    return end - pos;
  }

  // The byte at pos without a progress event (as a walk looks at it); -1 outside the
  // source.
  int Peek(int64_t pos) {
    const uint8_t* d = nullptr;
    ++s_.Counters.BytesExamined;
    return s_.FetchSpan(pos, d) > 0 ? *d : -1;
  }

  // As Peek, for the walks: a byte in a kept window is read where it is.
  int Look(int64_t pos) {
    const uint8_t* d = nullptr;
    ++s_.Counters.BytesExamined;
    return s_.LookSpan(pos, d) > 0 ? *d : -1;
  }
  // Bytes a walk looked at in a span.
  void Count(int64_t n) { s_.Counters.BytesExamined += n; }
  // The bytes from pos on that lie together (at least 1), or 0 outside the source.
  int64_t LookSpan(int64_t pos, const uint8_t*& data) { return s_.LookSpan(pos, data); }

  static void Put(platform::ByteStream* dest, const uint8_t* p, int64_t n) {
    if (dest && n > 0) dest->WriteBuffer(p, n);
  }

 private:
  SearchBuffer& s_;
};

}  // namespace engine

namespace engine {

// What walks learnt of JPEG marker chains: for a position where a segment was looked for,
// where its chain ends (the end of a start-of-scan segment, or a break) or how far it is
// known to go on. Every walk through a position follows the same chain from there, so a
// later walk that lands on it jumps to what is known; a card full of chains is walked
// about once. Positions are held in a table of RingSize slots by position, each slot with the
// rest of its position's number: a later position takes its slot over.
class JpegChainMemo {
 public:
  enum Kind : uint32_t { kNone = 0, kGoesOn = 1, kScan = 2, kBreak = 3, kBreakAtEnd = 4 };
  static constexpr int kRingBits = 20;
  static constexpr int64_t RingSize = int64_t{1} << kRingBits;
  static constexpr uint32_t kFarBits = 29;

  struct Entry {
    Kind kind = kNone;
    int64_t far = 0;  // kGoesOn: a later position on the chain; kScan: the header's end
  };

  Entry Get(int64_t pos) const {
    if (!ring_ || pos < 0) return {};
    const size_t slot = static_cast<size_t>(pos & (RingSize - 1));
    if (!(written_[slot / kChunkSlots / 64] >> (slot / kChunkSlots % 64) & 1)) return {};
    const uint64_t v = ring_.get()[slot];
    if (v >> 32 != Tag(pos)) return {};
    const uint32_t e = static_cast<uint32_t>(v);
    return {static_cast<Kind>(e >> kFarBits), pos + (e & ((1u << kFarBits) - 1))};
  }
  void Set(int64_t pos, Kind kind, int64_t far);
  void Clear() {
    ring_.reset();
    std::fill(std::begin(written_), std::end(written_), 0);
    sosFrom_ = sosTo_ = 0;
    sosAt_ = -1;
  }

  // False when no FF DA pair (a start-of-scan marker) begins in [a, b) and the source holds
  // every byte a walk bounded by b may look at (up to b + 2): no chain from a can reach a
  // start of scan then, nor the end of the source. True when there may be one.
  bool MayHoldScanMarker(ChunkScanner& sc, int64_t a, int64_t b);
  static constexpr int64_t ScanAhead = 32768;  // how far past b it may read
  // The stretch where no pair begins before its last byte, every byte up to its end
  // looked at: the answer false of MayHoldScanMarker is known without reading there.
  int64_t NoScanFrom() const { return sosFrom_; }
  int64_t NoScanTo() const { return sosAt_ >= 0 ? sosAt_ + 1 : sosTo_; }

  std::vector<int64_t> visited;  // the positions of the walk under way

 private:
  // Allocated zeroed by the system and written only where a walk went, so that a card with
  // few false starts keeps few of its pages.
  struct Free {
    void operator()(uint64_t* p) const { std::free(p); }
  };
  // The position's number above the slot's (a zeroed slot holds kNone for any position).
  static uint32_t Tag(int64_t pos) { return static_cast<uint32_t>(static_cast<uint64_t>(pos) >> kRingBits); }
  std::unique_ptr<uint64_t, Free> ring_;
  // The stretches of 4 KiB of the table written to: one never written is not read either.
  // A page whose first touch is a read maps the shared zero page, and the write after it
  // then makes every processor that runs one of the program's threads (the photo checks)
  // drop its address translations, while the scan waits for them all.
  static constexpr size_t kChunkSlots = 4096 / sizeof(uint64_t);
  uint64_t written_[RingSize / kChunkSlots / 64] = {};
  // No FF DA pair begins in [sosFrom_, sosTo_), except at sosAt_ (then sosTo_ - 1) when it
  // is not -1; every byte up to sosTo_ was read.
  int64_t sosFrom_ = 0, sosTo_ = 0, sosAt_ = -1;
};

}  // namespace engine
