#include "engine/KelClasses.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Messages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SNW_HAVE_AVX2_PATH 1
#endif

namespace engine {

// The scanning machinery behind the operations: a chunked walk over the window's bytes
// that ends each chunk at a progress position, so the progress event, the stop test and
// message processing happen where the byte-by-byte loop would see them.
class KelScanner {
 public:
  static constexpr int64_t kMaxRun = 65536;  // longest run of bytes between two pumps
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  explicit KelScanner(TKelCustomSearch& s) : s_(s) {}

  bool IsEvent(int64_t pos) const {
    return s_.OnRead && s_.OnReadSize != 0 && pos % s_.OnReadSize == 0;
  }
  // The first position after pos that fires the progress event.
  int64_t NextEvent(int64_t pos) const {
    if (!s_.OnRead || s_.OnReadSize == 0) return kNever;
    const int64_t step = s_.OnReadSize < 0 ? -int64_t{s_.OnReadSize} : int64_t{s_.OnReadSize};
    return (pos / step + 1) * step;
  }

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

  static void Put(platform::ByteStream* dest, const uint8_t* p, int64_t n) {
    if (dest && n > 0) dest->WriteBuffer(p, n);
  }

 private:
  TKelCustomSearch& s_;
};

namespace {

#if defined(SNW_HAVE_AVX2_PATH)
// The skip over idle bytes with 32-byte vectors, where the processor has them: the scan
// then keeps up with a read from the page cache.
bool CpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Offset of the first 64-byte block start from which a skip-stopping byte may lie, or where
// a narrower loop must take over; *hit tells which of the two.
template <int P, int S>
__attribute__((target("avx2"))) int64_t SkipIdleAvx2(const uint8_t* d, int64_t n, const uint8_t (*pairs)[2],
                                                     const uint8_t* singles, bool* hit) {
  __m256i a[P > 0 ? P : 1], b[P > 0 ? P : 1], s[S > 0 ? S : 1];
  for (int k = 0; k < P; ++k) {
    a[k] = _mm256_set1_epi8(static_cast<char>(pairs[k][0]));
    b[k] = _mm256_set1_epi8(static_cast<char>(pairs[k][1]));
  }
  for (int k = 0; k < S; ++k) s[k] = _mm256_set1_epi8(static_cast<char>(singles[k]));
  auto block = [&](const uint8_t* q) __attribute__((target("avx2"))) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    __m256i m = _mm256_setzero_si256();
    for (int k = 0; k < P; ++k)
      m = _mm256_or_si256(m, _mm256_and_si256(_mm256_cmpeq_epi8(x, a[k]), _mm256_cmpeq_epi8(y, b[k])));
    for (int k = 0; k < S; ++k) m = _mm256_or_si256(m, _mm256_cmpeq_epi8(x, s[k]));
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
  };
  int64_t i = 0;
  for (; i + 65 <= n; i += 64) {
    const uint64_t m = static_cast<uint64_t>(block(d + i)) | (static_cast<uint64_t>(block(d + i + 32)) << 32);
    if (m) {
      *hit = true;
      return i + __builtin_ctzll(m);
    }
  }
  *hit = false;
  return i;
}
#endif

// A set of bytes with a fast search for the first member.
class ByteSet {
 public:
  void Add(uint8_t b) {
    if (member_[b]) return;
    member_[b] = true;
    if (count_ < 4) bytes_[count_] = b;
    ++count_;
#if defined(__SSE2__)
    for (int i = 0; i < 4; ++i) v_[i] = _mm_set1_epi8(static_cast<char>(bytes_[i < count_ ? i : 0]));
#endif
  }

  bool Has(uint8_t b) const { return member_[b]; }

  // Offset of the first member in p[0, n), or n.
  int64_t Find(const uint8_t* p, int64_t n) const {
    if (count_ == 0) return n;
    if (count_ == 1) {
      const void* q = std::memchr(p, bytes_[0], static_cast<size_t>(n));
      return q ? static_cast<const uint8_t*>(q) - p : n;
    }
    int64_t i = 0;
#if defined(__SSE2__)
    if (count_ <= 4) {
      auto hits = [this](const uint8_t* q) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i m =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, v_[0]), _mm_cmpeq_epi8(x, v_[1])),
                         _mm_or_si128(_mm_cmpeq_epi8(x, v_[2]), _mm_cmpeq_epi8(x, v_[3])));
        return static_cast<unsigned>(_mm_movemask_epi8(m));
      };
      for (; i + 32 <= n; i += 32) {
        const unsigned m = hits(p + i) | (hits(p + i + 16) << 16);
        if (m) return i + __builtin_ctz(m);
      }
      for (; i + 16 <= n; i += 16) {
        const unsigned m = hits(p + i);
        if (m) return i + __builtin_ctz(m);
      }
    }
