#include "engine/JpegJoin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/JpegBreaks.h"
#include "engine/formats/Formats.h"
#include "engine/formats/JpegCheck.h"

namespace engine {

void UsedRanges::Add(int64_t from, int64_t to) {
  if (to <= from) return;
  auto it = std::lower_bound(r_.begin(), r_.end(), std::make_pair(from, from));
  if (it != r_.begin() && std::prev(it)->second >= from) --it;
  while (it != r_.end() && it->first <= to) {
    from = std::min(from, it->first);
    to = std::max(to, it->second);
    it = r_.erase(it);
  }
  r_.insert(it, {from, to});
}

bool UsedRanges::Overlaps(int64_t from, int64_t to) const {
  auto it = std::upper_bound(r_.begin(), r_.end(), std::make_pair(from, std::numeric_limits<int64_t>::max()));
  if (it != r_.begin() && std::prev(it)->second > from) return true;
  return it != r_.end() && it->first < to;
}

int64_t UsedRanges::FirstIn(int64_t from, int64_t to) const {
  auto it = std::upper_bound(r_.begin(), r_.end(), std::make_pair(from, std::numeric_limits<int64_t>::max()));
  if (it != r_.begin() && std::prev(it)->second > from) return from;
  return it != r_.end() && it->first < to ? it->first : to;
}

bool LooksLikeScanData(const formats::ReadAtFn& source, int64_t at) {
  uint8_t buf[4096];
  const int64_t n = source(at, buf, sizeof buf);
  for (int64_t i = 0; i + 1 < n; ++i)
    if (buf[i] == 0xFF && buf[i + 1] != 0 && buf[i + 1] != 0xFF && (buf[i + 1] < 0xD0 || buf[i + 1] > 0xD7))
      return false;
  return true;
}

int64_t JpegHistoryBytes(const formats::ReadAtFn& read, int64_t start) {
  int64_t pos = start + 2;
  for (int segments = 0; segments < 64; ++segments) {
    uint8_t h[4];
    if (read(pos, h, 4) != 4 || h[0] != 0xFF) return 0;
    if (h[1] == 0xFF) {  // a fill byte
      ++pos;
      continue;
    }
    const int m = h[1];
    const int64_t len = h[2] * 256 + h[3];
    if (len < 2 || m == 0xDA || m == 0xD9) return 0;
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      if (m != 0xC2 && m != 0xC6 && m != 0xCA && m != 0xCE) return 0;  // sequential
      uint8_t f[6 + 3 * 4];
      if (read(pos + 4, f, 6) != 6) return 0;
      const int64_t height = f[1] * 256 + f[2], width = f[3] * 256 + f[4];
      const int n = std::min<int>(f[5], 4);
      if (read(pos + 10, f + 6, 3 * n) != 3 * n) return 0;
      int hmax = 1, vmax = 1;
      for (int i = 0; i < n; ++i) {
        hmax = std::max(hmax, std::max(f[7 + 3 * i] >> 4, 1));
        vmax = std::max(vmax, std::max(f[7 + 3 * i] & 15, 1));
      }
      int64_t blocks = 0;
      for (int i = 0; i < n; ++i) {
        const int hs = std::max(f[7 + 3 * i] >> 4, 1), vs = std::max(f[7 + 3 * i] & 15, 1);
        blocks += ((width * hs + hmax - 1) / hmax + 7) / 8 * (((height * vs + vmax - 1) / vmax + 7) / 8);
      }
      return blocks * 8;
    }
    pos += 2 + len;
  }
  return 0;
}

