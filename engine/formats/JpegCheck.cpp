#include "engine/formats/JpegCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/formats/JpegEntropy.h"

namespace engine::formats {

namespace jpegcheck {

// Bounds that keep one hostile header's work small: the coefficient history of a
// progressive image, and the scans of one image. Past them the check answers CannotCheck.
constexpr int64_t kMaxBlocks = int64_t{1} << 22;
constexpr int kMaxScans = 256;
// A coefficient limit where no quantisation table says more.
constexpr int32_t kNoLimit = int32_t{1} << 20;

struct Component {
  int id = 0, h = 1, v = 1, tq = 0;
  int64_t bw = 0, bh = 0;    // blocks of the component alone (a non-interleaved scan)
  std::vector<uint64_t> nz;  // progressive: per block, the coefficients known nonzero
  bool coded = false;
  // Per coefficient, the point transform of the scans that coded it so far (-1: none):
  // whether scans taken up after a break go on where the image stood.
  std::array<int8_t, 64> shift;
  // After a break in one of its AC scans: the blocks from here on may have a wrong history,
  // so refinement scans are checked only before it.
  int64_t trusted = INT64_MAX;
  Component() { shift.fill(-1); }
};

// The checks index coefficients in the order they are coded (zig-zag, as DQT lists them).
struct ScanComp {
  Component* c = nullptr;
  const Huff* dc = nullptr;
  const Huff* ac = nullptr;
  int32_t pred = 0;
  int32_t dcMax = 0;
  int32_t acMax[64] = {};
  // Per value size up to 7 bits: the coefficients where some value of that size lies
  // beyond acMax (the pair lookups leave those to the one-code step).
  uint64_t mayExceed[8] = {};
};

// Unchecked: a bound of the check itself is reached.
enum class Fail { None, Corrupt, Unchecked };

// A table shared by copies of a check: a copy onto a check that holds the same table leaves
// its count alone (trials copy the state at a break on every processor at once).
struct SharedHuff {
  std::shared_ptr<const Huff> p;
  SharedHuff() = default;
  SharedHuff(const SharedHuff&) = default;
  SharedHuff& operator=(const SharedHuff& o) {
    if (p != o.p) p = o.p;
    return *this;
  }
  SharedHuff& operator=(std::shared_ptr<const Huff> h) {
    p = std::move(h);
    return *this;
  }
  const Huff* get() const { return p.get(); }
  explicit operator bool() const { return p != nullptr; }
};

// A trial that decodes in a borrowed coefficient history notes each block's value before
// its first change, to put back after: a trial touches few of the blocks.
struct HistoryUndo {
  static constexpr size_t kComps = 4;
  std::vector<uint64_t> seen[kComps];  // per block, one bit: its old value is noted
  std::vector<std::pair<int64_t, uint64_t>> old[kComps];
  bool borrowed[kComps] = {};

  void Keep(size_t comp, int64_t index, uint64_t value) {
    std::vector<uint64_t>& s = seen[comp];
    const size_t word = static_cast<size_t>(index >> 6);
    if (word >= s.size()) s.resize(word + 1, 0);
    const uint64_t bit = uint64_t{1} << (index & 63);
    if (s[word] & bit) return;
    s[word] |= bit;
    old[comp].emplace_back(index, value);
  }
};

class Checker {
 public:
  Checker(ReadAtFn read, int64_t start, int64_t limit)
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