#endif
    for (; i < n; ++i)
      if (member_[p[i]]) return i;
    return n;
  }

 private:
  bool member_[256] = {};
  uint8_t bytes_[4] = {};
  int count_ = 0;
#if defined(__SSE2__)
  __m128i v_[4] = {};
#endif
};

// One pattern with its failure table: a broken partial match resumes at the longest
// suffix of the bytes matched that is still a prefix of the pattern.
struct Matcher {
  const uint8_t* p = nullptr;
  int32_t len = 0;
  int32_t index = 0;
  std::vector<int32_t> fail;

  Matcher(const TPattern& pat, int32_t idx)
      : p(pat.data()), len(static_cast<int32_t>(pat.size())), index(idx), fail(pat.size(), 0) {
    for (int32_t i = 1, k = 0; i < len; ++i) {
      while (k > 0 && p[i] != p[k]) k = fail[k - 1];
      if (p[i] == p[k]) ++k;
      fail[i] = k;
    }
  }
  // The state after byte b in state k (k < len); len means a complete occurrence.
  int32_t Step(int32_t k, uint8_t b) const {
    while (k > 0 && p[k] != b) k = fail[k - 1];
    return p[k] == b ? k + 1 : 0;
  }
};

// Several patterns matched side by side, each with its own state. While no partial match
// is open, bytes that begin no pattern are skipped, and so is a byte that begins patterns
// only when the next byte continues none of them: the states after that next byte are the
// same as if the first had never been seen.
class MultiMatch {
 public:
  void Add(const TPattern& p, int32_t index) {
    if (p.empty()) return;
    ms_.emplace_back(p, index);
    state_.push_back(0);
    first_.Add(p[0]);
    if (p.size() == 1) {
      if (single_[p[0]] < 0) {
        single_[p[0]] = static_cast<int16_t>(ms_.size() - 1);
        if (nSingles_ < kVec) singles_[nSingles_] = p[0];
        ++nSingles_;
      }
    } else if (!Pair(p[0], p[1])) {
      pair_[p[0] * 32 + p[1] / 8] |= static_cast<uint8_t>(1u << (p[1] % 8));
      if (nPairs_ < kVec) {
          pairs_[nPairs_][0] = p[0];
          pairs_[nPairs_][1] = p[1];
        }
      ++nPairs_;
    }
  }
  MultiMatch() { std::fill(std::begin(single_), std::end(single_), int16_t{-1}); }

  // Feeds d[0, n) and returns the offset of the byte on which a pattern completes (hit is
  // then its matcher), or n.
  int64_t Feed(const uint8_t* d, int64_t n, size_t& hit) {
    int64_t i = 0;
    while (i < n) {
      if (active_ == 0) {
        i += SkipIdle(d + i, n - i);
        if (i >= n) return n;
        const uint8_t b = d[i];
        if (single_[b] >= 0) {
          hit = static_cast<size_t>(single_[b]);
          return i;
        }
      }
      const uint8_t b = d[i];
      for (size_t m = 0; m < ms_.size(); ++m) {
        const int32_t k = state_[m];
        const int32_t k2 = ms_[m].Step(k, b);
        if (k2 == ms_[m].len) {
          hit = m;
          return i;
        }
        active_ += (k2 != 0) - (k != 0);
        state_[m] = k2;
      }
      ++i;
    }
    return n;
  }

  int32_t State(size_t m) const { return m < state_.size() ? state_[m] : 0; }
  const Matcher& At(size_t m) const { return ms_[m]; }

 private:
  static constexpr int kVec = 4;  // pairs tested side by side in vectors (two single bytes)

  bool Pair(uint8_t a, uint8_t b) const { return pair_[a * 32 + b / 8] >> (b % 8) & 1; }

