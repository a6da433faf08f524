// The JPEG header walk over the search buffer, by the rules of formats/Jpeg.cpp, with the
// memo of marker chains that lets a card full of chains be walked about once.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ChunkScanner.h"
#include "engine/SearchBuffer.h"
#include "engine/formats/Formats.h"
#include "platform/Messages.h"

namespace engine {

void JpegChainMemo::Set(int64_t pos, Kind kind, int64_t far) {
  const int64_t delta = far - pos;
  if (pos < 0 || delta < 0 || delta >= (int64_t{1} << kFarBits)) return;
  if (!ring_) {
    ring_.reset(static_cast<uint64_t*>(std::calloc(static_cast<size_t>(RingSize), sizeof(uint64_t))));
    if (!ring_) return;  // no memory for it: walks go on without
  }
  const size_t slot = static_cast<size_t>(pos & (RingSize - 1));
  written_[slot / kChunkSlots / 64] |= uint64_t{1} << (slot / kChunkSlots % 64);
  ring_.get()[slot] = uint64_t{Tag(pos)} << 32 | uint32_t{kind} << kFarBits | static_cast<uint32_t>(delta);
}

bool JpegChainMemo::MayHoldScanMarker(ChunkScanner& sc, int64_t a, int64_t b) {
  // The stretch looked at grows ahead of the walks in steps, so that starts a few bytes
  // apart cost a comparison each.
  constexpr int64_t kAhead = ScanAhead / 2;
  if (a < sosFrom_ || a > sosTo_ || (sosAt_ >= 0 && sosAt_ < a)) {
    sosFrom_ = sosTo_ = a;
    sosAt_ = -1;
  }
  if (sosAt_ >= 0) return sosAt_ < b;
  if (b + 3 <= sosTo_) return false;
  // Pairs beginning at sosTo_ on: a DA at q with FF at q - 1.
  const int64_t want = b + 3 + kAhead;
  int64_t q = sosTo_ + 1;
  int prev = sc.Look(sosTo_);
  if (prev < 0) return true;
  while (q < want) {
    const uint8_t* d = nullptr;
    const int64_t n = std::min(sc.LookSpan(q, d), want - q);
    sc.Count(std::max<int64_t>(n, 0));
    if (n <= 0) {
      sosTo_ = q - 1;  // the source ends here: what lies beyond cannot be told
      return true;
    }
    if (prev == 0xFF && d[0] == formats::JpegStartOfScan) {
      sosAt_ = q - 1;
      sosTo_ = q;
      return sosAt_ < b;
    }
    for (const uint8_t* x = d + 1;
         (x = static_cast<const uint8_t*>(std::memchr(x, formats::JpegStartOfScan, static_cast<size_t>(d + n - x))));
         ++x) {
      if (x[-1] == 0xFF) {
        sosAt_ = q + (x - d) - 1;
        sosTo_ = sosAt_ + 1;
        return sosAt_ < b;
      }
    }
    prev = d[n - 1];
    q += n;
  }
  sosTo_ = want - 1;
  return false;
}

// One walk over the chain that begins at a position.
class JpegWalk {
 public:
  using Memo = JpegChainMemo;

  JpegWalk(SearchBuffer& s, int64_t from) : s_(s), sc_(s), from_(from), limit_(from + formats::JpegMaxHeader) {
    if (s.StableSource()) {
      if (!s.jpegMemo_) s.jpegMemo_ = std::make_unique<Memo>();
      memo_ = s.jpegMemo_.get();
    }
  }

  // The end of the start-of-scan segment, or -1 (EndOfData then tells whether the end of
  // the source broke the chain).
  int64_t Run() {
    // A card of false starts seldom holds a start-of-scan marker within reach (and where it
    // holds none, every byte the walk would look at lies in the source).
    if (memo_ && s_.KeptBytes() >= formats::JpegMaxHeader + Memo::ScanAhead) {
      const bool may = memo_->MayHoldScanMarker(sc_, from_, limit_);
      s_.noScanFrom_ = memo_->NoScanFrom();
      s_.noScanTo_ = memo_->NoScanTo();
      if (!may) return Fail(false);
    }
    bool atEnd = false;
    if (!FirstMarkerOk(atEnd)) return Fail(atEnd);
    Memo::Entry last = Chain();
    if (last.kind == Memo::kScan && last.far - from_ <= formats::JpegMaxHeader) return last.far;
    return Fail(last.kind == Memo::kBreakAtEnd);
  }

 private:
  int64_t Fail(bool atEnd) {
    s_.EndOfData = atEnd;
    return -1;
  }

  // Skips fill bytes after the FF at pos; returns the position of the FF right before the
  // marker (or -1 past the bound) and the marker byte in m (-1 past the end of the source).
  int64_t SkipFill(int64_t pos, int& m) {
    // A span at a time: a run of fill bytes can be long.
    for (;;) {
      const uint8_t* d = nullptr;
      const int64_t n = sc_.LookSpan(pos + 1, d);
      if (n <= 0) {
        sc_.Count(1);
        m = -1;
        return pos;
      }
      // Fill bytes eight at a time while all eight lie before the bound, then one by one.
      const int64_t room = std::min(n, limit_ - pos - 1);
      int64_t k = 0;
      for (uint64_t v; k + 8 <= room && (std::memcpy(&v, d + k, 8), v == ~uint64_t{0});) k += 8;
      for (; k < n; ++k) {
        if (d[k] != formats::JpegFill) {
          sc_.Count(k + 1);
          m = d[k];
          return pos + k;
        }
        if (pos + 1 + k >= limit_) {
          sc_.Count(k + 1);
          return -1;
        }
      }
      sc_.Count(n);
      pos += n;
    }
  }

