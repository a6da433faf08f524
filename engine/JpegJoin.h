// Putting a broken JPEG's pieces back together: from the check's state at the break, each
// sector of the source near it (after it, and before the photo's start for pieces in
// reverse order) is tried as the continuation; a join is taken only when the whole
// result checks complete, and a continuation that breaks again may take a third piece.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/formats/Rule.h"

namespace engine {

struct JoinLimits {
  int64_t Sector = 512;
  // How far from the break a next piece may begin, after it and before the photo.
  int64_t Ahead = (int64_t{8} << 20) + 4096;
  int64_t Behind = int64_t{24} << 20;
  // Sectors before the cut the break may lie in (foreign scan data decodes a while).
  int Backs = 8;
  int MaxPieces = 3;
  // A continuation that breaks again after this many bytes is tried with a third piece.
  int64_t ThirdAfter = 2048;
  // The work one photo's join may take, counted in bytes decoded: each candidate tried costs
  // the bytes its check went through past the join, at least a sector. Counted in the order
  // the candidates come in, so that the answer is the same on any machine and at any speed.
  int64_t Budget = int64_t{1} << 30;
  // The work all joins of a run may take: 16 photos' worth, and four times the source's
  // size beyond that, so that it grows with the card and no faster.
  static int64_t RunBudget(int64_t sourceSize, int64_t perPhoto) {
    return 16 * perPhoto + 4 * std::max<int64_t>(sourceSize, 0);
  }
};

// What a join took: the bytes decoded, and whether the budget ran out before every
// candidate was tried.
struct JoinCost {
  int64_t Spent = 0;
  bool Exhausted = false;
};

// Source ranges [first, second) that other files hold, kept sorted and merged.
class UsedRanges {
 public:
  void Add(int64_t from, int64_t to);
  bool Overlaps(int64_t from, int64_t to) const;
  // The first used position in [from, to), or to when there is none.
  int64_t FirstIn(int64_t from, int64_t to) const;

 private:
  std::vector<std::pair<int64_t, int64_t>> r_;
};

// Whether the bytes at a position could be a JPEG's scan data (no FF there that neither a
// stuffed 00 nor a restart marker follows). Data after a cut that cannot be scan data
// showed itself at once; scan data of another photo may have passed for the photo's own
// a while, so that the cut lies after the break.
bool LooksLikeScanData(const formats::ReadAtFn& source, int64_t at);

// The bytes the strict check keeps as coefficient history for the JPEG at start: 8 for each
// block of a progressive frame; 0 for a sequential one, or when its first segments hold no
// frame header.
int64_t JpegHistoryBytes(const formats::ReadAtFn& read, int64_t start);

// The first piece kept of a broken photo: from its start to its cut; its data was found
// inconsistent at At.
struct KeptPiece {
  int64_t Start = 0, Cut = 0, At = 0;
};

// The pieces of a joined photo, in order, as source ranges.
using JoinPieces = std::vector<std::pair<int64_t, int64_t>>;

// Looks for the pieces that complete the JPEG at start whose data breaks at or before cut
// (a sector boundary). kept: the broken photos of the run (this one's may be among them).
// stopped is asked now and then, on the calling thread. True with the pieces when a join
// checks complete.
bool JoinJpeg(const formats::ReadAtFn& source, int64_t sourceSize, int64_t start, int64_t cut, const UsedRanges& used,
              const std::vector<KeptPiece>& kept, const JoinLimits& limits, JoinPieces& pieces,
              const std::function<bool()>& stopped = {}, JoinCost* cost = nullptr);

}  // namespace engine