  // The first offset in d[0, n) where, from no partial match, a byte cannot be skipped:
  // it completes a one-byte pattern, or it and the next byte begin a longer one, or it
  // begins one and is the last byte given (its state must carry on). n when none.
  int64_t SkipIdle(const uint8_t* d, int64_t n) const {
    int64_t i = 0;
    bool vector = false;
#if defined(__SSE2__)
    vector = nPairs_ <= kVec && nSingles_ <= 2 && nPairs_ + nSingles_ > 0;
    if (vector) i = VectorSkip(d, n);
#endif
    if (!vector) {
      for (; i + 1 < n; ++i) {
        i += first_.Find(d + i, n - 1 - i);
        if (i + 1 >= n) break;
        if (single_[d[i]] >= 0 || Pair(d[i], d[i + 1])) return i;
      }
    }
    for (; i < n; ++i) {
      const uint8_t b = d[i];
      if (single_[b] >= 0) return i;
      if (i + 1 < n ? Pair(b, d[i + 1]) : first_.Has(b)) return i;
    }
    return n;
  }

#if defined(__SSE2__)
  // Offset of the first skip-stopping byte, or where the scalar tail must take over.
  int64_t VectorSkip(const uint8_t* d, int64_t n) const {
    switch (nPairs_ * 3 + nSingles_) {
#define SNW_SKIP_CASE(P, S) \
  case P * 3 + S:           \
    return VectorSkipN<P, S>(d, n);
      SNW_SKIP_CASE(0, 1) SNW_SKIP_CASE(0, 2)
      SNW_SKIP_CASE(1, 0) SNW_SKIP_CASE(1, 1) SNW_SKIP_CASE(1, 2)
      SNW_SKIP_CASE(2, 0) SNW_SKIP_CASE(2, 1) SNW_SKIP_CASE(2, 2)
      SNW_SKIP_CASE(3, 0) SNW_SKIP_CASE(3, 1) SNW_SKIP_CASE(3, 2)
      SNW_SKIP_CASE(4, 0) SNW_SKIP_CASE(4, 1) SNW_SKIP_CASE(4, 2)
#undef SNW_SKIP_CASE
      default:
        return 0;
    }
  }

  template <int P, int S>
  int64_t VectorSkipN(const uint8_t* d, int64_t n) const {
    __m128i a[P > 0 ? P : 1], b[P > 0 ? P : 1], s[S > 0 ? S : 1];
    for (int k = 0; k < P; ++k) {
      a[k] = _mm_set1_epi8(static_cast<char>(pairs_[k][0]));
      b[k] = _mm_set1_epi8(static_cast<char>(pairs_[k][1]));
    }
    for (int k = 0; k < S; ++k) s[k] = _mm_set1_epi8(static_cast<char>(singles_[k]));
    auto block = [&](const uint8_t* q) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
      __m128i m = _mm_setzero_si128();
      for (int k = 0; k < P; ++k)
        m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(x, a[k]), _mm_cmpeq_epi8(y, b[k])));
      for (int k = 0; k < S; ++k) m = _mm_or_si128(m, _mm_cmpeq_epi8(x, s[k]));
      return static_cast<unsigned>(_mm_movemask_epi8(m));
    };
    int64_t i = 0;
#if defined(SNW_HAVE_AVX2_PATH)
    if (CpuHasAvx2()) {
      bool hit = false;
      i = SkipIdleAvx2<P, S>(d, n, pairs_, singles_, &hit);
      if (hit) return i;
    }
#endif
    for (; i + 65 <= n; i += 64) {
      const unsigned m0 = block(d + i) | (block(d + i + 16) << 16);
      const unsigned m1 = block(d + i + 32) | (block(d + i + 48) << 16);
      if (m0 | m1) return i + (m0 ? __builtin_ctz(m0) : 32 + __builtin_ctz(m1));
    }
    for (; i + 17 <= n; i += 16) {
      const unsigned m = block(d + i);
      if (m) return i + __builtin_ctz(m);
    }
    return i;
  }
#endif

  std::vector<Matcher> ms_;
  std::vector<int32_t> state_;
  int active_ = 0;
  ByteSet first_;
  int16_t single_[256];
  uint8_t pair_[256 * 32] = {};
  uint8_t pairs_[kVec][2] = {};
  uint8_t singles_[kVec] = {};
  int nPairs_ = 0, nSingles_ = 0;
};