namespace {

// What the trials of one join may hold at once besides the source's bytes: each worker
// keeps a copy of the state at the break and one of the trial, each with the coefficient
// history of a progressive photo, so a large one is tried on fewer threads.
constexpr int64_t kTrialMemory = int64_t{16} << 20;
constexpr int64_t kWorkerBuffers = int64_t{384} << 10;  // its block cache and two bit buffers

int TrialWorkers(const formats::ReadAtFn& source, int64_t start) {
  const int64_t perWorker = 2 * JpegHistoryBytes(source, start) + kWorkerBuffers;
  const int64_t fit = std::max<int64_t>(1, kTrialMemory / perWorker);
  return static_cast<int>(std::min<int64_t>(std::clamp(UsableProcessors(), 1, 16), fit));
}

// The photo as the check sees it: from each piece's position in the photo on, the bytes
// of the source where that piece lies.
struct Piece {
  int64_t at;   // position in the photo (in the first piece's numbering)
  int64_t src;  // where it lies in the source
};

formats::ReadAtFn Joined(const formats::ReadAtFn& source, std::vector<Piece> pieces) {
  return [&source, pieces = std::move(pieces)](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    int64_t done = 0;
    while (done < n) {
      const int64_t p = pos + done;
      size_t i = pieces.size();
      while (i > 0 && pieces[i - 1].at > p) --i;
      if (i == 0) break;
      const Piece& pc = pieces[i - 1];
      int64_t take = n - done;
      if (i < pieces.size()) take = std::min(take, pieces[i].at - p);
      const int64_t got = source(pc.src + (p - pc.at), out + done, take);
      done += std::max<int64_t>(got, 0);
      if (got < take) break;
    }
    return done;
  };
}

// The source's bytes near the break in a few blocks kept in memory: every candidate's check
// reads a window of the bytes after it, and the candidates lie side by side.
class BlockCache {
 public:
  explicit BlockCache(const formats::ReadAtFn& source) : source_(source) {}

  int64_t Read(int64_t pos, uint8_t* out, int64_t n) {
    if (pos < 0 || n <= 0) return 0;
    int64_t done = 0;
    while (done < n) {
      const int64_t p = pos + done;
      const Block& b = At(p / kBlock * kBlock);
      const int64_t off = p - b.start;
      if (off >= b.size) break;  // the end of the source
      const int64_t take = std::min(n - done, b.size - off);
      std::memcpy(out + done, b.bytes.data() + off, static_cast<size_t>(take));
      done += take;
    }
    return done;
  }

 private:
  static constexpr int64_t kBlock = 65536;
  static constexpr int kBlocks = 4;
  struct Block {
    int64_t start = -1, size = 0;
    uint64_t used = 0;
    std::vector<uint8_t> bytes;
  };

  const Block& At(int64_t start) {
    Block* victim = &blocks_[0];
    for (Block& b : blocks_) {
      if (b.start == start) {
        b.used = ++clock_;
        return b;
      }
      if (b.used < victim->used) victim = &b;
    }
    victim->bytes.resize(static_cast<size_t>(kBlock));
    victim->start = start;
    victim->size = std::max<int64_t>(0, source_(start, victim->bytes.data(), kBlock));
    victim->used = ++clock_;
    return *victim;
  }

  const formats::ReadAtFn& source_;
  Block blocks_[kBlocks];
  uint64_t clock_ = 0;
};

// The candidates of one step of a join, tried side by side on every processor: each worker
// takes the next block of them in order, so the answer is the one a single pass in that
// order gives (the nearest candidate that checks complete, and the partial ones before
// it), only sooner.
class Trials {
 public:
  // What one candidate gave: nothing, a join, or a second piece that broke again.
  struct Outcome {
    enum { None, Joined, Partial } kind = None;
    JoinPieces pieces;
    int64_t b = 0, s = 0, good = 0;
    int64_t cost = 0;  // bytes decoded (0: not tried)
  };
  // A worker's own reader of the source, checks and copy of the state at the break.
  struct Worker {
    explicit Worker(const formats::ReadAtFn& locked) : cache(locked) {}
    BlockCache cache;
    formats::ReadAtFn read = [this](int64_t pos, uint8_t* out, int64_t n) { return cache.Read(pos, out, n); };
    std::optional<formats::JpegResume> base;
    formats::JpegResume trial{formats::ReadAtFn{}, 0};
  };
  using Eval = std::function<Outcome(int64_t index, Worker& w)>;

  Trials(const formats::ReadAtFn& source, int workers, int64_t budget, const std::function<bool()>& stopped)
      : left_(budget), stopped_(stopped) {
    MapLargeBuffers();
    locked_ = [this, &source](int64_t pos, uint8_t* out, int64_t n) {
      std::lock_guard<std::mutex> lock(readMu_);
      return source(pos, out, n);
    };
    for (int i = 0; i < std::max(workers, 1); ++i) workers_.push_back(std::make_unique<Worker>(locked_));
  }
  ~Trials() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    startCv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  bool Over() const { return Cancelled() || left_ <= 0; }
  int64_t Spent() const { return spent_; }
  bool Exhausted() const { return exhausted_ || left_ <= 0; }

