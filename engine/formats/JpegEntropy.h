// The entropy-coded data of a JPEG scan as the strict check reads it: Huffman tables
// with their lookups (one code, a code with its value, two AC coefficients at once, a
// refinement code with its sign), and the bit reader over the source's bytes (stuffing,
// markers, runs of zero bytes, where each byte taken in lay). Internal to JpegCheck.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "engine/formats/JpegCheck.h"
#include "engine/formats/Rule.h"

namespace engine::formats::jpegcheck {

constexpr int kFastBits = 10;
// Index bits of the table that decodes up to two AC coefficients, codes and values, at once.
constexpr int kPairBits = 11;
constexpr int64_t kWindow = 64 * 1024;
// An entry of the pair table, for one or two symbols: the bits taken; how far past the
// block's position the last coefficient it codes lies (the first's zero run, or both runs
// and the first coefficient); the first's run; the value sizes in bits (0 for the second when
// there is none); whether the last symbol is an end of block. 0: the first code or value
// does not fit, or its value needs more bits.
namespace pair {
constexpr int kLen = 0, kLast = 5, kRun1 = 11, kSize1 = 15, kSize2 = 18;
constexpr uint32_t kEnd = 1u << 30;
inline int Len(uint32_t e) { return static_cast<int>(e & 31); }
inline int Last(uint32_t e) { return static_cast<int>(e >> kLast & 63); }
inline int Run1(uint32_t e) { return static_cast<int>(e >> kRun1 & 15); }
inline int Size1(uint32_t e) { return static_cast<int>(e >> kSize1 & 7); }
inline int Size2(uint32_t e) { return static_cast<int>(e >> kSize2 & 7); }
}  // namespace pair

// A Huffman table: a first-level lookup of kFastBits bits, the canonical code bounds for
// longer codes, the common short code-plus-value cases folded into one lookup, and the
// pair table. Built once per DHT and shared, unchanged, by copies of a check.
struct Huff {
  uint16_t fast[1 << kFastBits];   // (length << 8) | symbol; 0: longer than kFastBits
  int32_t fastAc[1 << kFastBits];  // value << 16 | run << 8 | total length; 0: none
  int32_t fastDc[1 << kFastBits];  // value << 16 | total length, DC sizes up to 11; 0: none
  uint32_t pairs[1 << kPairBits];
  // Refinement scans: a new coefficient's code with its sign bit, or a run of 16, as
  // bits taken | run << 5 | (1 << 9 for a new coefficient); 0: any other case.
  uint16_t refine[1 << kFastBits];
  int32_t maxcode[17];
  int32_t valoff[17];
  uint8_t vals[256];