// Multi-byte numbers are assembled in the header's byte order.
inline uint32_t Assemble(const uint8_t* b, int w, bool le) {
  uint32_t v = 0;
  if (le)
    for (int i = w - 1; i >= 0; --i) v = (v << 8) | b[i];
  else
    for (int i = 0; i < w; ++i) v = (v << 8) | b[i];
  return v;
}

// Size of one value of a TIFF field type; 0 for types of unknown size.
int64_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TKelCustomSearch

TKelCustomSearch::TKelCustomSearch(platform::Component* AOwner) : platform::Component(AOwner) {}

TKelCustomSearch::~TKelCustomSearch() = default;

int64_t TKelCustomSearch::FetchSpan(int64_t Pos, const uint8_t*& Data) {
  const int64_t size = Window ? Window->Size() : 0;
  if (Pos >= 0 && Pos < size) {
    EndOfData = false;
    Data = Window->Memory() + Pos;
    return size - Pos;
  }
  EndOfData = true;
  return 0;
}

uint8_t TKelCustomSearch::GetByte(int64_t Pos) {
  const uint8_t* d = nullptr;
  uint8_t b = 0;
  if (FetchSpan(Pos, d) > 0) {
    b = *d;
    NotifyRead(Pos);
  }
  platform::ProcessMessages();
  return b;
}

int64_t TKelCustomSearch::Search(const TPatternList& Patterns, int32_t& Index, int64_t FromPos) {
  Index = -1;
  StopRequested = false;
  MultiMatch mm;
  for (size_t i = 0; i < Patterns.size(); ++i) mm.Add(Patterns[i], static_cast<int32_t>(i));
  KelScanner sc(*this);
  int64_t pos = FromPos;
  for (;;) {
    const uint8_t* d = nullptr;
    int64_t n = sc.Begin(pos, KelScanner::kNever, d);
    if (n == 0) {
      FScanEnd = pos;
      return -1;
    }
    if (StopRequested) n = 1;  // raised by the event of this very byte
    size_t hit = 0;
    const int64_t i = mm.Feed(d, n, hit);
    if (i < n) {
      Index = mm.At(hit).index;
      FScanEnd = pos + i + 1;
      return pos + i + 1 - mm.At(hit).len;
    }
    pos += n;
    platform::ProcessMessages();
    if (StopRequested || EndOfData) {
      FScanEnd = pos;
      return -1;
    }
  }
}

int64_t TKelCustomSearch::CopyUntil(const TPattern& Pattern, int64_t FromPos,
                                    platform::ByteStream* Dest) {
  int32_t endedBy = -1;
  return CopyUntil(Pattern, TPattern{}, FromPos, Dest, endedBy);
}

int64_t TKelCustomSearch::CopyUntil(const TPattern& Pattern, const TPattern& StopBefore,
                                    int64_t FromPos, platform::ByteStream* Dest,
                                    int32_t& EndedBy) {
  StopRequested = false;
  EndedBy = -1;
  // Matcher 0 is Pattern, 1 StopBefore (when given).
  MultiMatch mm;
  mm.Add(Pattern, 0);
  mm.Add(StopBefore, 1);
  const size_t stopMatcher = Pattern.empty() ? 0 : 1;
  auto held = [&] { return StopBefore.empty() ? 0 : mm.State(stopMatcher); };

  // Bytes before wpos are in Dest. The last bytes read that may begin StopBefore are held
  // back; they equal StopBefore's first bytes, so they need no copy of their own.
  int64_t wpos = FromPos;
  // Writes the bytes [wpos, upto); d holds the source bytes from chunk on.
  auto flush = [&](int64_t upto, int64_t chunk, const uint8_t* d) {
    if (upto <= wpos) return;
    if (wpos < chunk) {
      const int64_t h = std::min(upto, chunk) - wpos;
      KelScanner::Put(Dest, StopBefore.data(), h);
      wpos += h;
    }
    if (upto > wpos) {
      KelScanner::Put(Dest, d + (wpos - chunk), upto - wpos);
      wpos = upto;
    }
  };

  KelScanner sc(*this);
  int64_t pos = FromPos;
  for (;;) {
    const uint8_t* d = nullptr;
    int64_t n = sc.Begin(pos, KelScanner::kNever, d);
    if (n == 0) {
      flush(pos, pos, nullptr);
      FScanEnd = pos;
      return -1;
    }
    if (StopRequested) n = 1;
    size_t hit = 0;
    const int64_t i = mm.Feed(d, n, hit);
    if (i < n) {
      const Matcher& m = mm.At(hit);
      const int64_t at = pos + i + 1 - m.len;
      EndedBy = m.index;
      flush(m.index == 0 ? pos + i + 1 : at, pos, d);
      FScanEnd = pos + i + 1;
      return at;
    }
    flush(pos + n - held(), pos, d);
    pos += n;
    platform::ProcessMessages();
    if (StopRequested || EndOfData) {
      flush(pos, pos, nullptr);
      FScanEnd = pos;
      return -1;
    }
  }
}

