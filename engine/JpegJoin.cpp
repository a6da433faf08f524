#include "engine/JpegJoin.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/formats/Formats.h"
#include "engine/formats/JpegCheck.h"

namespace engine {

void TUsedRanges::Add(int64_t from, int64_t to) {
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

bool TUsedRanges::Overlaps(int64_t from, int64_t to) const {
  auto it = std::upper_bound(r_.begin(), r_.end(), std::make_pair(from, std::numeric_limits<int64_t>::max()));
  if (it != r_.begin() && std::prev(it)->second > from) return true;
  return it != r_.end() && it->first < to;
}

int64_t TUsedRanges::FirstIn(int64_t from, int64_t to) const {
  auto it = std::upper_bound(r_.begin(), r_.end(), std::make_pair(from, std::numeric_limits<int64_t>::max()));
  if (it != r_.begin() && std::prev(it)->second > from) return from;
  return it != r_.end() && it->first < to ? it->first : to;
}

bool LooksLikeScanData(const formats::TReadAt& source, int64_t at) {
  uint8_t buf[4096];
  const int64_t n = source(at, buf, sizeof buf);
  for (int64_t i = 0; i + 1 < n; ++i)
    if (buf[i] == 0xFF && buf[i + 1] != 0 && buf[i + 1] != 0xFF && (buf[i + 1] < 0xD0 || buf[i + 1] > 0xD7))
      return false;
  return true;
}

namespace {

// The photo as the check sees it: from each piece's position in the photo on, the bytes
// of the source where that piece lies.
struct Piece {
  int64_t at;   // position in the photo (in the first piece's numbering)
  int64_t src;  // where it lies in the source
};

formats::TReadAt Joined(const formats::TReadAt& source, std::vector<Piece> pieces) {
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

class Joiner {
 public:
  Joiner(const formats::TReadAt& source, int64_t size, int64_t start, const TUsedRanges& used,
         const TJoinLimits& limits, const std::function<bool()>& stopped)
      : source_(source),
        size_(size),
        start_(start),
        used_(used),
        lim_(limits),
        stopped_(stopped),
        deadline_(std::chrono::steady_clock::now() + limits.Budget) {}

  // Two pieces first, with the break at the cut or a few sectors before it; then three,
  // from the second pieces that checked a while before they broke.
  bool Run(int64_t cut, TJoinPieces& out) {
    std::vector<Partial> partials;
    // Data after the cut that cannot be scan data (an FF that no stuffed 00 or restart
    // marker follows) showed itself at once: the break is at the cut or just before.
    const int backs = LooksLikeScanData(source_, cut) ? lim_.Backs : std::min(lim_.Backs, 2);
    for (int back = 0; back < backs; ++back) {
      const int64_t b = cut - back * lim_.Sector;
      if (b <= start_) break;
      formats::TJpegResume base(Joined(source_, {{start_, start_}}), start_, formats::JpegMaxSize);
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
  struct Partial {
    int64_t b;     // where the first piece ends
    int64_t s;     // where the second piece begins in the source
    int64_t good;  // bytes of it that checked consistent
  };

  bool Over() const { return (stopped_ && stopped_()) || std::chrono::steady_clock::now() >= deadline_; }

  // A sector that cannot begin a piece of scan data: another file's, zeros, a new JPEG.
  bool Unfit(int64_t s, int64_t from, int64_t to) const {
    if (s < 0 || s + lim_.Sector > size_ || (s < to && s + lim_.Sector > from)) return true;
    if (used_.Overlaps(s, s + lim_.Sector)) return true;
    uint8_t buf[4096];
    const int64_t n = std::min<int64_t>(lim_.Sector, sizeof buf);
    if (source_(s, buf, n) < n) return true;
    if (n >= 3 && buf[0] == 0xFF && buf[1] == 0xD8 && buf[2] == 0xFF) return true;
    return std::all_of(buf, buf + n, [](uint8_t v) { return v == 0; });
  }

  // The second piece, nearest first, after the break and before the photo.
  bool Second(formats::TJpegResume& base, int64_t b, TJoinPieces& out, std::vector<Partial>& partials) {
    const int64_t sec = lim_.Sector;
    const int64_t aheadN = lim_.Ahead / sec, behindN = lim_.Behind / sec;
    for (int64_t k = 1; k <= std::max(aheadN, behindN); ++k) {
      for (int dir = 0; dir < 2; ++dir) {
        if (Over()) return false;
        if ((dir == 0 && k > aheadN) || (dir == 1 && k > behindN)) continue;
        const int64_t s = dir == 0 ? b + k * sec : start_ / sec * sec - k * sec;
        if (Unfit(s, start_, b)) continue;
        const formats::TJpegCheck r = trial_.ContinueFrom(base, Joined(source_, {{start_, start_}, {b, s}}));
        const int64_t len = r.At - b;
        if (r.Ok()) {
          if (used_.Overlaps(s, s + len) || (s < b && s + len > start_)) continue;
          out = {{start_, b}, {s, s + len}};
          return true;
        }
        if (dir == 0 && r.Verdict == formats::TJpegVerdict::Corrupt && len >= lim_.ThirdAfter)
          partials.push_back({b, s, len});
      }
    }
    return false;
  }

  // A third piece after the second, which broke again.
  bool Third(int64_t b, const Partial& p, TJoinPieces& out) {
    const int64_t sec = lim_.Sector;
    for (int back = 0; back < 2; ++back) {
      const int64_t cut2 = (p.s + p.good) / sec * sec - back * sec;
      const int64_t b2 = b + (cut2 - p.s);
      if (b2 <= b) return false;
      formats::TJpegResume base(Joined(source_, {{start_, start_}, {b, p.s}}), start_, formats::JpegMaxSize);
      if (!base.RunTo(b2)) continue;
      for (int64_t k = 1; k <= lim_.Ahead / sec; ++k) {
        if (Over()) return false;
        const int64_t s = cut2 + k * sec;
        if (Unfit(s, start_, b) || (s < cut2 && s + sec > p.s)) continue;
        const formats::TJpegCheck r = trial_.ContinueFrom(base, Joined(source_, {{start_, start_}, {b, p.s}, {b2, s}}));
        if (!r.Ok()) continue;
        const int64_t len = r.At - b2;
        if (used_.Overlaps(s, s + len)) continue;
        out = {{start_, b}, {p.s, cut2}, {s, s + len}};
        return true;
      }
    }
    return false;
  }

  const formats::TReadAt& source_;
  const int64_t size_, start_;
  const TUsedRanges& used_;
  const TJoinLimits& lim_;
  const std::function<bool()>& stopped_;
  const std::chrono::steady_clock::time_point deadline_;
  // One trial's check, set from the state at the break for each candidate.
  formats::TJpegResume trial_{formats::TReadAt{}, 0};
};

// The source's bytes near the break in a few blocks kept in memory: every candidate's check
// reads a window of the bytes after it, and the candidates lie side by side.
class BlockCache {
 public:
  explicit BlockCache(const formats::TReadAt& source) : source_(source) {}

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
  static constexpr int kBlocks = 8;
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

  const formats::TReadAt& source_;
  Block blocks_[kBlocks];
  uint64_t clock_ = 0;
};

}  // namespace

bool JoinJpeg(const formats::TReadAt& source, int64_t sourceSize, int64_t start, int64_t cut, const TUsedRanges& used,
              const TJoinLimits& limits, TJoinPieces& pieces, const std::function<bool()>& stopped) {
  if (start < 0 || cut <= start || limits.Sector <= 0) return false;
  BlockCache cache(source);
  const formats::TReadAt cached = [&cache](int64_t pos, uint8_t* out, int64_t n) { return cache.Read(pos, out, n); };
  return Joiner(cached, sourceSize, start, used, limits, stopped).Run(cut, pieces);
}

}  // namespace engine
