// The pattern matcher behind Search and CopyUntil: several patterns matched side by side,
// with a skip over bytes that cannot begin a match (vector compares where the processor
// has them). Internal to the engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/SearchBuffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SNW_HAVE_AVX2_PATH 1
#endif

namespace engine::match {

#if defined(SNW_HAVE_AVX2_PATH)
// The skip over idle bytes with 32-byte vectors, where the processor has them: the scan
// then keeps up with a read from the page cache.
inline bool CpuHasAvx2() {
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

// The same skip for many pairs: each byte's nibbles look up, in tables of one bit per pair,
// the pairs whose first (and, one byte on, second) byte it can be; a pair matches where
// both nibbles of both bytes agree. Eight pairs cost four table look-ups per 32 bytes
// rather than sixteen compares.
// Past eight pairs, a pair shares a bit whose nibbles it widens into no pair of no pattern
// ("47 40" beside "47 49"), else it is compared on its own beside the table (two such);
// past those it shares the bit it widens least, which then also stops at a few pairs of no
// pattern.
struct PairNibbles {
  alignas(16) uint8_t aLo[16] = {}, aHi[16] = {}, bLo[16] = {}, bHi[16] = {};
  void Add(int k, uint8_t a, uint8_t b) {
    aLo[a & 15] |= static_cast<uint8_t>(1u << k);
    aHi[a >> 4] |= static_cast<uint8_t>(1u << k);
    bLo[b & 15] |= static_cast<uint8_t>(1u << k);
    bHi[b >> 4] |= static_cast<uint8_t>(1u << k);
  }
  // How many byte pairs bit k would match with the pair (a, b) added.
  int Span(int k, uint8_t a, uint8_t b) const {
    const auto count = [k](const uint8_t* t, int with) {
      int c = 0;
      for (int v = 0; v < 16; ++v) c += (t[v] >> k & 1) || v == with;
      return c;
    };
    return count(aLo, a & 15) * count(aHi, a >> 4) * count(bLo, b & 15) * count(bHi, b >> 4);
  }
};

// X further pairs (that share no bit) compared byte by byte beside the table.
template <int S, int X = 0>
__attribute__((target("avx2"))) int64_t SkipIdleAvx2Nibbles(const uint8_t* d, int64_t n, const PairNibbles& t,
                                                            const uint8_t* singles, bool* hit,
                                                            const uint8_t (*extra)[2] = nullptr) {
  // Written out rather than by a helper returning a vector: such a helper's return is
  // outside the AVX calling convention wherever it is not inlined.
  const __m256i aLo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.aLo)));
  const __m256i aHi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.aHi)));
  const __m256i bLo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.bLo)));
  const __m256i bHi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.bHi)));
  const __m256i low = _mm256_set1_epi8(0x0F), zero = _mm256_setzero_si256();
  __m256i s[S > 0 ? S : 1], ea[X > 0 ? X : 1], eb[X > 0 ? X : 1];
  for (int k = 0; k < S; ++k) s[k] = _mm256_set1_epi8(static_cast<char>(singles[k]));
  for (int k = 0; k < X; ++k) {
    ea[k] = _mm256_set1_epi8(static_cast<char>(extra[k][0]));
    eb[k] = _mm256_set1_epi8(static_cast<char>(extra[k][1]));
  }
  auto block = [&](const uint8_t* q) __attribute__((target("avx2"))) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    const __m256i ma = _mm256_and_si256(_mm256_shuffle_epi8(aLo, _mm256_and_si256(x, low)),
                                        _mm256_shuffle_epi8(aHi, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
    const __m256i mb = _mm256_and_si256(_mm256_shuffle_epi8(bLo, _mm256_and_si256(y, low)),
                                        _mm256_shuffle_epi8(bHi, _mm256_and_si256(_mm256_srli_epi16(y, 4), low)));
    __m256i m = _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_and_si256(ma, mb), zero), _mm256_set1_epi8(-1));
    for (int k = 0; k < X; ++k)
      m = _mm256_or_si256(m, _mm256_and_si256(_mm256_cmpeq_epi8(x, ea[k]), _mm256_cmpeq_epi8(y, eb[k])));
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
        const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, v_[0]), _mm_cmpeq_epi8(x, v_[1])),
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

  Matcher(const BytePattern& pat, int32_t idx)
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
  void Add(const BytePattern& p, int32_t index) {
    if (p.empty()) return;
    ms_.emplace_back(p, index);
    state_.push_back(0);
    first_.Add(p[0]);
    if (ms_.size() <= 64) startBits_[p[0]] |= uint64_t{1} << (ms_.size() - 1);
    if (p.size() == 1) {
      if (single_[p[0]] < 0) {
        single_[p[0]] = static_cast<int16_t>(ms_.size() - 1);
        if (nSingles_ < kVec) {
          singles_[nSingles_] = p[0];
#if defined(__SSE2__)
          wideSingle_[nSingles_] = _mm_set1_epi8(static_cast<char>(p[0]));
#endif
        }
        ++nSingles_;
      }
    } else if (!Pair(p[0], p[1])) {
      pair_[p[0] * 32 + p[1] / 8] |= static_cast<uint8_t>(1u << (p[1] % 8));
      if (nPairs_ < kVec) {
        pairs_[nPairs_][0] = p[0];
        pairs_[nPairs_][1] = p[1];
#if defined(__SSE2__)
        wide_[nPairs_][0] = _mm_set1_epi8(static_cast<char>(p[0]));
        wide_[nPairs_][1] = _mm_set1_epi8(static_cast<char>(p[1]));
#endif
#if defined(SNW_HAVE_AVX2_PATH)
        AddNibbles(p[0], p[1]);
#endif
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
      if (ms_.size() <= 64) {
        // Only the matchers with a partial match or that this byte begins can change, in the
        // order of their index.
        for (uint64_t todo = activeBits_ | startBits_[b]; todo; todo &= todo - 1) {
          const size_t m = static_cast<size_t>(__builtin_ctzll(todo));
          const int32_t k = state_[m];
          const int32_t k2 = ms_[m].Step(k, b);
          if (k2 == ms_[m].len) {
            hit = m;
            return i;
          }
          active_ += (k2 != 0) - (k != 0);
          state_[m] = k2;
          if (k2 != 0) activeBits_ |= uint64_t{1} << m;
          else activeBits_ &= ~(uint64_t{1} << m);
        }
      } else {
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
      }
      ++i;
    }
    return n;
  }

  // Back to no partial match, as at the start of a new search.
  void Reset() {
    std::fill(state_.begin(), state_.end(), 0);
    active_ = 0;
    activeBits_ = 0;
  }

  bool Idle() const { return active_ == 0; }
  // From no partial match: the first offset in d[0, n) that cannot be passed over (n when
  // all can), as Feed would find it.
  int64_t SkipFromIdle(const uint8_t* d, int64_t n) const { return SkipIdle(d, n); }
  // From no partial match: whether d[0] can be passed over, d[1] being the byte after it.
  bool Skippable(const uint8_t* d) const { return single_[d[0]] < 0 && !Pair(d[0], d[1]); }
  int32_t State(size_t m) const { return m < state_.size() ? state_[m] : 0; }
  const Matcher& At(size_t m) const { return ms_[m]; }

 private:
  // Pairs tested side by side in vectors (two single bytes): the run's signatures begin
  // with more than eight different pairs; past eight, the nibble tables' bits are shared.
  static constexpr int kVec = 16;
  static constexpr int kNarrow = 8;  // pairs of one bit each, and of the compare paths

  bool Pair(uint8_t a, uint8_t b) const { return pair_[a * 32 + b / 8] >> (b % 8) & 1; }

#if defined(SNW_HAVE_AVX2_PATH)
  void AddNibbles(uint8_t a, uint8_t b) {
    if (nPairs_ < kNarrow) {
      nibbles_.Add(nPairs_, a, b);
      bitPairs_[nPairs_] = 1;
      return;
    }
    int bit = -1;
    for (int j = 0; j < kNarrow && bit < 0; ++j)
      if (nibbles_.Span(j, a, b) == bitPairs_[j] + 1) bit = j;  // shared, and still exact
    if (bit < 0 && nExtra_ < kExtra) {
      extra_[nExtra_][0] = a;
      extra_[nExtra_++][1] = b;
      return;
    }
    if (bit < 0) {
      bit = 0;
      for (int j = 1; j < kNarrow; ++j)
        if (nibbles_.Span(j, a, b) < nibbles_.Span(bit, a, b)) bit = j;
      inexact_ = true;
    }
    nibbles_.Add(bit, a, b);
    ++bitPairs_[bit];
  }
#endif

  // The first offset in d[0, n) where, from no partial match, a byte cannot be skipped:
  // it completes a one-byte pattern, or it and the next byte begin a longer one, or it
  // begins one and is the last byte given (its state must carry on). n when none.
  int64_t SkipIdle(const uint8_t* d, int64_t n) const {
    // The first bytes one by one: on a card full of starts the next one is near, and the
    // vector set-up would cost more than the bytes it skips.
    for (int64_t k = 0; k < 8 && k + 1 < n; ++k)
      if (single_[d[k]] >= 0 || Pair(d[k], d[k + 1])) return k;
    int64_t i = 0;
    bool vector = false;
#if defined(__SSE2__)
    vector = nPairs_ <= kVec && nSingles_ <= 2 && nPairs_ + nSingles_ > 0;
    if (vector) {
      i = VectorSkip(d, n);
      // Shared bits stop at pairs of no pattern too: the skip goes on after each.
      while (inexact_ && i + 1 < n && single_[d[i]] < 0 && !Pair(d[i], d[i + 1]))
        i += 1 + VectorSkip(d + i + 1, n - i - 1);
    }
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
    if (nPairs_ > kNarrow) return VectorSkipWide(d, n);
    switch (nPairs_ * 3 + nSingles_) {
#define SNW_SKIP_CASE(P, S) \
  case P * 3 + S: return VectorSkipN<P, S>(d, n);
      SNW_SKIP_CASE(0, 1)
      SNW_SKIP_CASE(0, 2) SNW_SKIP_CASE(1, 0) SNW_SKIP_CASE(1, 1) SNW_SKIP_CASE(1, 2) SNW_SKIP_CASE(2, 0)
          SNW_SKIP_CASE(2, 1) SNW_SKIP_CASE(2, 2) SNW_SKIP_CASE(3, 0) SNW_SKIP_CASE(3, 1) SNW_SKIP_CASE(3, 2)
              SNW_SKIP_CASE(4, 0) SNW_SKIP_CASE(4, 1) SNW_SKIP_CASE(4, 2) SNW_SKIP_CASE(5, 0) SNW_SKIP_CASE(5, 1)
                  SNW_SKIP_CASE(5, 2) SNW_SKIP_CASE(6, 0) SNW_SKIP_CASE(6, 1) SNW_SKIP_CASE(6, 2) SNW_SKIP_CASE(7, 0)
                      SNW_SKIP_CASE(7, 1) SNW_SKIP_CASE(7, 2) SNW_SKIP_CASE(8, 0) SNW_SKIP_CASE(8, 1)
                          SNW_SKIP_CASE(8, 2)
#undef SNW_SKIP_CASE
                              default : return 0;
    }
  }

  // More than eight pairs: the shared nibble tables where the processor has AVX2, then
  // every pair compared in turn.
  int64_t VectorSkipWide(const uint8_t* d, int64_t n) const {
    int64_t i = 0;
#if defined(SNW_HAVE_AVX2_PATH)
    if (CpuHasAvx2()) {
      bool hit = false;
      // One function per count of singles and further pairs.
      using Skip = int64_t (*)(const uint8_t*, int64_t, const PairNibbles&, const uint8_t*, bool*,
                               const uint8_t (*)[2]);
      static constexpr Skip skips[3][kExtra + 1] = {
          {SkipIdleAvx2Nibbles<0, 0>, SkipIdleAvx2Nibbles<0, 1>, SkipIdleAvx2Nibbles<0, 2>},
          {SkipIdleAvx2Nibbles<1, 0>, SkipIdleAvx2Nibbles<1, 1>, SkipIdleAvx2Nibbles<1, 2>},
          {SkipIdleAvx2Nibbles<2, 0>, SkipIdleAvx2Nibbles<2, 1>, SkipIdleAvx2Nibbles<2, 2>}};
      i = skips[nSingles_][nExtra_](d, n, nibbles_, singles_, &hit, extra_);
      if (hit) return i;
    }
#endif
    for (; i + 17 <= n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
      __m128i m = _mm_setzero_si128();
      for (int k = 0; k < nPairs_; ++k)
        m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(x, wide_[k][0]), _mm_cmpeq_epi8(y, wide_[k][1])));
      for (int k = 0; k < nSingles_; ++k) m = _mm_or_si128(m, _mm_cmpeq_epi8(x, wideSingle_[k]));
      if (const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m))) return i + __builtin_ctz(bits);
    }
    return i;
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
      for (int k = 0; k < P; ++k) m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(x, a[k]), _mm_cmpeq_epi8(y, b[k])));
      for (int k = 0; k < S; ++k) m = _mm_or_si128(m, _mm_cmpeq_epi8(x, s[k]));
      return static_cast<unsigned>(_mm_movemask_epi8(m));
    };
    int64_t i = 0;