int64_t TKelCustomSearch::CopyRange(int64_t FromPos, int64_t ToPos, platform::ByteStream* Dest,
                                    const bool* Stop) {
  KelScanner sc(*this);
  int64_t pos = FromPos;
  while (pos < ToPos) {
    const uint8_t* d = nullptr;
    const int64_t n = sc.Begin(pos, ToPos, d);
    if (n == 0) {
      FScanEnd = pos;
      return pos;
    }
    if (Stop && *Stop) {
      FScanEnd = pos + 1;
      return pos;
    }
    KelScanner::Put(Dest, d, n);
    pos += n;
    platform::ProcessMessages();
  }
  FScanEnd = pos;
  return pos;
}

// ---------------------------------------------------------------------------------------
// JPEG

int64_t TKelCustomSearch::SegmentStep(int64_t P, platform::ByteStream* Dest, uint8_t& M) {
  M = 0;
  const uint8_t b0 = GetByte(P);
  if (b0 != 0xFF) return P;
  const uint8_t b1 = GetByte(P + 1);
  if (b1 == 0x00) return P;
  M = b1;
  const uint8_t b2 = GetByte(P + 2);
  const bool have2 = !EndOfData;
  const uint8_t b3 = GetByte(P + 3);
  const bool have3 = !EndOfData;
  const int64_t L = b2 * 256 + b3;
  // A length below 2 would make the next segment overlap this one's length bytes, and the
  // carved file repeat them: no segment begins here.
  if (L < 2) {
    M = 0;
    return P;
  }
  const int64_t next = P + 2 + L;
  if (Dest) {
    // Bytes read past the end of the source are none of the image's.
    const uint8_t head[4] = {b0, b1, b2, b3};
    Dest->WriteBuffer(head, have3 ? 4 : have2 ? 3 : 2);
    // The payload, in bulk; the end of the source ends the copy.
    KelScanner sc(*this);
    int64_t pos = P + 4;
    const int64_t to = P + L + 2;
    while (pos < to) {
      if (EndOfData) break;
      const uint8_t* d = nullptr;
      const int64_t n = sc.Begin(pos, to, d);
      if (n == 0) break;
      KelScanner::Put(Dest, d, n);
      pos += n;
    }
  }
  return next;
}

int64_t TKelCustomSearch::WalkJpegHeader(platform::ByteStream* Dest, int64_t FromPos) {
  int64_t result = FromPos;
  int64_t cur = FromPos;
  bool firstSegment = true;
  uint8_t M = 0;
  for (;;) {
    const int64_t next = SegmentStep(cur, Dest, M);
    const bool advanced = next != cur;
    if (firstSegment && (M < 0xE0 || M > 0xEF)) break;
    result = cur = next;
    firstSegment = false;
    platform::ProcessMessages();
    if (!advanced || EndOfData || M == 0xDA) break;
  }
  if (M != 0xDA) result = FromPos;
  return result;
}

// ---------------------------------------------------------------------------------------
// TIFF

namespace {

struct IfdEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  int32_t count = 0;
  uint32_t value = 0;
};

}  // namespace