  // As a copy of o, less the bytes o has loaded (this keeps its own buffer's memory) and
  // its reader, and with o's coefficient history lent, not copied: for a check that goes on
  // over bytes of its own at once. o stays unused until GiveBack.
  void Borrow(Checker& o, HistoryUndo& undo) {
    std::vector<uint8_t> theirs, mine;
    theirs.swap(o.bits_.buf_);
    mine.swap(bits_.buf_);
    ReadAtFn theirRead;  // replaced by the trial's own at once: not copied
    theirRead.swap(o.bits_.read_);
    std::vector<uint64_t> history[HistoryUndo::kComps];
    const size_t n = std::min(o.comps_.size(), HistoryUndo::kComps);
    for (size_t i = 0; i < n; ++i) history[i].swap(o.comps_[i].nz);
    *this = o;
    Repoint(o);
    for (size_t i = 0; i < n; ++i) {
      comps_[i].nz.swap(history[i]);
      undo.borrowed[i] = !comps_[i].nz.empty();
    }
    undo_ = &undo;
    o.bits_.read_.swap(theirRead);
    bits_.buf_.swap(mine);
    o.bits_.buf_.swap(theirs);
    bits_.bufStart_ = bits_.bufLen_ = 0;
  }
  // After Borrow: o's history as it was lent. This check is not to go on after it.
  void GiveBack(Checker& o) {
    HistoryUndo& undo = *undo_;
    undo_ = nullptr;
    for (size_t i = 0; i < std::min(comps_.size(), HistoryUndo::kComps); ++i) {
      std::vector<uint64_t>& nz = comps_[i].nz;
      for (const auto& [index, value] : undo.old[i]) {
        nz[static_cast<size_t>(index)] = value;
        undo.seen[i][static_cast<size_t>(index >> 6)] = 0;
      }
      undo.old[i].clear();
      if (undo.borrowed[i]) o.comps_[i].nz.swap(nz);
      undo.borrowed[i] = false;
    }
  }