  // The lookups of the table's class only (ac: fastAc, pairs, refine; else fastDc): the
  // others stay unset.
  bool Build(const uint8_t* counts, const uint8_t* values, int n, bool ac) {
    std::memset(fast, 0, sizeof fast);
    if (ac) {
      std::memset(fastAc, 0, sizeof fastAc);
      std::memset(refine, 0, sizeof refine);
    } else {
      std::memset(fastDc, 0, sizeof fastDc);
    }
    std::memcpy(vals, values, static_cast<size_t>(n));
    // For the pair table: one symbol's code and value in the first kFastBits bits.
    uint32_t single[1 << kFastBits];
    if (ac) std::memset(single, 0, sizeof single);
    int32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
      const int c = counts[l - 1];
      valoff[l] = k - code;
      maxcode[l] = c ? code + c - 1 : -1;
      for (int i = 0; i < c; ++i, ++code, ++k) {
        if (code >= (1 << l)) return false;  // more codes than the length has
        if (l > kFastBits) continue;
        const int shift = kFastBits - l, first = code << shift, count = 1 << shift;
        const int sym = values[k];
        std::fill_n(fast + first, count, static_cast<uint16_t>((l << 8) | sym));
        // The entries of code and value together: for each value, a run of entries.
        const int size = ac ? sym & 15 : sym;
        if (ac) {
          const int run = sym >> 4;
          if (size == 1 && l + 1 <= kFastBits)
            std::fill_n(refine + first, count, static_cast<uint16_t>((l + 1) | run << 5 | 1 << 9));
          else if (sym == 0xF0) std::fill_n(refine + first, count, static_cast<uint16_t>(l | 15 << 5));
          if (size == 0 && (run == 0 || run == 15)) std::fill_n(single + first, count, Single(l, run, 0, run == 0));
        }
        if ((ac ? size == 0 : size > 11) || l + size > kFastBits) continue;
        const int each = 1 << (shift - size);
        for (int bits = 0; bits < (1 << size); ++bits) {
          int v = bits;
          if (size && v < (1 << (size - 1))) v -= (1 << size) - 1;
          const int at = first + bits * each;
          if (ac) {
            const int run = sym >> 4;
            std::fill_n(fastAc + at, each,
                        static_cast<int32_t>(static_cast<uint32_t>(v) << 16) | (run << 8) | (l + size));
            if (size <= 7) std::fill_n(single + at, each, Single(l + size, run, size, false));
          } else {
            std::fill_n(fastDc + at, each, static_cast<int32_t>(static_cast<uint32_t>(v) << 16) | (l + size));
          }
        }
      }
      code <<= 1;
    }
    if (ac) BuildPairs(single);
    return true;
  }

 private:
  // A symbol of the pair table with its value's size: bits taken | run << 5 | size << 9 |
  // end of block << 17 | 1 << 18; 0: none.
  static uint32_t Single(int len, int run, int size, bool eob) {
    return static_cast<uint32_t>(len) | static_cast<uint32_t>(run) << 5 | static_cast<uint32_t>(size) << 9 |
           static_cast<uint32_t>(eob) << 17 | 1u << 18;
  }
  // Pairs from the single symbols: the second one's entry is looked up with the bits past
  // the pair's index as zeros, which cannot change a symbol that fits before them.
  void BuildPairs(const uint32_t* single) {
    constexpr int drop = kPairBits - kFastBits;
    for (uint32_t idx = 0; idx < (1u << kPairBits); ++idx) {
      const uint32_t a = single[idx >> drop];
      if (!a) {
        pairs[idx] = 0;
        continue;
      }
      const int la = static_cast<int>(a & 31);
      const uint32_t run1 = a >> 5 & 15;
      uint32_t e = static_cast<uint32_t>(la) | run1 << pair::kLast | run1 << pair::kRun1 | (a >> 9 & 7) << pair::kSize1;
      const uint32_t b = single[((idx << la) & ((1u << kPairBits) - 1)) >> drop];
      const int lb = static_cast<int>(b & 31);
      if (a >> 17 & 1) {
        e |= pair::kEnd;
      } else if (b && la + lb <= kPairBits) {
        const uint32_t last = run1 + 1 + (b >> 5 & 15);
        e = static_cast<uint32_t>(la + lb) | last << pair::kLast | run1 << pair::kRun1 | (a >> 9 & 7) << pair::kSize1;
        e |= (b >> 9 & 7) << pair::kSize2;
        if (b >> 17 & 1) e |= pair::kEnd;
      }
      pairs[idx] = e;
    }
  }
};

enum class Stop { None, Marker, End };

// Bits set in v, inline (the build targets processors without a popcount instruction).
constexpr int Ones(uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555ull;
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}

#if defined(__x86_64__)
// Whether bit deposit (pdep) is one quick instruction here: AMD processors before family
// 19h run it in microcode, slower than the plain loop it replaces.
inline bool CpuHasFastPdep() {
  static const bool fast = [] {
    if (!__builtin_cpu_supports("bmi2")) return false;
    if (__builtin_cpu_is("intel")) return true;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__builtin_cpu_is("amd") || !__get_cpuid(1, &a, &b, &c, &d)) return false;
    const unsigned family = (a >> 8 & 15) == 15 ? 15 + (a >> 20 & 0xFF) : a >> 8 & 15;
    return family >= 0x19;
  }();
  return fast;
}