int64_t TKelCustomSearch::TiffExtent(bool LittleEndian, int64_t Start) {
  int64_t result = Start;
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = GetByte(Start + 4 + i);
  const uint32_t O = Assemble(b, 4, LittleEndian);
  if (EndOfData) return Start;
  const int64_t E = IfdWalk(Start + O, Start, LittleEndian, O);
  platform::ProcessMessages();
  if (E > 0) result = E;
  return result;
}

int64_t TKelCustomSearch::IfdWalk(int64_t D, int64_t B, bool LE, uint32_t FirstIfd) {
  auto readNum = [&](int64_t pos, int w) {
    uint8_t b[4] = {};
    for (int i = 0; i < w; ++i) b[i] = GetByte(pos + i);
    return Assemble(b, w, LE);
  };
  auto readEntry = [&](int64_t Q) {
    IfdEntry e;
    e.tag = static_cast<uint16_t>(readNum(Q, 2));
    e.type = static_cast<uint16_t>(readNum(Q + 2, 2));
    e.count = static_cast<int32_t>(readNum(Q + 4, 4));
    uint8_t w = 4;
    if (e.type == 1)
      w = e.count >= 4 ? 4 : static_cast<uint8_t>(e.count);
    else if (e.type == 3)
      w = e.count >= 2 ? 4 : static_cast<uint8_t>(2 * static_cast<uint8_t>(e.count));
    e.value = w == 0 ? 0 : readNum(Q + 8, w <= 3 ? w : 4);
    return e;
  };
  // The end of an entry's value when it lies outside the entry.
  int64_t outOfLine = 0;
  auto noteValue = [&](const IfdEntry& e) {
    const int64_t bytes = int64_t{e.count} * TiffTypeSize(e.type);
    if (e.count > 0 && bytes > 4) outOfLine = std::max(outOfLine, int64_t{e.value} + bytes);
  };

  uint32_t E = 0;
  const uint32_t N = readNum(D, 2);
  uint32_t singleOff = 0, singleCnt = 0, offTab = 0, cntTab = 0;
  int32_t stripCount = 0;
  int offType = -1, cntType = -1;
  uint32_t e = 0;
  for (; e < N; ++e) {
    const IfdEntry ent = readEntry(D + 2 + 12 * int64_t{e});
    if (EndOfData) return 0;
    noteValue(ent);
    const bool single = (ent.type == 3 && ent.count <= 2) || (ent.type == 4 && ent.count <= 1);
    if (ent.tag == 273) {
      if (single) {
        singleOff = ent.value;
      } else {
        stripCount = ent.count;
        offTab = ent.value;
        offType = ent.type;
      }
    } else if (ent.tag == 279) {
      if (single) {
        singleCnt = ent.value;
      } else {
        cntTab = ent.value;
        cntType = ent.type;
      }
    }
    if ((offTab != 0 && cntTab != 0) || (singleCnt != 0 && singleOff != 0)) {
      ++e;
      break;
    }
  }

  if (stripCount == 0) {
    const uint32_t sum = singleOff + singleCnt;
    if (sum > E) E = sum;
  } else if (stripCount > 0) {
    // The two tables are read in blocks, each table in order, so that tables in different
    // windows cost two refills per block rather than two per strip. The progress events
    // are replayed in the order of the strip-by-strip walk.
    const int ow = offType == 3 ? 2 : 4;
    const int cw = cntType == 3 ? 2 : 4;
    const bool cntIsTable = cntType != -1;
    const int64_t offBase = B + int64_t{offTab};
    const int64_t cntBase = B + int64_t{cntTab};
    constexpr int64_t kBlock = 16384;
    std::vector<uint8_t> offBuf, cntBuf;
    // Copies len source bytes from pos into out, zeros past the end of the source;
    // returns the first position outside the source, or pos + len.
    auto gather = [&](int64_t pos, int64_t len, uint8_t* out) {
      int64_t done = 0;
      while (done < len) {
        const uint8_t* d = nullptr;
        const int64_t n = FetchSpan(pos + done, d);
        if (n == 0) {
          std::memset(out + done, 0, static_cast<size_t>(len - done));
          return pos + done;
        }
        const int64_t take = std::min(n, len - done);
        std::memcpy(out + done, d, static_cast<size_t>(take));
        done += take;
      }
      return pos + len;
    };
    const int64_t step = OnReadSize < 0 ? -int64_t{OnReadSize} : int64_t{OnReadSize};
    auto replay = [&](int64_t p, int w, int64_t inEnd) {
      const int64_t to = std::min(p + w, inEnd);
      for (int64_t q = p + (step - p % step) % step; q < to; q += step) OnRead(this, q);
    };
    const bool events = OnRead && step != 0;
    bool endHit = false;
    for (int64_t k0 = 0; k0 < stripCount && !endHit; k0 += kBlock) {
      int64_t last = std::min<int64_t>(stripCount - k0, kBlock);  // strips read in this block
      // Byte counts first: the walk ends at the first strip whose last byte read lies
      // outside the source, and no offset beyond it is read.
      const int64_t c0 = cntBase + cw * k0;
      int64_t cntIn = c0;
      if (cntIsTable) {
        cntBuf.resize(static_cast<size_t>(last * cw));
        cntIn = gather(c0, last * cw, cntBuf.data());
        if (cntIn < c0 + last * cw) {
          last = (cntIn - c0) / cw + 1;
          endHit = true;
        }
      }
      const int64_t o0 = offBase + ow * k0;
      offBuf.resize(static_cast<size_t>(last * ow));
      const int64_t offIn = gather(o0, last * ow, offBuf.data());
      if (!cntIsTable && offIn < o0 + last * ow) {
        last = (offIn - o0) / ow + 1;
        endHit = true;
      }
      for (int64_t k = 0; k < last; ++k) {
        if (events) {
          replay(o0 + ow * k, ow, offIn);
          if (cntIsTable) replay(c0 + cw * k, cw, cntIn);
        }
        if (endHit && k == last - 1) break;
        const uint32_t off = Assemble(&offBuf[static_cast<size_t>(k * ow)], ow, LE);
        const uint32_t cnt =
            cntIsTable ? Assemble(&cntBuf[static_cast<size_t>(k * cw)], cw, LE) : singleCnt;
        const uint32_t sum = off + cnt;
        if (sum > E) E = sum;
      }
    }
    // As the strip-by-strip walk leaves it: set by the last strip's last byte.
    EndOfData = endHit;
  }

  int64_t rel = E;
  if (E > 0 && FirstIfd >= E) {
    for (; e < N; ++e) {
      const IfdEntry ent = readEntry(D + 2 + 12 * int64_t{e});
      if (EndOfData) break;
      noteValue(ent);
    }
    rel = std::max({rel, int64_t{FirstIfd} + 2 + 12 * int64_t{N} + 4, outOfLine});
  }
  return rel + B;
}