#if defined(SNW_HAVE_AVX2_PATH)
    if (CpuHasAvx2()) {
      bool hit = false;
      if constexpr (P >= 3) i = SkipIdleAvx2Nibbles<S>(d, n, nibbles_, singles_, &hit);
      else i = SkipIdleAvx2<P, S>(d, n, pairs_, singles_, &hit);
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
  uint64_t activeBits_ = 0;       // matchers with a partial match (the first 64)
  uint64_t startBits_[256] = {};  // matchers each byte begins (the first 64)
  ByteSet first_;
  int16_t single_[256];
  uint8_t pair_[256 * 32] = {};
  uint8_t pairs_[kVec][2] = {};
#if defined(SNW_HAVE_AVX2_PATH)
  static constexpr int kExtra = 2;  // pairs compared beside the table
  PairNibbles nibbles_;
  int bitPairs_[kNarrow] = {};  // pairs that share each bit
  uint8_t extra_[kExtra][2] = {};
  int nExtra_ = 0;
#endif
  bool inexact_ = false;  // a bit matches pairs of no pattern too
  uint8_t singles_[kVec] = {};
#if defined(__SSE2__)
  __m128i wide_[kVec][2] = {}, wideSingle_[kVec] = {};  // the same, each byte in every lane
#endif
  int nPairs_ = 0, nSingles_ = 0;
};

}  // namespace engine::match