  // Tries candidates 0 .. count-1 from the state base: the first that joins (in out, true),
  // else the partial ones in order. The budget is charged a block of candidates at a time
  // in their order: a block is taken into the answer only when those before it left some
  // budget, however the blocks were shared out among the threads.
  bool Run(const formats::JpegResume& base, int64_t count, const Eval& eval, JoinPieces& out,
           std::vector<Outcome>& partials) {
    if (Over()) return false;
    job_ = {&base, &eval, count, (count + kBlock - 1) / kBlock};
    next_.store(0);
    best_.store(INT64_MAX);
    tried_.store(0);
    blockCost_.assign(static_cast<size_t>(job_.blocks), -1);
    for (auto& f : found_) f.clear();
    found_.resize(workers_.size());
    if (workers_.size() == 1 || job_.blocks <= 1) {
      // Too little for the other processors: here, asking between candidates.
      Work(0, true);
    } else {
      if (threads_.empty())
        for (size_t i = 0; i < workers_.size(); ++i) threads_.emplace_back([this, i] { Serve(i); });
      {
        std::lock_guard<std::mutex> lock(mu_);
        running_ = static_cast<int>(workers_.size());
        ++generation_;
      }
      startCv_.notify_all();
      // This thread asks whether the run was stopped meanwhile: the question may update
      // the window, which only this thread may.
      std::unique_lock<std::mutex> lock(mu_);
      while (running_ > 0) {
        lock.unlock();
        if (stopped_ && stopped_()) cancelled_.store(true);
        lock.lock();
        doneCv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return running_ == 0; });
      }
    }
    std::vector<std::pair<int64_t, Outcome>> all;
    for (auto& f : found_)
      for (auto& x : f) all.push_back(std::move(x));
    std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    size_t k = 0;
    for (int64_t blk = 0; blk < job_.blocks; ++blk) {
      const int64_t c = blockCost_[static_cast<size_t>(blk)];
      if (c < 0) break;  // not tried: stopped
      if (left_ <= 0) {
        exhausted_ = true;
        break;
      }
      spent_ += c;
      left_ -= c;
      for (; k < all.size() && all[k].first < (blk + 1) * kBlock; ++k) {
        Outcome& o = all[k].second;
        if (o.kind == Outcome::Joined) {
          out = std::move(o.pieces);
          return true;
        }
        partials.push_back(std::move(o));
      }
    }
    return false;
  }

 private:
  static constexpr int64_t kBlock = 64;

  void Serve(size_t wi) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        startCv_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
      }
      Work(wi, false);
      std::lock_guard<std::mutex> lock(mu_);
      if (--running_ == 0) doneCv_.notify_all();
    }
  }

  // Takes blocks of candidates in order until none is left, one before them joined, or the
  // blocks tried to the end cost the budget left: every block after those would come too
  // late for it (the blocks still being tried come before it and cost more than nothing).
  void Work(size_t wi, bool ask) {
    Worker& w = *workers_[wi];
    w.base.emplace(*job_.base);
    for (int64_t blk; (blk = next_.fetch_add(1)) < job_.blocks;) {
      const int64_t from = blk * kBlock;
      if (from > best_.load() || Cancelled() || tried_.load() >= left_) break;
      int64_t cost = 0;
      for (int64_t i = from; i < std::min(job_.count, from + kBlock) && i < best_.load(); ++i) {
        // Every few candidates: most take a microsecond or two, less than reading the clock.
        if (ask && (i & 15) == 0 && stopped_ && stopped_()) cancelled_.store(true);
        if (Cancelled()) break;
        Outcome o = (*job_.eval)(i, w);
        cost += o.cost;
        if (o.kind == Outcome::None) continue;
        const bool joined = o.kind == Outcome::Joined;
        found_[wi].emplace_back(i, std::move(o));
        if (!joined) continue;
        for (int64_t b = best_.load(); i < b && !best_.compare_exchange_weak(b, i);) {
        }
        break;
      }
      if (Cancelled()) break;
      // Each block's slot is written by the one worker that took it, and read after all
      // workers are done.
      blockCost_[static_cast<size_t>(blk)] = cost;
      tried_.fetch_add(cost);
    }
    w.base.reset();
  }

  struct Job {
    const formats::JpegResume* base = nullptr;
    const Eval* eval = nullptr;
    int64_t count = 0, blocks = 0;
  };

  int64_t left_, spent_ = 0;  // the budget, charged after each step by its blocks in order
  bool exhausted_ = false;
  const std::function<bool()>& stopped_;
  std::mutex readMu_, mu_;
  std::condition_variable startCv_, doneCv_;
  formats::ReadAtFn locked_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  Job job_;
  std::atomic<int64_t> next_{0}, best_{INT64_MAX};
  std::atomic<int64_t> tried_{0};   // the cost of the blocks tried to the end in this step
  std::vector<int64_t> blockCost_;  // per block of this step: its cost, -1 when not tried
  std::vector<std::vector<std::pair<int64_t, Outcome>>> found_;
  uint64_t generation_ = 0;
  int running_ = 0;
  bool quit_ = false;
  std::atomic<bool> cancelled_{false};
};