  bool FirstMarkerOk(bool& atEnd) {
    const int b0 = sc_.Look(from_);
    atEnd = b0 < 0;
    if (b0 != 0xFF) return false;
    int m = 0;
    if (SkipFill(from_, m) < 0) return false;
    atEnd = m < 0;
    return formats::JpegFirstMarker(m);
  }

  // The segment at pos, looked at for the first time.
  Memo::Entry Step(int64_t pos) {
    const uint8_t* d = nullptr;
    if (sc_.LookSpan(pos, d) >= 4 && d[1] != formats::JpegFill) {
      // The usual case, the four bytes together.
      s_.Counters.BytesExamined += 4;
      if (d[0] != 0xFF || d[1] == 0) return {Memo::kBreak, 0};
      const int64_t len = d[2] * 256 + d[3];
      if (len < 2) return {Memo::kBreak, 0};
      return {d[1] == formats::JpegStartOfScan ? Memo::kScan : Memo::kGoesOn, pos + 2 + len};
    }
    const int b0 = sc_.Look(pos);
    if (b0 < 0) return {Memo::kBreakAtEnd, 0};
    if (b0 != 0xFF) return {Memo::kBreak, 0};
    int m = 0;
    const int64_t y = SkipFill(pos, m);
    if (y < 0) return {Memo::kGoesOn, limit_};  // fill bytes beyond the bound
    if (m < 0) return {Memo::kBreakAtEnd, 0};
    if (m == 0) return {Memo::kBreak, 0};
    const int l1 = sc_.Look(y + 2);
    const int l2 = l1 < 0 ? -1 : sc_.Look(y + 3);
    const int64_t len = std::max(l1, 0) * 256 + std::max(l2, 0);
    if (len < 2) return {l2 < 0 ? Memo::kBreakAtEnd : Memo::kBreak, 0};
    if (m == formats::JpegStartOfScan) return {Memo::kScan, y + 2 + len};
    if (l2 < 0) return {Memo::kBreakAtEnd, 0};
    return {Memo::kGoesOn, y + 2 + len};
  }

  // Follows the chain from the start until its end or the bound, with what earlier walks
  // learnt, and leaves what this one learnt for later walks.
  Memo::Entry Chain() {
    if (memo_) memo_->visited.clear();
    int64_t pos = from_;
    Memo::Entry end;
    int64_t endAt = -1;  // where the chain ends, when this walk found it
    int steps = 0;
    for (;;) {
      if (pos >= limit_) {
        end = {Memo::kGoesOn, pos};
        break;
      }
      Memo::Entry e = memo_ ? memo_->Get(pos) : Memo::Entry{};
      const bool known = e.kind != Memo::kNone;
      if (!known) e = Step(pos);
      if (e.kind != Memo::kGoesOn) {
        if (!known) endAt = pos;
        end = e;
        break;
      }
      if (memo_) memo_->visited.push_back(pos);
      pos = e.far;
      if (++steps % 64 == 0) platform::ProcessMessages();
    }
    if (memo_) {
      for (const int64_t v : memo_->visited)
        memo_->Set(v, end.kind, end.kind == Memo::kGoesOn || end.kind == Memo::kScan ? end.far : v);
      // The end last: the ring keeps the latest positions, and the chain's lie before it.
      if (endAt >= 0) memo_->Set(endAt, end.kind, end.far);
    }
    return end;
  }

  SearchBuffer& s_;
  ChunkScanner sc_;
  const int64_t from_, limit_;
  Memo* memo_ = nullptr;
};

void SearchBuffer::ForgetSource() {
  if (jpegMemo_) jpegMemo_->Clear();
  noScanFrom_ = noScanTo_ = 0;
}

bool SearchBuffer::JpegHeaderWalks(int64_t FromPos) {
  if (JpegHeaderKnownToFail(FromPos)) {
    EndOfData = false;
    return false;
  }
  return JpegWalk(*this, FromPos).Run() >= 0;
}

int64_t SearchBuffer::WalkJpegHeader(platform::ByteStream* Dest, int64_t FromPos) {
  JpegWalk walk(*this, FromPos);
  const int64_t end = walk.Run();
  platform::ProcessMessages();
  if (end < 0) return FromPos;
  if (!Dest) {
    // As a copy would leave it: set when the segment reaches past the end of the source.
    ChunkScanner(*this).Peek(end - 1);
    return end;
  }
  // The header as it lies in the source, fill bytes included; bytes past the end of the
  // source are none of the image's.
  ChunkScanner sc(*this);
  for (int64_t pos = FromPos; pos < end;) {
    const uint8_t* d = nullptr;
    const int64_t n = sc.Begin(pos, end, d);
    if (n == 0) break;
    ChunkScanner::Put(Dest, d, n);
    Counters.BytesExamined += n;
    pos += n;
  }
  return end;
}

}  // namespace engine
