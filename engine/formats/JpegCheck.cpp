#include "engine/formats/JpegCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace engine::formats {

namespace {

constexpr int kFastBits = 10;
// Index bits of the table that decodes up to two AC coefficients, codes and values, at once.
constexpr int kPairBits = 11;
constexpr int64_t kWindow = 64 * 1024;
// Bounds that keep one hostile header's work small: the coefficient history of a
// progressive image, and the scans of one image.
constexpr int64_t kMaxBlocks = int64_t{1} << 22;
constexpr int kMaxScans = 256;
// A coefficient limit where no quantisation table says more.
constexpr int32_t kNoLimit = int32_t{1} << 20;

// An entry of the pair table: the bits taken, then for one or two symbols the zero run
// and the value (8 bits), whether a second symbol is there and whether the last one is an
// end of block. 0: the first code or value does not fit, or its value needs more bits.
namespace pair {
constexpr int kLen = 0, kRun1 = 5, kVal1 = 9, kRun2 = 17, kVal2 = 21;
constexpr uint32_t kTwo = 1u << 29, kEnd = 1u << 30;
inline int Len(uint32_t e) { return static_cast<int>(e & 31); }
inline int Run1(uint32_t e) { return static_cast<int>(e >> kRun1 & 15); }
inline int Run2(uint32_t e) { return static_cast<int>(e >> kRun2 & 15); }
inline int32_t Val1(uint32_t e) { return static_cast<int8_t>(e >> kVal1 & 0xFF); }
inline int32_t Val2(uint32_t e) { return static_cast<int8_t>(e >> kVal2 & 0xFF); }
}  // namespace pair

// A Huffman table: a first-level lookup of kFastBits bits, the canonical code bounds for
// longer codes, the common short code-plus-value cases folded into one lookup, and the
// pair table. Built once per DHT and shared, unchanged, by copies of a check.
struct Huff {
  uint16_t fast[1 << kFastBits];   // (length << 8) | symbol; 0: longer than kFastBits
  int32_t fastAc[1 << kFastBits];  // value << 16 | run << 8 | total length; 0: none
  int32_t fastDc[1 << kFastBits];  // value << 16 | total length, DC sizes up to 11; 0: none
  uint32_t pairs[1 << kPairBits];
  int32_t maxcode[17];
  int32_t valoff[17];
  uint8_t vals[256];

  bool Build(const uint8_t* counts, const uint8_t* values, int n) {
    std::memset(fast, 0, sizeof fast);
    std::memset(fastAc, 0, sizeof fastAc);
    std::memset(fastDc, 0, sizeof fastDc);
    std::memset(pairs, 0, sizeof pairs);
    std::memcpy(vals, values, static_cast<size_t>(n));
    int32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
      const int c = counts[l - 1];
      valoff[l] = k - code;
      maxcode[l] = c ? code + c - 1 : -1;
      for (int i = 0; i < c; ++i, ++code, ++k) {
        if (code >= (1 << l)) return false;  // more codes than the length has
        if (l > kFastBits) continue;
        const int shift = kFastBits - l;
        for (int j = 0; j < (1 << shift); ++j) {
          const int idx = (code << shift) | j;
          fast[idx] = static_cast<uint16_t>((l << 8) | values[k]);
          const int run = values[k] >> 4, size = values[k] & 15;
          if (size && l + size <= kFastBits) {
            int v = (idx >> (kFastBits - l - size)) & ((1 << size) - 1);
            if (v < (1 << (size - 1))) v -= (1 << size) - 1;
            fastAc[idx] = static_cast<int32_t>(static_cast<uint32_t>(v) << 16) | (run << 8) | (l + size);
          }
          const int dcSize = values[k];
          if (dcSize <= 11 && l + dcSize <= kFastBits) {
            int v = dcSize ? (idx >> (kFastBits - l - dcSize)) & ((1 << dcSize) - 1) : 0;
            if (dcSize && v < (1 << (dcSize - 1))) v -= (1 << dcSize) - 1;
            fastDc[idx] = static_cast<int32_t>(static_cast<uint32_t>(v) << 16) | (l + dcSize);
          }
        }
      }
      code <<= 1;
    }
    BuildPairs();
    return true;
  }