// The low bits of src placed at the bits set in mask, lowest first. Only where
// CpuHasFastPdep (the build targets processors without the instruction).
inline uint64_t Deposit(uint64_t src, uint64_t mask) {
  uint64_t out;
  asm("pdepq %2, %1, %0" : "=r"(out) : "r"(src), "rm"(mask));
  return out;
}
#else
inline uint64_t Deposit(uint64_t, uint64_t) { return 0; }
#endif

// The high bit of each byte of v that is 00 or FF, exactly.
constexpr uint64_t SpecialBytes(uint64_t v) {
  constexpr uint64_t lo7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t zero = ~(((v & lo7) + lo7) | v | lo7);
  const uint64_t w = ~v;
  const uint64_t ones = ~(((w & lo7) + lo7) | w | lo7);
  return zero | ones;
}

// The entropy-coded bytes of a scan as bits: stuffed FF 00 taken as FF, loading stopped
// at a marker or the end of the source; bits asked for past either read as 0 and show as a
// negative count. Remembers where the bytes taken in lay (a run of bytes without stuffing
// lies in one piece), to name the byte of a failure.
class Checker;

class Bits {
  friend class Checker;

 public:
  // Where the bytes from the n-th taken in on lie, up to the next anchor.
  struct Anchor {
    int64_t pos;
    uint32_t n;
  };
  static constexpr uint32_t kAnchors = 16;

  Bits(ReadAtFn read, int64_t end) : read_(std::move(read)), end_(end) {}

  // The bytes from here on come from another reader (or end elsewhere); what is loaded
  // stays.
  void Rebind(ReadAtFn read, int64_t end) {
    if (read) read_ = std::move(read);
    end_ = end;
    bufStart_ = bufLen_ = 0;
    // Most continuations tried in a join break within a few hundred bytes: the first reads
    // are small and grow. Which bytes go into the bits does not depend on the window.
    window_ = 1024;
    if (stop_ == Stop::End) stop_ = Stop::None;  // that end was the old one
  }
  void SetEnd(int64_t end) {
    end_ = end;
    if (bufStart_ + bufLen_ > end_) bufStart_ = bufLen_ = 0;
  }

  // Where the reading stands, to take up again later.
  struct State {
    int64_t pos;
    uint64_t acc;
    int bits;
    Stop stop;
    uint32_t n;
    std::array<Anchor, kAnchors> anchors;
    uint32_t anchorN;
    int64_t zeroRun, zeroStart, suspect;
  };
  State Save() const { return {pos_, acc_, bits_, stop_, n_, anchors_, anchorN_, zeroRun_, zeroStart_, suspect_}; }
  void Restore(const State& st) {
    pos_ = st.pos;
    acc_ = st.acc;
    bits_ = st.bits;
    stop_ = st.stop;
    n_ = st.n;
    anchors_ = st.anchors;
    anchorN_ = st.anchorN;
    zeroRun_ = st.zeroRun;
    zeroStart_ = st.zeroStart;
    suspect_ = st.suspect;
  }

  // A byte of the source, -1 past its end (or the limit).
  int Byte(int64_t p) {
    if (p < 0 || p >= end_) return -1;
    if (p < bufStart_ || p >= bufStart_ + bufLen_) {
      if (!Load(p)) return -1;
    }
    return buf_[static_cast<size_t>(p - bufStart_)];
  }

  void Start(int64_t pos) {
    pos_ = pos;
    acc_ = 0;
    bits_ = 0;
    stop_ = Stop::None;
    n_ = 0;
    anchorN_ = 0;
    AddAnchor(pos);
    zeroRun_ = 0;
    suspect_ = -1;
  }