class Joiner {
 public:
  Joiner(const formats::ReadAtFn& source, int64_t size, int64_t start, const UsedRanges& used,
         const std::vector<KeptPiece>& kept, const JoinLimits& limits, const std::function<bool()>& stopped)
      : source_(source),
        size_(size),
        start_(start),
        used_(used),
        kept_(kept),
        lim_(limits),
        trials_(source, TrialWorkers(source, start), limits.Budget, stopped) {}

  JoinCost Cost() const { return {trials_.Spent(), trials_.Exhausted()}; }

  // Two pieces first, with the break at the cut or a few sectors before it; then three,
  // from the second pieces that checked a while before they broke.
  bool Run(int64_t cut, JoinPieces& out) {
    std::vector<Partial> partials;
    // Data after the cut that cannot be scan data (an FF that no stuffed 00 or restart
    // marker follows) showed itself at once: the break is at the cut or just before.
    const int backs = LooksLikeScanData(source_, cut) ? lim_.Backs : std::min(lim_.Backs, 2);
    for (int back = 0; back < backs; ++back) {
      const int64_t b = cut - back * lim_.Sector;
      if (b <= start_) break;
      formats::JpegResume base(Joined(source_, {{start_, start_}}), start_, formats::JpegMaxSize);
      if (!base.RunTo(b)) continue;
      if (Second(base, b, out, partials)) return true;
      if (Over()) return false;
    }
    if (lim_.MaxPieces < 3) return false;
    // The nearest second piece first: data of a later piece resynchronises and checks
    // long too, but only the right second piece continues the photo at its break.
    std::stable_sort(partials.begin(), partials.end(),
                     [](const Partial& x, const Partial& y) { return x.s - x.b < y.s - y.b; });
    for (const Partial& p : partials) {
      if (Third(p.b, p, out)) return true;
      if (Over()) return false;
    }
    return false;
  }

 private:
  using Partial = Trials::Outcome;

  bool Over() const { return trials_.Over(); }

  // A sector that cannot begin a piece of scan data: another file's, zeros, a new JPEG.
  bool Unfit(const formats::ReadAtFn& read, int64_t s, int64_t from, int64_t to) const {
    if (s < 0 || s + lim_.Sector > size_ || (s < to && s + lim_.Sector > from)) return true;
    if (used_.Overlaps(s, s + lim_.Sector)) return true;
    uint8_t buf[4096];
    const int64_t n = std::min<int64_t>(lim_.Sector, sizeof buf);
    if (read(s, buf, n) < n) return true;
    if (n >= 3 && buf[0] == 0xFF && buf[1] == 0xD8 && buf[2] == 0xFF) return true;
    return std::all_of(buf, buf + n, [](uint8_t v) { return v == 0; });
  }

  // Whether the data from s that checked until it broke at end is another broken photo's
  // own: it begins in that photo's first piece and breaks about where that photo does (under
  // the same tables a photo's data checks for another's a while). No third piece can follow
  // it, and a card of photos from one camera has many such.
  bool OthersOwn(int64_t s, int64_t end) const {
    constexpr int64_t kSlack = 8192;  // how far past its break foreign data may check
    for (const KeptPiece& k : kept_)
      if (k.Start != start_ && k.Start <= s && s < k.Cut && end <= k.At + kSlack) return true;
    return false;
  }

