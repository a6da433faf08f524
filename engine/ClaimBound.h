// The bytes one start's walk may claim: from the start up to the first strong start of
// another file at a sector start after it (for a TIFF walk, the first TIFF head). The walk reads through Read, which ends the
// source there, so that a start's walk costs the bytes it may claim and no more.
//
// What the sector starts hold is remembered across walks (the stretch looked at and the
// strong starts in it), so that walks which share bytes look at each sector once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/formats/Formats.h"
#include "engine/formats/Registry.h"
#include "engine/formats/Rule.h"

namespace engine::runparts {

class ClaimBound {
 public:
  // What ends a walk's claim at a sector start: another file's strong start, or for a TIFF
  // walk any TIFF head whose first look holds (a header repeated across a card is no file
  // but no part of another TIFF either).
  enum class Ends { StrongStart, TiffHead };

  // The source as the run reads it.
  void SetSource(formats::ReadAtFn read, Ends ends = Ends::StrongStart) {
    read_ = std::move(read);
    ends_ = ends;
  }

  // A walk from start begins. ownBoxes: a sector start right after a box header (an ISO
  // file's box payload) is the walk's own, not another file's.
  void Begin(int64_t start, bool ownBoxes) {
    start_ = start;
    ownBoxes_ = ownBoxes;
    limit_ = INT64_MAX;
    excused_ = false;
    frontier_ = FirstSector(start);
    // Strong starts before this walk's are not asked for again while walks go forward.
    if (frontier_ >= from_ && frontier_ <= to_) {
      strong_.erase(strong_.begin(), std::lower_bound(strong_.begin(), strong_.end(), frontier_));
      from_ = frontier_;
    }
  }

  // The walk's read: the source, ending at the first strong start of another file.
  int64_t Read(int64_t pos, uint8_t* out, int64_t n) {
    if (pos < 0 || n <= 0 || pos >= limit_) return 0;
    const int64_t want = pos > INT64_MAX - n ? INT64_MAX : pos + n;
    if (want > frontier_) Advance(want);
    if (pos >= limit_) return 0;
    return read_(pos, out, std::min(n, limit_ - pos));
  }

  // Where the walk's bytes end (INT64_MAX: no strong start met), and up to where every
  // sector start after its start was looked at and found to begin no other file.
  int64_t Limit() const { return limit_; }
  int64_t Clear() const { return std::min(frontier_, limit_); }
  // Whether a strong start was taken as the walk's own box payload: the stretch before
  // Clear then holds one.
  bool Excused() const { return excused_; }

 private:
  static constexpr int64_t kSector = formats::SectorSize;
  static constexpr int64_t kHead = 32;
  static constexpr int64_t kStretch = int64_t{64} << 10;

  static int64_t FirstSector(int64_t start) { return (start / kSector + 1) * kSector; }

  // Looks at the sector starts in [frontier_, to) until one is another file's strong start.
  void Advance(int64_t to) {
    while (frontier_ < to && limit_ == INT64_MAX) {
      if (frontier_ < from_ || frontier_ > to_) {
        // Not next to what is known: the known stretch starts again here.
        from_ = to_ = frontier_;
        strong_.clear();
      }
      if (frontier_ == to_ && !Extend(to)) {
        frontier_ = std::max(frontier_, to_);
        return;  // the end of the source
      }
      const int64_t upTo = std::min(to, to_);
      for (auto it = std::lower_bound(strong_.begin(), strong_.end(), frontier_); it != strong_.end() && *it < upTo;
           ++it) {
        if (ownBoxes_ && AfterBoxHeader(*it)) {
          excused_ = true;
          continue;
        }
        limit_ = *it;
        break;
      }
      frontier_ = std::max(frontier_, upTo);
    }
  }

  // Looks at one more stretch of sector starts from to_; false at the end of the source.
  bool Extend(int64_t to) {
    const int64_t first = (to_ + kSector - 1) / kSector * kSector;
    const int64_t span = std::max<int64_t>(kSector, std::min(kStretch, to - first));
    buf_.resize(static_cast<size_t>(span + kHead));
    const int64_t n = read_(first, buf_.data(), static_cast<int64_t>(buf_.size()));
    if (n <= 0) return false;
    int64_t s = first;
    for (; s < first + span && s - first < n; s += kSector) {
      const int64_t off = s - first;
      if (EndsAt(s, buf_.data() + off, n - off)) strong_.push_back(s);
    }
    to_ = s;
    return true;
  }

  bool EndsAt(int64_t s, const uint8_t* head, int64_t n) const {
    if (ends_ == Ends::StrongStart) return formats::MaybeStartAt(head, n) && formats::StrongStartAt(read_, s);
    uint32_t ifd = 0;
    bool le = false;
    if (!formats::TiffHeadLooksRight(head, n, ifd, le)) return false;
    uint8_t count[2];
    if (int64_t{ifd} + 2 <= n) std::memcpy(count, head + ifd, 2);
    else if (read_(s + int64_t{ifd}, count, 2) != 2) return false;
    return formats::TiffEntryCountFits(count, le);
  }

  // Whether the bytes before s end a box header (size and type, a 64-bit size, or a uuid).
  bool AfterBoxHeader(int64_t s) const {
    uint8_t h[24];
    if (s < 24 || read_(s - 24, h, 24) != 24) return false;
    auto letters = [](const uint8_t* t) {
      for (int i = 0; i < 4; ++i)
        if (t[i] < 0x20 || t[i] > 0x7E) return false;
      return true;
    };
    auto be32 = [](const uint8_t* p) {
      return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    };
    if (letters(h + 20) && be32(h + 16) >= 8) return true;
    if (letters(h + 12) && be32(h + 8) == 1) return true;
    return std::memcmp(h + 4, "uuid", 4) == 0;
  }

  formats::ReadAtFn read_;
  Ends ends_ = Ends::StrongStart;
  int64_t start_ = 0;
  bool ownBoxes_ = false;
  bool excused_ = false;
  int64_t limit_ = INT64_MAX;
  int64_t frontier_ = 0;      // sector starts before it are looked at for this walk
  int64_t from_ = 0, to_ = 0;  // the stretch of sector starts known, and its strong starts
  std::vector<int64_t> strong_;
  std::vector<uint8_t> buf_;
};

}  // namespace engine::runparts