  void Fill() {
    while (bits_ <= 56 && stop_ == Stop::None) {
      int64_t i = pos_ - bufStart_;
      if (i < 0 || i >= bufLen_) {
        if (!Load(pos_)) {
          stop_ = Stop::End;
          return;
        }
        i = 0;
      }
      // The bytes before the first FF (stuffing, markers) or 00 (the zero runs) go in
      // together, as many as fit.
      if (bufLen_ - i >= 8) {
        uint64_t x;
        std::memcpy(&x, &buf_[static_cast<size_t>(i)], 8);
        x = __builtin_bswap64(x);
        const uint64_t special = SpecialBytes(x);
        const int plain = special ? __builtin_clzll(special) >> 3 : 8;
        const int take = std::min((64 - bits_) >> 3, plain);
        if (take > 0) {
          const uint64_t keep = take == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (take * 8));
          acc_ |= (x & keep) >> bits_;
          bits_ += take * 8;
          n_ += static_cast<uint32_t>(take);
          pos_ += take;
          zeroRun_ = 0;
          continue;
        }
      }
      const uint8_t b = buf_[static_cast<size_t>(i)];
      if (b != 0xFF) {
        Push(b, pos_);
        ++pos_;
        continue;
      }
      const int b2 = Byte(pos_ + 1);
      if (b2 == 0) {
        Push(0xFF, pos_);
        pos_ += 2;
        AddAnchor(pos_);
      } else if (b2 < 0) {
        stop_ = Stop::End;
      } else {
        stop_ = Stop::Marker;
      }
    }
  }

  // Fill's common case on a caller's copy of the bit buffer: to 57 bits or more in one go
  // when the window holds the bytes and none of them is FF or 00. False: Fill must do it.
  bool QuickFill(uint64_t& acc, int& nb) {
    const int64_t i = pos_ - bufStart_;
    if (stop_ != Stop::None || nb < 0 || i < 0 || i + 8 > bufLen_) return false;
    uint64_t x;
    std::memcpy(&x, &buf_[static_cast<size_t>(i)], 8);
    x = __builtin_bswap64(x);
    const int take = (64 - nb) >> 3;
    const uint64_t keep = take == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (take * 8));
    if (SpecialBytes(x) & keep) return false;
    acc |= (x & keep) >> nb;
    nb += take * 8;
    n_ += static_cast<uint32_t>(take);
    pos_ += take;
    zeroRun_ = 0;
    return true;
  }

  uint32_t Peek16() {
    if (bits_ < 16) [[unlikely]]
      Fill();
    return static_cast<uint32_t>(acc_ >> 48);
  }
  void Skip(int n) {
    acc_ <<= n;
    bits_ -= n;
  }
  uint32_t Get(int n) {
    if (n == 0) return 0;
    if (bits_ < n) Fill();
    const uint32_t v = static_cast<uint32_t>(acc_ >> (64 - n));
    Skip(n);
    return v;
  }
  // n bits one by one, as n calls of Get(1) would take them (refilling where they would).
  void SkipBits(int n) {
    if (n < bits_) [[likely]] {
      Skip(n);
      return;
    }
    while (n > 0) {
      if (bits_ < 1) {
        Fill();
        if (bits_ < 1) {
          acc_ = 0;
          bits_ -= n;
          return;
        }
      }
      const int t = std::min(n, bits_);
      Skip(t);
      n -= t;
    }
  }
  int32_t Extend(int s) {
    if (s == 0) return 0;
    int32_t v = static_cast<int32_t>(Get(s));
    if (v < (1 << (s - 1))) v -= (1 << s) - 1;
    return v;
  }
  // The symbol of the next code, or -1 for a code no table entry has.
  int Decode(const Huff& h) {
    const uint32_t p = Peek16();
    const uint16_t f = h.fast[p >> (16 - kFastBits)];
    if (f) {
      Skip(f >> 8);
      return f & 0xFF;
    }
    for (int l = kFastBits + 1; l <= 16; ++l) {
      const int32_t c = static_cast<int32_t>(p >> (16 - l));
      if (c <= h.maxcode[l]) {
        Skip(l);
        return h.vals[(c + h.valoff[l]) & 0xFF];
      }
    }
    return -1;
  }

  // The end of the source within [from, to), given that to - 1 is past it.
  int64_t EndIn(int64_t from, int64_t to) {
    while (from < to) {
      const int64_t mid = from + (to - from) / 2;
      if (Byte(mid) < 0) to = mid;
      else from = mid + 1;
    }
    return from;
  }

  bool Overrun() const { return bits_ < 0; }
  Stop Stopped() const { return stop_; }
  int64_t MarkerAt() const { return pos_; }
  int BitsLeft() const { return bits_; }
  uint64_t Acc() const { return acc_; }
  int64_t Suspect() const { return suspect_; }
  void ClearSuspect() { suspect_ = -1; }

  // The byte that holds the bit `ahead` bits past the next one still to be read (ahead 0:
  // the last bit read).
  int64_t ByteAt(int ahead) const {
    if (bits_ < 0) return pos_;
    const int64_t used = static_cast<int64_t>(n_) * 8 - bits_ + ahead;
    const int64_t idx = used > 0 ? (used - 1) >> 3 : 0;
    if (idx >= static_cast<int64_t>(n_)) return pos_;
    // The newest run of bytes that began at or before the byte.
    const uint32_t oldest = anchorN_ > kAnchors ? anchorN_ - kAnchors : 0;
    for (uint32_t a = anchorN_; a-- > oldest;) {
      const Anchor& an = anchors_[a % kAnchors];
      if (an.n <= idx || a == oldest) return an.pos + (idx - static_cast<int64_t>(an.n));
    }
    return pos_;
  }

 private:
  bool Load(int64_t p) {
    if (p < 0 || p >= end_) return false;
    const int64_t want = std::min<int64_t>(window_, end_ - p);
    window_ = std::min<int64_t>(window_ * 2, kWindow);
    // As big as the bytes asked for: a small file does not pay for a whole window.
    if (static_cast<int64_t>(buf_.size()) < want) buf_.resize(static_cast<size_t>(want));
    const int64_t got = read_(p, buf_.data(), want);
    if (got <= 0) {
      end_ = p;
      return false;
    }
    if (got < want) end_ = p + got;
    bufStart_ = p;
    bufLen_ = got;
    return true;
  }

  void AddAnchor(int64_t pos) {
    anchors_[anchorN_ % kAnchors] = {pos, n_};
    ++anchorN_;
  }

  void Push(uint8_t b, int64_t at) {
    acc_ |= static_cast<uint64_t>(b) << (56 - bits_);
    bits_ += 8;
    ++n_;
    if (b != 0) {
      zeroRun_ = 0;
      return;
    }
    if (zeroRun_++ == 0) zeroStart_ = at;
    if (suspect_ < 0) {
      const int64_t a = (zeroStart_ + JpegCheckSector - 1) / JpegCheckSector * JpegCheckSector;
      if (at + 1 >= a + JpegCheckSector) suspect_ = a;
    }
  }

  ReadAtFn read_;
  int64_t end_;
  std::vector<uint8_t> buf_;
  int64_t bufStart_ = 0, bufLen_ = 0;
  int64_t window_ = kWindow;  // the next read's size
  int64_t pos_ = 0;
  uint64_t acc_ = 0;
  int bits_ = 0;
  Stop stop_ = Stop::None;
  uint32_t n_ = 0;
  std::array<Anchor, kAnchors> anchors_{};
  uint32_t anchorN_ = 0;
  int64_t zeroRun_ = 0, zeroStart_ = 0, suspect_ = -1;
};

}  // namespace engine::formats::jpegcheck