  // The second piece, nearest first, after the break and before the photo.
  bool Second(formats::JpegResume& base, int64_t b, JoinPieces& out, std::vector<Partial>& partials) {
    const int64_t sec = lim_.Sector;
    const int64_t aheadN = lim_.Ahead / sec, behindN = lim_.Behind / sec;
    // Candidate i: k = i / 2 + 1 sectors after the break (even i) or before the photo.
    const auto eval = [&](int64_t i, Trials::Worker& w) {
      Trials::Outcome o;
      const int64_t k = i / 2 + 1;
      const int dir = static_cast<int>(i % 2);
      if ((dir == 0 && k > aheadN) || (dir == 1 && k > behindN)) return o;
      const int64_t s = dir == 0 ? b + k * sec : start_ / sec * sec - k * sec;
      if (Unfit(w.read, s, start_, b)) return o;
      const formats::JpegCheck r = w.trial.ContinueFrom(*w.base, Joined(w.read, {{start_, start_}, {b, s}}));
      const int64_t len = r.At - b;
      o.cost = std::max(len, sec);
      if (r.Ok()) {
        if (used_.Overlaps(s, s + len) || (s < b && s + len > start_)) return o;
        o.kind = Trials::Outcome::Joined;
        o.pieces = {{start_, b}, {s, s + len}};
      } else if (dir == 0 && r.Verdict == formats::JpegVerdict::Corrupt && len >= lim_.ThirdAfter &&
                 !OthersOwn(s, s + len)) {
        o.kind = Trials::Outcome::Partial;
        o.b = b;
        o.s = s;
        o.good = len;
      }
      return o;
    };
    return trials_.Run(base, 2 * std::max(aheadN, behindN), eval, out, partials);
  }

  // A third piece after the second, which broke again.
  bool Third(int64_t b, const Partial& p, JoinPieces& out) {
    const int64_t sec = lim_.Sector;
    for (int back = 0; back < 2; ++back) {
      const int64_t cut2 = (p.s + p.good) / sec * sec - back * sec;
      const int64_t b2 = b + (cut2 - p.s);
      if (b2 <= b) return false;
      formats::JpegResume base(Joined(source_, {{start_, start_}, {b, p.s}}), start_, formats::JpegMaxSize);
      if (!base.RunTo(b2)) continue;
      const auto eval = [&](int64_t i, Trials::Worker& w) {
        Trials::Outcome o;
        const int64_t s = cut2 + (i + 1) * sec;
        if (Unfit(w.read, s, start_, b) || (s < cut2 && s + sec > p.s)) return o;
        const formats::JpegCheck r =
            w.trial.ContinueFrom(*w.base, Joined(w.read, {{start_, start_}, {b, p.s}, {b2, s}}));
        const int64_t len = r.At - b2;
        o.cost = std::max(len, sec);
        if (!r.Ok()) return o;
        if (used_.Overlaps(s, s + len)) return o;
        o.kind = Trials::Outcome::Joined;
        o.pieces = {{start_, b}, {p.s, cut2}, {s, s + len}};
        return o;
      };
      std::vector<Partial> none;
      if (trials_.Run(base, lim_.Ahead / sec, eval, out, none)) return true;
      if (Over()) return false;
    }
    return false;
  }

  const formats::ReadAtFn& source_;
  const int64_t size_, start_;
  const UsedRanges& used_;
  const std::vector<KeptPiece>& kept_;
  const JoinLimits& lim_;
  Trials trials_;
};

}  // namespace

bool JoinJpeg(const formats::ReadAtFn& source, int64_t sourceSize, int64_t start, int64_t cut, const UsedRanges& used,
              const std::vector<KeptPiece>& kept, const JoinLimits& limits, JoinPieces& pieces,
              const std::function<bool()>& stopped, JoinCost* cost) {
  if (cost) *cost = {};
  if (start < 0 || cut <= start || limits.Sector <= 0) return false;
  BlockCache cache(source);
  const formats::ReadAtFn cached = [&cache](int64_t pos, uint8_t* out, int64_t n) { return cache.Read(pos, out, n); };
  Joiner joiner(cached, sourceSize, start, used, kept, limits, stopped);
  const bool joined = joiner.Run(cut, pieces);
  if (cost) {
    *cost = joiner.Cost();
    cost->Exhausted = cost->Exhausted && !joined;
  }
  return joined;
}

}  // namespace engine