// ---------------------------------------------------------------------------------------
// TKelSearchBuffer, TKelWindowSearchBuffer

TKelSearchBuffer::TKelSearchBuffer(platform::Component* AOwner) : TKelCustomSearch(AOwner) {
  Window = new platform::MemoryStream();
}

TKelSearchBuffer::~TKelSearchBuffer() {
  delete Window;
  Window = nullptr;
}

TKelWindowSearchBuffer::TKelWindowSearchBuffer(platform::Component* AOwner)
    : TKelSearchBuffer(AOwner) {}

int64_t TKelWindowSearchBuffer::FetchSpan(int64_t Pos, const uint8_t*& Data) {
  if (Pos < 0 || !FReader || !Window) {
    EndOfData = true;
    return 0;
  }
  if (WindowStart == -1) EndOfData = FReader(WindowStart, *Window, Pos);
  if (Pos < WindowStart || Pos >= WindowStart + Window->Size())
    EndOfData = FReader(WindowStart, *Window, Pos);
  else
    EndOfData = false;
  if (EndOfData) return 0;
  const int64_t off = Pos - WindowStart;
  if (off < 0 || off >= Window->Size()) throw platform::StreamReadError();
  Data = Window->Memory() + off;
  return Window->Size() - off;
}

uint8_t TKelWindowSearchBuffer::GetByte(int64_t Pos) {
  const uint8_t* d = nullptr;
  if (FetchSpan(Pos, d) == 0) return 0;
  const uint8_t b = *d;
  NotifyRead(Pos);
  return b;
}

void TKelWindowSearchBuffer::SetReader(TKelWindowReadFunc Reader) {
  FReader = std::move(Reader);
  if (Window) Window->Clear();
  WindowStart = -1;
  EndOfData = false;
}

}  // namespace engine