 private:
  // A symbol's code and value within the top `avail` bits of bits (left-aligned in 32):
  // the bits taken and the entry fields, or 0 when they do not fit or do not qualify.
  struct One {
    int len, run, value;
    bool eob;
  };
  bool First(uint32_t bits, int avail, One& o) const {
    for (int l = 1; l <= std::min(avail, 16); ++l) {
      const int32_t c = static_cast<int32_t>(bits >> (32 - l));
      if (c <= maxcode[l]) {
        const int rs = vals[(c + valoff[l]) & 0xFF];
        const int run = rs >> 4, size = rs & 15;
        o.eob = rs == 0;
        if (size == 0 && run != 0 && run != 15) return false;  // an EOB run: progressive only
        if (size > 7 || l + size > avail) return false;
        int v = size ? static_cast<int>((bits << l) >> (32 - size)) : 0;
        if (size && v < (1 << (size - 1))) v -= (1 << size) - 1;
        o.len = l + size;
        o.run = run;
        o.value = v;
        return true;
      }
    }
    return false;
  }
  void BuildPairs() {
    for (uint32_t idx = 0; idx < (1u << kPairBits); ++idx) {
      const uint32_t bits = idx << (32 - kPairBits);
      One a;
      if (!First(bits, kPairBits, a)) continue;
      uint32_t e = static_cast<uint32_t>(a.len) | static_cast<uint32_t>(a.run) << pair::kRun1 |
                   (static_cast<uint32_t>(a.value) & 0xFF) << pair::kVal1;
      One b;
      if (a.eob) {
        e |= pair::kEnd;
      } else if (First(bits << a.len, kPairBits - a.len, b)) {
        e = (e & ~31u) | static_cast<uint32_t>(a.len + b.len);
        e |= pair::kTwo | static_cast<uint32_t>(b.run) << pair::kRun2 | (static_cast<uint32_t>(b.value) & 0xFF)
                                                                             << pair::kVal2;
        if (b.eob) e |= pair::kEnd;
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

// The bits set in one word, to find the place of the n-th of them: the byte counts
// summed once by one multiplication, then per question a compare of all bytes at once
// and a table within the byte.
struct SelectTable {
  uint8_t at[256][8];  // byte, n: the place of the byte's (n+1)-th bit set
  constexpr SelectTable() : at{} {
    for (int b = 0; b < 256; ++b) {
      int n = 0;
      for (int i = 0; i < 8; ++i)
        if (b >> i & 1) at[b][n++] = static_cast<uint8_t>(i);
    }
  }
};
constexpr SelectTable kSelectTable;

class Ranks {
 public:
  explicit Ranks(uint64_t v) : v_(v) {
    uint64_t c = v - ((v >> 1) & 0x5555555555555555ull);
    c = (c & 0x3333333333333333ull) + ((c >> 2) & 0x3333333333333333ull);
    c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    sums_ = c * kOnes;  // byte i: bits set in bytes 0 to i
  }
  // The place of the (n+1)-th bit set, 64 when fewer are set.
  int Select(int n) const {
    const uint64_t reached = ((sums_ | kHighs) - kOnes * static_cast<uint64_t>(n + 1)) & kHighs;
    if (!reached) return 64;
    const int byte = __builtin_ctzll(reached) >> 3;
    const int before = byte ? static_cast<int>(sums_ >> (8 * byte - 8) & 0xFF) : 0;
    return 8 * byte + kSelectTable.at[v_ >> (8 * byte) & 0xFF][n - before];
  }

 private:
  static constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  uint64_t v_, sums_;
};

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

  Bits(TReadAt read, int64_t end) : read_(std::move(read)), end_(end) { buf_.resize(kWindow + 8); }

  // The bytes from here on come from another reader (or end elsewhere); what is loaded
  // stays.
  void Rebind(TReadAt read, int64_t end) {
    if (read) read_ = std::move(read);
    end_ = end;
    bufStart_ = bufLen_ = 0;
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
  State Save() const {
    return {pos_, acc_, bits_, stop_, n_, anchors_, anchorN_, zeroRun_, zeroStart_, suspect_};
  }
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
    const int64_t want = std::min<int64_t>(kWindow, end_ - p);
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

  TReadAt read_;
  int64_t end_;
  std::vector<uint8_t> buf_;
  int64_t bufStart_ = 0, bufLen_ = 0;
  int64_t pos_ = 0;
  uint64_t acc_ = 0;
  int bits_ = 0;
  Stop stop_ = Stop::None;
  uint32_t n_ = 0;
  std::array<Anchor, kAnchors> anchors_{};
  uint32_t anchorN_ = 0;
  int64_t zeroRun_ = 0, zeroStart_ = 0, suspect_ = -1;
};

struct Component {
  int id = 0, h = 1, v = 1, tq = 0;
  int64_t bw = 0, bh = 0;    // blocks of the component alone (a non-interleaved scan)
  std::vector<uint64_t> nz;  // progressive: per block, the coefficients known nonzero
  bool coded = false;
};

// The checks index coefficients in the order they are coded (zig-zag, as DQT lists them).
struct ScanComp {
  Component* c = nullptr;
  const Huff* dc = nullptr;
  const Huff* ac = nullptr;
  int32_t pred = 0;
  int32_t dcMax = 0;
  // Past 63: room for the runs of two coefficients decoded at once, checked apart.
  int32_t acMax[96] = {};
};

enum class Fail { None, Corrupt };

class Checker {
 public:
  Checker(TReadAt read, int64_t start, int64_t limit)
      : bits_(std::move(read), limit > INT64_MAX - start ? INT64_MAX : start + limit),
        start_(start),
        end_(limit > INT64_MAX - start ? INT64_MAX : start + limit) {}

  // A copy checks on by itself: its scan points at its own components (the tables are
  // shared: no copy changes one).
  Checker(const Checker& o) = default;
  Checker& operator=(const Checker& o) = default;
  void Repoint(const Checker& o) {
    for (size_t i = 0; i < sc_.size(); ++i) {
      sc_[i].c = &comps_[static_cast<size_t>(o.sc_[i].c - o.comps_.data())];
    }
  }

  // Checks (or goes on checking) to the answer.
  TJpegCheck Run() {
    if (!started_) {
      started_ = true;
      res_.At = start_;
      res_.Sync = start_;
      const int b0 = bits_.Byte(start_), b1 = b0 == 0xFF ? bits_.Byte(start_ + 1) : 0;
      if (b0 < 0 || b1 < 0) {
        started_ = false;  // nothing taken in yet
        return Truncated(b0 < 0 ? start_ : start_ + 1);
      }
      if (b0 != 0xFF || b1 != 0xD8) return Corrupt(start_);
      hdrPos_ = start_ + 2;
    }
    for (;;) {
      if (inScan_) {
        const TJpegCheck* r = ScanLoop();
        if (r) return *r;
        inScan_ = false;
        hdrPos_ = bits_.MarkerAt();
        continue;
      }
      const int64_t pos = hdrPos_;
      int b = bits_.Byte(pos);
      if (b < 0) return Truncated(pos);
      if (b != 0xFF) return Corrupt(pos);
      int64_t m = pos + 1;
      while ((b = bits_.Byte(m)) == 0xFF) ++m;
      if (b < 0) return Truncated(m);
      const int64_t markerAt = m - 1;
      if (b == 0xD9) {
        if (!haveFrame_ || res_.Scans == 0) return Corrupt(markerAt);
        if (!res_.Progressive)
          for (const Component& c : comps_)
            if (!c.coded) return Corrupt(markerAt);
        res_.Verdict = TJpegVerdict::Complete;
        res_.At = m + 1;
        return res_;
      }
      if (b == 0xD8 || b == 0x00 || b == 0x01 || (b >= 0xD0 && b <= 0xD7) || (b >= 0x02 && b <= 0xBF))
        return Corrupt(markerAt);
      const int l1 = bits_.Byte(m + 1), l2 = bits_.Byte(m + 2);
      if (l1 < 0 || l2 < 0) return Truncated(m + 1);
      const int64_t len = l1 * 256 + l2;
      if (len < 2) return Corrupt(m + 1);
      const int64_t body = m + 3, end = m + 1 + len;
      seg_.clear();
      if (b == 0xC4 || b == 0xDB || b == 0xDD || b == 0xDA || (b >= 0xC0 && b <= 0xCF)) {
        if (len > 65535) return Corrupt(m + 1);
        for (int64_t p = body; p < end; ++p) {
          const int v = bits_.Byte(p);
          if (v < 0) return Truncated(p);
          seg_.push_back(static_cast<uint8_t>(v));
        }
      } else if (bits_.Byte(end - 1) < 0) {
        return Truncated(bits_.EndIn(body, end));
      }
      Fail f = Fail::None;
      switch (b) {
        case 0xC0:
        case 0xC1:
        case 0xC2: f = Frame(b); break;
        case 0xC4: f = Dht(); break;
        case 0xDB: f = Dqt(); break;
        case 0xDD:
          if (seg_.size() != 2) return Corrupt(markerAt);
          restart_ = seg_[0] * 256 + seg_[1];
          break;
        case 0xDA: {
          if (!haveFrame_ || ++res_.Scans > kMaxScans) return Corrupt(markerAt);
          f = Sos();
          if (f != Fail::None) break;
          StartScan(end);
          continue;
        }
        default:
          if ((b >= 0xC0 && b <= 0xCF) || b == 0xDC) {
            res_.Verdict = TJpegVerdict::CannotCheck;
            res_.At = markerAt;
            return res_;
          }
          break;  // application segments, comments, extensions: skipped
      }
      if (f == Fail::Corrupt) return Corrupt(markerAt);
      hdrPos_ = end;
    }
  }

  // Checks until the data reaches fence: true when it did, the check then standing at
  // the start of the MCU (or segment) the fence cut, every byte it has taken in lying
  // before the fence; false when the answer came first (in out).
  bool RunTo(int64_t fence, TJpegCheck& out) {
    fenced_ = true;
    bits_.SetEnd(std::min(fence, end_));
    out = Run();
    fenced_ = false;
    if (out.Verdict != TJpegVerdict::Truncated || (inScan_ && !mark_.valid)) return false;
    if (inScan_) Unwind();
    res_.Verdict = TJpegVerdict::Corrupt;
    return true;
  }

  // After RunTo: the bytes from the fence on come from read (the same positions). Data
  // that turns into whole sectors of zeros counts as broken at once.
  TJpegCheck Continue(TReadAt read) {
    bits_.Rebind(std::move(read), end_);
    strictZeros_ = true;
    return Run();
  }

 private:
  TJpegCheck Corrupt(int64_t at) {
    res_.Verdict = TJpegVerdict::Corrupt;
    res_.At = at;
    return res_;
  }
  TJpegCheck Truncated(int64_t at) {
    res_.Verdict = TJpegVerdict::Truncated;
    res_.At = at;
    return res_;
  }

  Fail Frame(int marker) {
    if (haveFrame_ || seg_.size() < 6) return Fail::Corrupt;
    haveFrame_ = true;
    baseline_ = marker == 0xC0;
    res_.Progressive = marker == 0xC2;
    precision_ = seg_[0];
    if (precision_ != 8 && (baseline_ || precision_ != 12)) return Fail::Corrupt;
    height_ = seg_[1] * 256 + seg_[2];
    width_ = seg_[3] * 256 + seg_[4];
    const int n = seg_[5];
    if (width_ == 0 || height_ == 0 || n < 1 || n > 4 || seg_.size() != 6 + 3 * static_cast<size_t>(n))
      return Fail::Corrupt;  // a zero height (DNL) is not produced by cameras
    comps_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      Component& c = comps_[static_cast<size_t>(i)];
      c.id = seg_[6 + 3 * i];
      c.h = seg_[7 + 3 * i] >> 4;
      c.v = seg_[7 + 3 * i] & 15;
      c.tq = seg_[8 + 3 * i];
      if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) return Fail::Corrupt;
      for (int j = 0; j < i; ++j)
        if (comps_[static_cast<size_t>(j)].id == c.id) return Fail::Corrupt;
      hmax_ = std::max(hmax_, c.h);
      vmax_ = std::max(vmax_, c.v);
    }
    for (Component& c : comps_) {
      c.bw = ((static_cast<int64_t>(width_) * c.h + hmax_ - 1) / hmax_ + 7) / 8;
      c.bh = ((static_cast<int64_t>(height_) * c.v + vmax_ - 1) / vmax_ + 7) / 8;
    }
    return Fail::None;
  }

  Fail Dht() {
    size_t p = 0;
    while (p < seg_.size()) {
      if (p + 17 > seg_.size()) return Fail::Corrupt;
      const int tc = seg_[p] >> 4, th = seg_[p] & 15;
      if (tc > 1 || th > 3) return Fail::Corrupt;
      int n = 0;
      for (int i = 0; i < 16; ++i) n += seg_[p + 1 + i];
      if (n > 256 || p + 17 + n > seg_.size()) return Fail::Corrupt;
      auto h = std::make_shared<Huff>();
      if (!h->Build(&seg_[p + 1], &seg_[p + 17], n)) return Fail::Corrupt;
      (tc ? ac_[th] : dc_[th]) = std::move(h);
      p += 17 + static_cast<size_t>(n);
    }
    return Fail::None;
  }

  Fail Dqt() {
    size_t p = 0;
    while (p < seg_.size()) {
      const int pq = seg_[p] >> 4, tq = seg_[p] & 15;
      if (pq > 1 || tq > 3 || p + 1 + 64 * (pq + 1) > seg_.size()) return Fail::Corrupt;
      for (int k = 0; k < 64; ++k)
        quant_[tq][k] = pq ? static_cast<uint16_t>(seg_[p + 1 + 2 * k] * 256 + seg_[p + 2 + 2 * k]) : seg_[p + 1 + k];
      qdefined_[tq] = true;
      p += 1 + 64 * static_cast<size_t>(pq + 1);
    }
    return Fail::None;
  }

  Fail Sos() {
    if (seg_.empty()) return Fail::Corrupt;
    const int ns = seg_[0];
    if (ns < 1 || ns > 4 || seg_.size() != 4 + 2 * static_cast<size_t>(ns)) return Fail::Corrupt;
    ss_ = seg_[1 + 2 * ns];
    se_ = seg_[2 + 2 * ns];
    ah_ = seg_[3 + 2 * ns] >> 4;
    al_ = seg_[3 + 2 * ns] & 15;
    if (res_.Progressive) {
      if (ss_ > se_ || se_ > 63 || (ss_ == 0 && se_ != 0) || (ss_ > 0 && ns != 1) || ah_ > 13 || al_ > 13)
        return Fail::Corrupt;
    } else if (ss_ != 0 || se_ != 63 || ah_ != 0 || al_ != 0) {
      return Fail::Corrupt;
    }
    sc_.assign(static_cast<size_t>(ns), ScanComp{});
    int blocks = 0;
    const int maxTable = baseline_ ? 1 : 3;
    for (int i = 0; i < ns; ++i) {
      const int id = seg_[1 + 2 * i];
      const int td = seg_[2 + 2 * i] >> 4, ta = seg_[2 + 2 * i] & 15;
      Component* c = nullptr;
      for (Component& x : comps_)
        if (x.id == id) c = &x;
      if (!c || td > maxTable || ta > maxTable) return Fail::Corrupt;
      for (int j = 0; j < i; ++j)
        if (sc_[static_cast<size_t>(j)].c == c) return Fail::Corrupt;
      ScanComp& s = sc_[static_cast<size_t>(i)];
      s.c = c;
      const bool needDc = ss_ == 0 && ah_ == 0, needAc = se_ > 0;
      if ((needDc && !dc_[td]) || (needAc && !ac_[ta])) return Fail::Corrupt;
      s.dc = dc_[td].get();
      s.ac = ac_[ta].get();
      // Limits of a block of samples of the precision: |DC| <= 2^(P+2), |AC| < 2^(P+3)
      // (with room), divided by the step and scaled down by the point transform.
      const uint16_t* q = quant_[c->tq];
      const bool hasQ = qdefined_[c->tq];
      const int32_t dcSpan = int32_t{1} << (precision_ + 2), acSpan = int32_t{1} << (precision_ + 3);
      s.dcMax = hasQ && q[0] ? ((dcSpan / q[0] + 1) >> al_) + 1 : kNoLimit;
      for (int k = 0; k < 64; ++k) s.acMax[k] = hasQ && q[k] ? ((acSpan / q[k] + 1) >> al_) + 1 : kNoLimit;
      blocks += c->h * c->v;
      c->coded = true;
      if (res_.Progressive && se_ > 0 && c->nz.empty()) {
        if (c->bw * c->bh > kMaxBlocks) return Fail::Corrupt;
        c->nz.assign(static_cast<size_t>(c->bw * c->bh), 0);
      }
    }
    if (ns > 1 && blocks > 10) return Fail::Corrupt;
    return Fail::None;
  }

  // Sets up the decoding of a scan whose data begins at data.
  void StartScan(int64_t data) {
    bits_.Start(data);
    res_.Sync = data;
    if (res_.Data == 0) res_.Data = data;
    interleaved_ = sc_.size() > 1;
    int64_t mcusY;
    if (interleaved_) {
      mcusX_ = (width_ + 8 * hmax_ - 1) / (8 * hmax_);
      mcusY = (height_ + 8 * vmax_ - 1) / (8 * vmax_);
    } else {
      mcusX_ = sc_[0].c->bw;
      mcusY = sc_[0].c->bh;
    }
    total_ = mcusX_ * mcusY;
    eobrun_ = 0;
    nextRst_ = 0;
    inInterval_ = 0;
    mcu_ = 0;
    mark_.valid = false;
    inScan_ = true;
  }

  // Where a fenced check stands at the start of each MCU, to go back to.
  void Mark() {
    mark_.valid = true;
    mark_.bits = bits_.Save();
    mark_.mcu = mcu_;
    mark_.inInterval = inInterval_;
    mark_.nextRst = nextRst_;
    mark_.eobrun = eobrun_;
    mark_.sync = res_.Sync;
    for (size_t i = 0; i < sc_.size(); ++i) mark_.pred[i] = sc_[i].pred;
    mark_.nz = HasNz() ? sc_[0].c->nz[static_cast<size_t>(mcu_)] : 0;
  }
  void Unwind() {
    bits_.Restore(mark_.bits);
    mcu_ = mark_.mcu;
    inInterval_ = mark_.inInterval;
    nextRst_ = mark_.nextRst;
    eobrun_ = mark_.eobrun;
    res_.Sync = mark_.sync;
    for (size_t i = 0; i < sc_.size(); ++i) sc_[i].pred = mark_.pred[i];
    if (HasNz()) sc_[0].c->nz[static_cast<size_t>(mcu_)] = mark_.nz;
  }
  // Whether the MCU at hand is one block whose coefficient history the scan changes.
  bool HasNz() const { return !interleaved_ && mcu_ < total_ && !sc_[0].c->nz.empty(); }

  // Decodes the scan from where it stands. Returns null when the scan ended at a marker
  // that may follow it (the reader then stands at that marker), else the answer.
  const TJpegCheck* ScanLoop() {
    for (; mcu_ < total_; ++mcu_) {
      if (fenced_) Mark();
      if (restart_ && inInterval_ == restart_) {
        if (!Padding()) return &out_;
        const int64_t mk = bits_.MarkerAt();
        int64_t m = mk + 1;
        int b;
        while ((b = bits_.Byte(m)) == 0xFF) ++m;
        if (b < 0) return SetOut(TJpegVerdict::Truncated, m);
        if (b != 0xD0 + nextRst_) return SetOut(TJpegVerdict::Corrupt, mk + 1);
        nextRst_ = (nextRst_ + 1) & 7;
        bits_.Start(m + 1);
        res_.Sync = m + 1;
        for (ScanComp& s : sc_) s.pred = 0;
        eobrun_ = 0;
        inInterval_ = 0;
      }
      Fail f;
      if (interleaved_) {
        // No block of an interleaved scan has a coefficient history: those are DC only
        // when progressive.
        f = Fail::None;
        for (ScanComp& s : sc_) {
          for (int b = s.c->h * s.c->v; b > 0 && f == Fail::None; --b) f = Block(s, -1);
          if (f != Fail::None) break;
        }
      } else {
        f = Block(sc_[0], mcu_);
        // A run of empty blocks of a first AC scan takes no bits: it is skipped whole.
        if (f == Fail::None && eobrun_ > 0 && ah_ == 0 && ss_ > 0) {
          int64_t skip = std::min<int64_t>(eobrun_, total_ - mcu_ - 1);
          if (restart_) skip = std::min<int64_t>(skip, restart_ - inInterval_ - 1);
          if (skip > 0) {
            eobrun_ -= skip;
            mcu_ += skip;
            inInterval_ += skip;
          }
        }
      }
      // A code that needed bits past the end of the source is cut, not wrong.
      const bool starved = bits_.Overrun() || (f == Fail::Corrupt && bits_.BitsLeft() < 16);
      if (starved && bits_.Stopped() == Stop::End) return SetOut(TJpegVerdict::Truncated, bits_.MarkerAt());
      // A marker before the MCU's data ended: the byte after its FF is the wrong one (the
      // FF itself may be a data byte whose stuffed 00 was lost).
      if (bits_.Overrun()) return SetOut(TJpegVerdict::Corrupt, bits_.MarkerAt() + 1);
      if (f == Fail::Corrupt) return SetOut(TJpegVerdict::Corrupt, failAt_);
      if (strictZeros_ && bits_.Suspect() >= 0) return SetOut(TJpegVerdict::Corrupt, bits_.Suspect());
      ++inInterval_;
    }
    if (fenced_) Mark();
    if (!Padding()) return &out_;
    int64_t m = bits_.MarkerAt() + 1;
    int b;
    while ((b = bits_.Byte(m)) == 0xFF) ++m;
    if (b < 0) return SetOut(TJpegVerdict::Truncated, m);
    if (b >= 0xD0 && b <= 0xD7) return SetOut(TJpegVerdict::Corrupt, bits_.MarkerAt() + 1);
    bits_.ClearSuspect();
    return nullptr;
  }

  // The bits after the last MCU of an interval or scan: fewer than eight, all 1, then a
  // marker.
  bool Padding() {
    bits_.Fill();
    const int left = bits_.BitsLeft();
    if (left >= 8) {
      SetOut(TJpegVerdict::Corrupt, bits_.ByteAt(8));
      return false;
    }
    if (bits_.Stopped() == Stop::End) {
      SetOut(TJpegVerdict::Truncated, bits_.MarkerAt());
      return false;
    }
    if (left > 0 && (bits_.Acc() >> (64 - left)) != (uint64_t{1} << left) - 1) {
      SetOut(TJpegVerdict::Corrupt, bits_.ByteAt(left));
      return false;
    }
    bits_.ClearSuspect();
    return true;
  }

  const TJpegCheck* SetOut(TJpegVerdict v, int64_t at) {
    // A failure after whole sectors of zeros is one from where the zeros began.
    const int64_t suspect = bits_.Suspect();
    if (v != TJpegVerdict::Complete && suspect >= 0 && suspect < at) at = suspect;
    out_ = res_;
    out_.Verdict = v;
    out_.At = at;
    return &out_;
  }

  Fail Bad(int ahead) {
    failAt_ = bits_.ByteAt(ahead);
    return Fail::Corrupt;
  }

  // The coefficients from k to the end of the scan's band.
  uint64_t BandFrom(int k) const {
    if (k > se_) return 0;
    const uint64_t upto = se_ == 63 ? ~uint64_t{0} : (uint64_t{1} << (se_ + 1)) - 1;
    return upto & ~((uint64_t{1} << k) - 1);
  }

  // One block of the scan; index is the block's place in the component's own grid (-1
  // for the padding blocks of an interleaved MCU at the image's edge).
  // The DC difference of a block: true when the predictor stays in range.
  Fail Dc(ScanComp& s) {
    if (bits_.bits_ < 16) [[unlikely]]
      bits_.Fill();
    if (bits_.bits_ >= 16) {
      const int32_t e = s.dc->fastDc[bits_.acc_ >> (64 - kFastBits)];
      if (e) {
        bits_.Skip(e & 0xFF);
        s.pred += e >> 16;
        if (s.pred > s.dcMax || -s.pred > s.dcMax) return Bad(0);
        return Fail::None;
      }
    }
    const int t = bits_.Decode(*s.dc);
    if (t < 0) return Bad(16);
    if (t > precision_ + 3) return Bad(0);
    s.pred += bits_.Extend(t);
    if (s.pred > s.dcMax || -s.pred > s.dcMax) return Bad(0);
    return Fail::None;
  }

  // A block of a sequential scan. Up to two coefficients come from one lookup while the
  // bits hold them and both check out; any other case takes the one-code step, whose
  // answers (the byte of a failure included) are the reference.
  Fail SequentialBlock(ScanComp& s) {
    if (Dc(s) != Fail::None) return Fail::Corrupt;
    const Huff& ac = *s.ac;
    const int32_t* acMax = s.acMax;
    // The bit buffer in locals for the hot loop, written back around the slow paths.
    uint64_t acc = bits_.acc_;
    int nb = bits_.bits_;
    for (int k = 1; k < 64;) {
      if (nb < 16 && !bits_.QuickFill(acc, nb)) [[unlikely]] {
        bits_.acc_ = acc;
        bits_.bits_ = nb;
        bits_.Fill();
        acc = bits_.acc_;
        nb = bits_.bits_;
      }
      // Two codes from one lookup only where the one-code steps would not refill between
      // them: the bytes taken in at any point stay those of the one-code steps.
      if (nb >= 16 + kPairBits) [[likely]] {
        const uint32_t e = ac.pairs[acc >> (64 - kPairBits)];
        if (e) [[likely]] {
          const int k1 = k + pair::Run1(e);
          const int k2 = k1 + 1 + pair::Run2(e);
          const int32_t v1 = pair::Val1(e), v2 = pair::Val2(e), m1 = acMax[k1], m2 = acMax[k2];
          const bool two = e & pair::kTwo;
          const bool bad = (k1 > 63) | (static_cast<uint32_t>(v1 + m1) > 2 * static_cast<uint32_t>(m1)) |
                           (two & ((k2 > 63) | (static_cast<uint32_t>(v2 + m2) > 2 * static_cast<uint32_t>(m2))));
          if (!bad) [[likely]] {
            const int n = pair::Len(e);
            acc <<= n;
            nb -= n;
            if (e & pair::kEnd) break;
            k = k2 + two;
            continue;
          }
        }
      }
      // One code the long way.
      const int32_t fa = ac.fastAc[acc >> (64 - kFastBits)];
      int32_t v;
      if (fa) {
        k += (fa >> 8) & 15;
        const int n = fa & 0xFF;
        acc <<= n;
        nb -= n;
        v = fa >> 16;
      } else {
        bits_.acc_ = acc;
        bits_.bits_ = nb;
        const int rs = bits_.Decode(ac);
        if (rs < 0) return Bad(16);
        const int r = rs >> 4, sz = rs & 15;
        if (sz == 0) {
          acc = bits_.acc_;
          nb = bits_.bits_;
          if (r == 15) {
            k += 16;
            if (k > 64) return Bad(0);
            continue;
          }
          if (r != 0) return Bad(0);
          break;
        }
        if (sz > precision_ + 2) return Bad(0);
        k += r;
        v = bits_.Extend(sz);
        acc = bits_.acc_;
        nb = bits_.bits_;
      }
      if (k > 63 || static_cast<uint32_t>(v + acMax[k]) > 2 * static_cast<uint32_t>(acMax[k])) {
        bits_.acc_ = acc;
        bits_.bits_ = nb;
        return Bad(0);
      }
      ++k;
    }
    bits_.acc_ = acc;
    bits_.bits_ = nb;
    return Fail::None;
  }

  Fail Block(ScanComp& s, int64_t index) {
    if (!res_.Progressive) return SequentialBlock(s);
    if (ss_ == 0) {
      if (ah_ == 0) return Dc(s);
      bits_.Get(1);
      return Fail::None;
    }
    uint64_t dummy = 0;
    uint64_t& nz = index >= 0 ? s.c->nz[static_cast<size_t>(index)] : dummy;
    if (ah_ == 0) return FirstAcBlock(s, nz);
    return RefineBlock(*s.ac, nz);
  }

  // The reader's bit buffer in registers for a block's loop (stores through a block's
  // coefficient history could otherwise alias it); written back around the reader's own
  // paths and before a failure is named.
  struct Reg {
    Bits& b;
    uint64_t acc;
    int nb;
    explicit Reg(Bits& bits) : b(bits), acc(bits.acc_), nb(bits.bits_) {}
    void Put() {
      b.acc_ = acc;
      b.bits_ = nb;
    }
    void Get() {
      acc = b.acc_;
      nb = b.bits_;
    }
    // As the reader's Peek16 does.
    void Need16() {
      if (nb < 16 && !b.QuickFill(acc, nb)) [[unlikely]] {
        Put();
        b.Fill();
        Get();
      }
    }
    void Skip(int n) {
      acc <<= n;
      nb -= n;
    }
    uint32_t Top(int n) const { return static_cast<uint32_t>(acc >> (64 - n)); }
  };

  // A block of a first AC scan of a progressive image (or a run of empty ones).
  Fail FirstAcBlock(ScanComp& s, uint64_t& nzOut) {
    if (eobrun_ > 0) {
      --eobrun_;
      return Fail::None;
    }
    const Huff& ac = *s.ac;
    uint64_t nz = nzOut;
    Reg g(bits_);
    for (int k = ss_; k <= se_; ++k) {
      g.Need16();
      const int32_t fa = ac.fastAc[g.Top(kFastBits)];
      if (fa) {
        k += (fa >> 8) & 15;
        g.Skip(fa & 0xFF);
        const int32_t v = fa >> 16;
        if (k > se_ || v > s.acMax[k] || -v > s.acMax[k]) {
          g.Put();
          return Bad(0);
        }
        nz |= uint64_t{1} << k;
        continue;
      }
      g.Put();
      const int rs = bits_.Decode(ac);
      if (rs < 0) return Bad(16);
      const int r = rs >> 4, sz = rs & 15;
      if (sz) {
        if (sz > precision_ + 2) return Bad(0);
        k += r;
        const int32_t v = bits_.Extend(sz);
        if (k > se_) return Bad(0);
        if (v > s.acMax[k] || -v > s.acMax[k]) return Bad(0);
        nz |= uint64_t{1} << k;
      } else if (r < 15) {
        eobrun_ = (int64_t{1} << r) + bits_.Get(r) - 1;
        g.Get();
        break;
      } else {
        k += 15;
        if (k > se_) return Bad(0);
      }
      g.Get();
    }
    g.Put();
    nzOut = nz;
    return Fail::None;
  }

  // A block of a refinement scan: correction bits for coefficients already nonzero, new
  // coefficients of size 1 only.
  Fail RefineBlock(const Huff& ac, uint64_t& nzOut) {
    uint64_t nz = nzOut;
    int k = ss_;
    if (eobrun_ == 0) {
      const Ranks zeros(~nz & BandFrom(k));
      int passed = 0;  // of the coefficients still zero
      Reg g(bits_);
      for (; k <= se_; ++k) {
        g.Need16();
        const uint16_t f = ac.fast[g.Top(kFastBits)];
        int rs;
        if (f) {
          g.Skip(f >> 8);
          rs = f & 0xFF;
        } else {
          g.Put();
          rs = bits_.Decode(ac);
          if (rs < 0) return Bad(16);
          g.Get();
        }
        const int r = rs >> 4;
        const int sz = rs & 15;
        if (sz) {
          if (sz != 1) {
            g.Put();
            return Bad(0);
          }
          if (g.nb < 1) {
            g.Put();
            bits_.Get(1);
            g.Get();
          } else {
            g.Skip(1);
          }
        } else if (r != 15) {
          g.Put();
          eobrun_ = (int64_t{1} << r) + bits_.Get(r);
          g.Get();
          break;
        }
        // Past r coefficients still zero to the next one still zero, or to the end of the
        // band, with a correction bit for each nonzero one on the way: those passed less
        // the r zero ones.
        // The coefficients still zero in the band were so when the block began (the new
        // ones lie behind k): the next one is found by its rank among them.
        const int found = zeros.Select(passed + r);
        int n;
        if (found < 64) {
          n = found - k - r;
          k = found;
          passed += r + 1;
        } else {
          n = Ones(nz & BandFrom(k));
          k = se_ + 1;
        }
        if (n < g.nb) {
          g.Skip(n);
        } else {
          g.Put();
          bits_.SkipBits(n);
          g.Get();
        }
        if (sz) {
          if (k > se_) {
            g.Put();
            return Bad(0);
          }
          nz |= uint64_t{1} << k;
        }
      }
      g.Put();
    }
    nzOut = nz;
    if (eobrun_ > 0) {
      // One correction bit for each coefficient already nonzero in the rest of the band.
      if (k <= se_)
        for (int left = Ones(nz & BandFrom(k)); left > 0; left -= 16) bits_.Get(std::min(left, 16));
      --eobrun_;
    }
    return Fail::None;
  }

  Bits bits_;
  int64_t start_, end_;
  bool started_ = false, inScan_ = false, fenced_ = false, strictZeros_ = false;
  int64_t hdrPos_ = 0;
  bool interleaved_ = false;
  int64_t mcusX_ = 0, total_ = 0, mcu_ = 0, inInterval_ = 0;
  int nextRst_ = 0;
  struct {
    bool valid = false;
    Bits::State bits;
    int64_t mcu, inInterval, eobrun, sync;
    int nextRst;
    int32_t pred[4];
    uint64_t nz;
  } mark_;
  TJpegCheck res_;
  TJpegCheck out_;
  std::vector<uint8_t> seg_;
  bool haveFrame_ = false, baseline_ = false;
  int precision_ = 8, width_ = 0, height_ = 0, hmax_ = 1, vmax_ = 1;
  std::vector<Component> comps_;
  std::shared_ptr<const Huff> dc_[4], ac_[4];
  uint16_t quant_[4][64] = {};
  bool qdefined_[4] = {};
  int64_t restart_ = 0;
  int ss_ = 0, se_ = 63, ah_ = 0, al_ = 0;
  std::vector<ScanComp> sc_;
  int64_t eobrun_ = 0;
  int64_t failAt_ = 0;
};

}  // namespace

TJpegCheck CheckJpeg(const TReadAt& read, int64_t start, int64_t limit) {
  if (start < 0 || limit <= 0) {
    TJpegCheck r;
    r.Verdict = TJpegVerdict::Truncated;
    r.At = r.Sync = std::max<int64_t>(start, 0);
    return r;
  }
  Checker checker(read, start, limit);
  return checker.Run();
}

struct TJpegResume::Impl {
  Checker c;
  explicit Impl(Checker checker) : c(std::move(checker)) {}
  Impl(const Impl& o) : c(o.c) { c.Repoint(o.c); }
};

TJpegResume::TJpegResume(TReadAt read, int64_t start, int64_t limit)
    : impl_(
          std::make_unique<Impl>(Checker(std::move(read), std::max<int64_t>(start, 0), std::max<int64_t>(limit, 1)))) {}
TJpegResume::TJpegResume(const TJpegResume& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
TJpegResume& TJpegResume::operator=(const TJpegResume& other) {
  // In place: the tables and buffers keep their memory, one trial after another.
  if (this != &other) {
    impl_->c = other.impl_->c;
    impl_->c.Repoint(other.impl_->c);
    result_ = other.result_;
  }
  return *this;
}
TJpegResume::~TJpegResume() = default;

bool TJpegResume::RunTo(int64_t fence) { return impl_->c.RunTo(fence, result_); }

TJpegCheck TJpegResume::Continue(TReadAt read) {
  result_ = impl_->c.Continue(std::move(read));
  return result_;
}

const char* JpegVerdictName(TJpegVerdict v) {
  switch (v) {
    case TJpegVerdict::Complete: return "complete";
    case TJpegVerdict::Truncated: return "truncated";
    case TJpegVerdict::Corrupt: return "corrupt";
    case TJpegVerdict::CannotCheck: return "cannot check";
  }
  return "?";
}

}  // namespace engine::formats