  // Checks (or goes on checking) to the answer.
  JpegCheck Run() {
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
        const JpegCheck* r = ScanLoop();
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
        // A component no scan coded is odd structure, not bytes of another file: the
        // file ends at its EOI all the same.
        if (!res_.Progressive)
          for (const Component& c : comps_)
            if (!c.coded) return Unchecked(markerAt);
        res_.Verdict = JpegVerdict::Complete;
        res_.At = m + 1;
        atEoi_ = true;
        return res_;
      }
      // Restart markers and TEM stand alone: decoders pass over them between segments.
      if (b == 0x01 || (b >= 0xD0 && b <= 0xD7)) {
        hdrPos_ = m + 1;
        continue;
      }
      if (b == 0xD8 || b == 0x00 || (b >= 0x02 && b <= 0xBF)) return Corrupt(markerAt);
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
          if (!haveFrame_) return Corrupt(markerAt);
          if (++res_.Scans > kMaxScans) return Unchecked(markerAt);
          f = Sos();
          if (f != Fail::None) break;
          StartScan(end);
          continue;
        }
        default:
          if ((b >= 0xC0 && b <= 0xCF) || b == 0xDC) {
            res_.Verdict = JpegVerdict::CannotCheck;
            res_.At = markerAt;
            return res_;
          }
          break;  // application segments, comments, extensions: skipped
      }
      if (f == Fail::Corrupt) return Corrupt(markerAt);
      if (f == Fail::Unchecked) return Unchecked(markerAt);
      hdrPos_ = end;
    }
  }

  // Checks until the data reaches fence: true when it did, the check then standing at
  // the start of the MCU (or segment) the fence cut, every byte it has taken in lying
  // before the fence; false when the answer came first (in out).
  bool RunTo(int64_t fence, JpegCheck& out) {
    fenced_ = true;
    bits_.SetEnd(std::min(fence, end_));
    out = Run();
    fenced_ = false;
    if (out.Verdict != JpegVerdict::Truncated || (inScan_ && !mark_.valid)) return false;
    if (inScan_) Unwind();
    res_.Verdict = JpegVerdict::Corrupt;
    return true;
  }

  // After RunTo: the bytes from the fence on come from read (the same positions). Data
  // that turns into whole sectors of zeros counts as broken at once.
  JpegCheck Continue(ReadAtFn read) {
    bits_.Rebind(std::move(read), end_);
    strictZeros_ = true;
    return Run();
  }

  // After a Corrupt answer from inside a scan's data: goes on from the next marker that
  // opens a segment a scan may be followed by (tables, restart interval, the next scan,
  // application data, comments), past the restart markers and the rest of the broken
  // scan. False when the next marker is another (an EOI, a frame, another image's start)
  // or none comes.
  bool SkipBrokenScan(int64_t brokeAt) {
    if (!inScan_) return false;
    afterBreak_ = true;
    if (!historyLost_ && res_.Progressive && !interleaved_ && ss_ > 0) {
      // The blocks decoded well before the break keep their history; the newest notes may
      // lie in data already damaged before the check saw it (garbage in a refinement scan
      // is mostly correction bits, which decode as anything for a while).
      int64_t trusted = 0;
      for (int i = 0; i < std::min(notes_, kNotes); ++i)
        if (note_[i].pos + kTrustMargin <= brokeAt) trusted = std::max(trusted, note_[i].mcu);
      Component& c = *sc_[0].c;
      c.trusted = std::min(c.trusted, trusted);
    }
    int64_t p = res_.Sync;
    for (;;) {
      const int b = bits_.Byte(p);
      if (b < 0) return false;
      if (b != 0xFF) {
        ++p;
        continue;
      }
      const int b2 = bits_.Byte(p + 1);
      if (b2 < 0) return false;
      if (b2 == 0xFF) {
        ++p;
        continue;
      }
      if (b2 == 0x00 || (b2 >= 0xD0 && b2 <= 0xD7)) {
        p += 2;
        continue;
      }
      // The first break must be followed by a segment; a scan passed over for its history
      // may be the last.
      const bool opens = b2 == 0xC4 || b2 == 0xDB || b2 == 0xDD || b2 == 0xDA || (b2 >= 0xE0 && b2 <= 0xEF) ||
                         b2 == 0xFE || (b2 == 0xD9 && historyLost_);
      if (!opens) return false;
      inScan_ = false;
      hdrPos_ = p;
      return true;
    }
  }
  // After a Corrupt answer from inside a restart interval of a sequential scan: goes on at
  // the start of the next interval when the next marker is the restart marker that ends
  // this one, in its sequence (the blocks then stand where the file's own intervals say).
  // False when another marker comes first, or none, or this is the scan's last interval.
  bool ResyncAtRestart() {
    if (!inScan_ || restart_ == 0 || res_.Progressive) return false;
    const int64_t next = mcu_ - inInterval_ + restart_;
    if (next >= total_) return false;
    int64_t p = res_.Sync;
    int b2;
    for (;;) {
      const int b = bits_.Byte(p);
      if (b < 0) return false;
      if (b != 0xFF) {
        ++p;
        continue;
      }
      b2 = bits_.Byte(p + 1);
      if (b2 < 0) return false;
      if (b2 == 0xFF) {
        ++p;
      } else if (b2 == 0x00) {
        p += 2;
      } else {
        break;
      }
    }
    if (b2 != 0xD0 + nextRst_) return false;
    nextRst_ = (nextRst_ + 1) & 7;
    bits_.Start(p + 2);
    res_.Sync = p + 2;
    for (ScanComp& sc : sc_) sc.pred = 0;
    eobrun_ = 0;
    inInterval_ = 0;
    mcu_ = next;
    historyLost_ = endedShort_ = false;
    return true;
  }
  // Whether the last Corrupt answer came where a refinement scan reached the blocks whose
  // history a break left unknown: no fault of the data.
  bool HistoryLost() const { return historyLost_; }
  // Whether the last Corrupt answer was a marker that came before the scan's data was
  // done: a scan cut short, as the file's next segment may follow one.
  bool EndedShort() const { return endedShort_; }
  // After a Complete answer: whether the image's scans gave every component all it needs
  // (each coefficient coded, to full precision when progressive), each scan going on where
  // the image stood.
  bool AllCoded() const {
    if (!atEoi_ || !progressionOk_) return false;
    for (const Component& c : comps_)
      for (const int8_t v : c.shift)
        if (v != 0) return false;
    return true;
  }

 private:
  JpegCheck Corrupt(int64_t at) {
    res_.Verdict = JpegVerdict::Corrupt;
    res_.At = at;
    return res_;
  }
  JpegCheck Truncated(int64_t at) {
    res_.Verdict = JpegVerdict::Truncated;
    res_.At = at;
    return res_;
  }
  JpegCheck Unchecked(int64_t at) {
    res_.Verdict = JpegVerdict::CannotCheck;
    res_.At = at;
    return res_;
  }

  Fail Frame(int marker) {
    if (haveFrame_ || seg_.size() < 6) return Fail::Corrupt;
    haveFrame_ = true;
    baseline_ = marker == 0xC0;
    res_.Progressive = marker == 0xC2;
    precision_ = seg_[0];
    if (precision_ != 8 && precision_ != 12) return Fail::Corrupt;  // a 12-bit baseline frame decodes too
    height_ = seg_[1] * 256 + seg_[2];
    width_ = seg_[3] * 256 + seg_[4];
    const int n = seg_[5];
    if (width_ == 0 || height_ == 0 || n < 1 || seg_.size() != 6 + 3 * static_cast<size_t>(n))
      return Fail::Corrupt;  // a zero height (DNL) is not produced by cameras
    if (n > 4) return Fail::Unchecked;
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
      std::shared_ptr<Huff> h(new Huff);  // left unset: Build fills in what is used
      if (!h->Build(&seg_[p + 1], &seg_[p + 17], n, tc == 1)) return Fail::Corrupt;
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
    // Baseline frames may name tables 2 and 3 too: decoders take any table defined.
    const int maxTable = 3;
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
      for (int size = 1; size < 8; ++size)
        for (int k = 0; k < 64; ++k)
          if ((int32_t{1} << size) - 1 > s.acMax[k]) s.mayExceed[size] |= uint64_t{1} << k;
      blocks += c->h * c->v;
      c->coded = true;
      for (int k = ss_; k <= se_; ++k) {
        int8_t& was = c->shift[static_cast<size_t>(k)];
        if (ah_ == 0 ? was != -1 : was != ah_) progressionOk_ = false;
        was = static_cast<int8_t>(al_);
      }
      if (res_.Progressive && se_ > 0 && c->nz.empty()) {
        // Too many blocks to keep a history of: first scans are checked without one, a
        // refinement scan cannot be.
        // After a break such a scan is passed over as one whose history was lost.
        if (c->bw * c->bh > kMaxBlocks) {
          if (ah_ > 0 && !afterBreak_) return Fail::Unchecked;
          if (ah_ > 0) c->trusted = 0;
        } else {
          c->nz.assign(static_cast<size_t>(c->bw * c->bh), 0);
        }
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
    historyLost_ = endedShort_ = false;
    stopAt_ = !interleaved_ && ah_ > 0 && ss_ > 0 ? sc_[0].c->trusted : INT64_MAX;
    notes_ = 0;
    // Only the blocks of AC scans have a history to note.
    nextNote_ = interleaved_ || ss_ == 0 ? INT64_MAX : 0;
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
    if (HasNz()) {
      if (undo_)
        undo_->Keep(static_cast<size_t>(sc_[0].c - comps_.data()), mcu_, sc_[0].c->nz[static_cast<size_t>(mcu_)]);
      sc_[0].c->nz[static_cast<size_t>(mcu_)] = mark_.nz;
    }
  }
  // Whether the MCU at hand is one block whose coefficient history the scan changes.
  bool HasNz() const { return !interleaved_ && mcu_ < total_ && !sc_[0].c->nz.empty(); }

  // Decodes the scan from where it stands. Returns null when the scan ended at a marker
  // that may follow it (the reader then stands at that marker), else the answer.
  const JpegCheck* ScanLoop() {
    for (; mcu_ < total_; ++mcu_) {
      if (fenced_) Mark();
      if (mcu_ >= nextNote_) [[unlikely]] {
        if (mcu_ >= stopAt_) {
          historyLost_ = true;
          return SetOut(JpegVerdict::Corrupt, bits_.MarkerAt());
        }
        Note();
      }
      if (restart_ && inInterval_ == restart_) {
        if (!Padding()) return &out_;
        const int64_t mk = bits_.MarkerAt();
        int64_t m = mk + 1;
        int b;
        while ((b = bits_.Byte(m)) == 0xFF) ++m;
        if (b < 0) return SetOut(JpegVerdict::Truncated, m);
        if (b != 0xD0 + nextRst_) return SetOut(JpegVerdict::Corrupt, mk + 1);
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
        } else if (f == Fail::None && eobrun_ > 0 && ah_ > 0 && ss_ > 0 && !fenced_ && !strictZeros_) {
          // The blocks of a run of a refinement scan take a correction bit for each
          // coefficient already nonzero and nothing else: they go one after another here.
          int64_t last = std::min<int64_t>(eobrun_, total_ - mcu_ - 1);
          if (restart_) last = std::min<int64_t>(last, restart_ - inInterval_ - 1);
          last = std::min<int64_t>(last, stopAt_ - mcu_ - 1);
          const uint64_t band = BandFrom(ss_);
          const uint64_t* nz = sc_[0].c->nz.data();
          int64_t m = mcu_;
          for (const int64_t stop = mcu_ + last; m < stop && !bits_.Overrun();) SkipCorrections(Ones(nz[++m] & band));
          eobrun_ -= m - mcu_;
          inInterval_ += m - mcu_;
          mcu_ = m;
        }
      }
      // A code that needed bits past the end of the source is cut, not wrong.
      const bool starved = bits_.Overrun() || (f == Fail::Corrupt && bits_.BitsLeft() < 16);
      if (starved && bits_.Stopped() == Stop::End) return SetOut(JpegVerdict::Truncated, bits_.MarkerAt());
      // One that needed bits past a marker: the scan's data ended short there.
      if (starved) endedShort_ = true;
      // A marker before the MCU's data ended: the byte after its FF is the wrong one (the
      // FF itself may be a data byte whose stuffed 00 was lost).
      if (bits_.Overrun()) return SetOut(JpegVerdict::Corrupt, bits_.MarkerAt() + 1);
      if (f == Fail::Corrupt) return SetOut(JpegVerdict::Corrupt, failAt_);
      if (strictZeros_ && bits_.Suspect() >= 0) return SetOut(JpegVerdict::Corrupt, bits_.Suspect());
      ++inInterval_;
    }
    if (fenced_) Mark();
    if (!Padding()) return &out_;
    int64_t m = bits_.MarkerAt() + 1;
    int b;
    while ((b = bits_.Byte(m)) == 0xFF) ++m;
    if (b < 0) return SetOut(JpegVerdict::Truncated, m);
    bits_.ClearSuspect();
    return nullptr;
  }

  // The bits after the last MCU of an interval or scan: fewer than eight, then a marker.
  // Their values are not looked at: the standard asks for 1s, but encoders that write 0s
  // are decoded without a word, and so are their photos.
  bool Padding() {
    bits_.Fill();
    const int left = bits_.BitsLeft();
    if (left >= 8) {
      SetOut(JpegVerdict::Corrupt, bits_.ByteAt(8));
      return false;
    }
    if (bits_.Stopped() == Stop::End) {
      SetOut(JpegVerdict::Truncated, bits_.MarkerAt());
      return false;
    }
    bits_.ClearSuspect();
    return true;
  }

  // Where the scan's blocks began, looked at every kNoteEvery of them and noted when
  // kNoteBytes on (the latest kNotes): the blocks before a break whose history is sure.
  void Note() {
    const int64_t pos = bits_.MarkerAt() - std::max(bits_.BitsLeft(), 0) / 8;
    if (notes_ == 0 || pos >= note_[(notes_ - 1) % kNotes].pos + kNoteBytes) {
      note_[notes_ % kNotes] = {pos, mcu_};
      ++notes_;
    }
    nextNote_ = std::min(mcu_ + kNoteEvery, stopAt_);
  }

  const JpegCheck* SetOut(JpegVerdict v, int64_t at) {
    // A failure after whole sectors of zeros is one from where the zeros began.
    const int64_t suspect = bits_.Suspect();
    if (v != JpegVerdict::Complete && suspect >= 0 && suspect < at) at = suspect;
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

  // The DC difference of a block: true when the predictor stays in range.
  [[gnu::always_inline]] Fail Dc(ScanComp& s) {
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
    Reg g(bits_);
    for (int k = 1; k < 64;) {
      g.Need16();
      // Two codes from one lookup only where the one-code steps would not refill between
      // them: the bytes taken in at any point stay those of the one-code steps.
      if (g.nb >= 16 + kPairBits) [[likely]] {
        const uint32_t e = ac.pairs[g.Top(kPairBits)];
        if (e) [[likely]] {
          // Past the block, or a value that may be out of range: the one-code step decides
          // (the second symbol's size is 0 when there is none: no coefficient may exceed).
          const int k1 = k + pair::Run1(e), kl = k + pair::Last(e);
          const uint64_t x1 = s.mayExceed[pair::Size1(e)], x2 = s.mayExceed[pair::Size2(e)];
          const bool bad = (kl > 63) | ((x1 >> (k1 & 63) | x2 >> (kl & 63)) & 1);
          if (!bad) [[likely]] {
            g.Skip(pair::Len(e));
            if (e & pair::kEnd) break;
            k = kl + 1;
            continue;
          }
        }
      }
      const Step st = SequentialStep(ac, acMax, g, k);
      if (st == Step::Fail) return Fail::Corrupt;
      if (st == Step::End) break;
    }
    g.Put();
    return Fail::None;
  }

  enum class Step { Next, End, Fail };

  // One AC code of a sequential block the long way: the reference for the lookups.
  // Inlined: the bit buffer stays in registers.
  [[gnu::always_inline]] Step SequentialStep(const Huff& ac, const int32_t* acMax, Reg& g, int& k) {
    const int32_t fa = ac.fastAc[g.Top(kFastBits)];
    int32_t v;
    if (fa) {
      k += (fa >> 8) & 15;
      g.Skip(fa & 0xFF);
      v = fa >> 16;
    } else {
      g.Put();
      const int rs = bits_.Decode(ac);
      if (rs < 0) return Failed(16);
      const int r = rs >> 4, sz = rs & 15;
      if (sz == 0) {
        g.Get();
        if (r == 15) {
          k += 16;
          return k > 64 ? Failed(0) : Step::Next;
        }
        return r != 0 ? Failed(0) : Step::End;
      }
      if (sz > precision_ + 2) return Failed(0);
      k += r;
      v = bits_.Extend(sz);
      g.Get();
    }
    if (k > 63 || static_cast<uint32_t>(v + acMax[k]) > 2 * static_cast<uint32_t>(acMax[k])) {
      g.Put();
      return Failed(0);
    }
    ++k;
    return Step::Next;
  }
  Step Failed(int ahead) {
    Bad(ahead);
    return Step::Fail;
  }

  // One block of the scan; index is the block's place in the component's own grid (-1
  // when no coefficient history is kept for it).
  Fail Block(ScanComp& s, int64_t index) {
    if (!res_.Progressive) return SequentialBlock(s);
    if (ss_ == 0) {
      if (ah_ == 0) return Dc(s);
      bits_.Get(1);
      return Fail::None;
    }
    uint64_t dummy = 0;
    const bool kept = index >= 0 && !s.c->nz.empty();
    uint64_t& nz = kept ? s.c->nz[static_cast<size_t>(index)] : dummy;
    if (undo_ && kept) [[unlikely]]
      undo_->Keep(static_cast<size_t>(s.c - comps_.data()), index, nz);
    if (ah_ == 0) return FirstAcBlock(s, nz);
#if defined(__x86_64__)
    if (CpuHasFastPdep()) return RefineBlock<true>(*s.ac, nz);
#endif
    return RefineBlock<false>(*s.ac, nz);
  }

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
  // Pdep: the coefficient a run leads to is found with one bit deposit.
  template <bool Pdep>
  Fail RefineBlock(const Huff& ac, uint64_t& nzOut) {
    uint64_t nz = nzOut;
    int k = ss_;
    if (eobrun_ == 0) {
      // The coefficients still zero in the band that lie ahead: the run of a code passes
      // the lowest of them, the code's own coefficient is the next.
      uint64_t zeros = ~nz & BandFrom(k);
      Reg g(bits_);
      for (; k <= se_; ++k) {
        g.Need16();
        // The common codes with their sign bit in one lookup (the bits are there: the
        // one-code steps would not refill for the sign either).
        const uint16_t e = g.nb >= 16 ? ac.refine[g.Top(kFastBits)] : 0;
        int r, sz;
        if (e) {
          g.Skip(e & 31);
          r = e >> 5 & 15;
          sz = e >> 9;
        } else {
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
          r = rs >> 4;
          sz = rs & 15;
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
        }
        // Past r coefficients still zero to the next one still zero, or to the end of the
        // band, with a correction bit for each nonzero one on the way: those passed less
        // the r zero ones. The coefficients still zero in the band were so when the block
        // began (the new ones lie behind k).
        uint64_t next;
        if constexpr (Pdep) {
          next = Deposit(uint64_t{1} << r, zeros);
        } else {
          for (int i = 0; i < r; ++i) zeros &= zeros - 1;
          next = zeros & -zeros;
        }
        int n;
        if (next) {
          const int found = __builtin_ctzll(next);
          zeros &= ~(next | (next - 1));
          n = found - k - r;
          k = found;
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
      if (k <= se_) SkipCorrections(Ones(nz & BandFrom(k)));
      --eobrun_;
    }
    return Fail::None;
  }

  // The correction bits of a block in a run of a refinement scan, in steps of 16.
  void SkipCorrections(int left) {
    // As the steps take them when no refill comes between.
    if (left < bits_.bits_) {
      bits_.Skip(left);
      return;
    }
    for (; left > 0; left -= 16) bits_.Get(std::min(left, 16));
  }

  Bits bits_;
  int64_t start_, end_;
  bool started_ = false, inScan_ = false, fenced_ = false, strictZeros_ = false;
  // Whether every scan so far went on where the image stood (no coefficient coded twice
  // from scratch, each refinement taking up the last point transform); whether the last
  // answer was an EOI.
  bool progressionOk_ = true, atEoi_ = false, historyLost_ = false, endedShort_ = false, afterBreak_ = false;
  static constexpr int kNotes = 16;
  static constexpr int64_t kNoteEvery = 32, kNoteBytes = 512, kTrustMargin = 4096;
  struct {
    int64_t pos, mcu;
  } note_[kNotes] = {};
  int notes_ = 0;
  int64_t nextNote_ = 0, stopAt_ = INT64_MAX;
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
  JpegCheck res_;
  JpegCheck out_;
  std::vector<uint8_t> seg_;
  bool haveFrame_ = false, baseline_ = false;
  int precision_ = 8, width_ = 0, height_ = 0, hmax_ = 1, vmax_ = 1;
  std::vector<Component> comps_;
  SharedHuff dc_[4], ac_[4];
  HistoryUndo* undo_ = nullptr;  // set while this check decodes in a borrowed history
  uint16_t quant_[4][64] = {};
  bool qdefined_[4] = {};
  int64_t restart_ = 0;
  int ss_ = 0, se_ = 63, ah_ = 0, al_ = 0;
  std::vector<ScanComp> sc_;
  int64_t eobrun_ = 0;
  int64_t failAt_ = 0;
};

}  // namespace jpegcheck

using jpegcheck::Checker;

JpegCheck CheckJpeg(const ReadAtFn& read, int64_t start, int64_t limit) {
  if (start < 0 || limit <= 0) {
    JpegCheck r;
    r.Verdict = JpegVerdict::Truncated;
    r.At = r.Sync = std::max<int64_t>(start, 0);
    return r;
  }
  Checker checker(read, start, limit);
  const JpegCheck first = checker.Run();
  if (first.Verdict != JpegVerdict::Corrupt) return first;
  // A break inside a scan's data, after which the file's own structure goes on to an EOI
  // where its frame has one: the bytes between are its own, damaged in place. Each step
  // moves on over the source, so the work stays that of one reading.
  // Past the break the data must check clean, but for refinements of blocks whose history
  // the break left unknown (those scans are passed over from there) and scans whose data
  // ends short at a marker: those go on from the next segment. Data that decodes wrong
  // (a code no table has, a value no block can have, bytes past the last block) is no
  // file's own structure going on.
  // In a sequential scan with restart intervals, the data may instead go on at the next
  // interval, once: the intervals after it must then all check, to the EOI.
  int64_t brokeAt = first.At;
  bool resynced = false;
  for (;;) {
    if (!resynced && checker.ResyncAtRestart()) {
      resynced = true;
    } else if (!checker.SkipBrokenScan(brokeAt)) {
      break;
    }
    const JpegCheck r = checker.Run();
    if (r.Verdict == JpegVerdict::Complete) {
      if (!checker.AllCoded()) break;
      JpegCheck d = first;
      d.Verdict = JpegVerdict::Damaged;
      d.End = r.At;
      return d;
    }
    if (r.Verdict != JpegVerdict::Corrupt || !(checker.HistoryLost() || checker.EndedShort())) break;
    brokeAt = r.At;
  }
  return first;
}

struct JpegResume::Impl {
  Checker c;
  jpegcheck::HistoryUndo undo;
  explicit Impl(Checker checker) : c(std::move(checker)) {}
  Impl(const Impl& o) : c(o.c) { c.Repoint(o.c); }
};

JpegResume::JpegResume(ReadAtFn read, int64_t start, int64_t limit)
    : impl_(
          std::make_unique<Impl>(Checker(std::move(read), std::max<int64_t>(start, 0), std::max<int64_t>(limit, 1)))) {}
JpegResume::JpegResume(const JpegResume& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
JpegResume& JpegResume::operator=(const JpegResume& other) {
  // In place: the tables and buffers keep their memory, one trial after another.
  if (this != &other) {
    impl_->c = other.impl_->c;
    impl_->c.Repoint(other.impl_->c);
    result_ = other.result_;
  }
  return *this;
}
JpegResume::~JpegResume() = default;

bool JpegResume::RunTo(int64_t fence) { return impl_->c.RunTo(fence, result_); }

JpegCheck JpegResume::Continue(ReadAtFn read) {
  result_ = impl_->c.Continue(std::move(read));
  return result_;
}

JpegCheck JpegResume::ContinueFrom(JpegResume& base, ReadAtFn read) {
  if (this == &base) return Continue(std::move(read));
  impl_->c.Borrow(base.impl_->c, impl_->undo);
  result_ = base.result_;
  const JpegCheck r = Continue(std::move(read));
  impl_->c.GiveBack(base.impl_->c);
  return r;
}

const char* JpegVerdictName(JpegVerdict v) {
  switch (v) {
    case JpegVerdict::Complete: return "complete";
    case JpegVerdict::Truncated: return "truncated";
    case JpegVerdict::Corrupt: return "corrupt";
    case JpegVerdict::CannotCheck: return "cannot check";
    case JpegVerdict::Damaged: return "damaged in itself";
  }
  return "?";
}

}  // namespace engine::formats
