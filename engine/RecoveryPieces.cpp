// The run's broken JPEGs: cut where their data breaks, and joined with their other pieces
// after the pass.
#include "engine/Recovery.h"

#include "engine/RecoveryInternal.h"

#include <fcntl.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>
#include <limits>
#include <map>

#include "engine/Journal.h"
#include "engine/JpegBreaks.h"
#include "engine/JpegJoin.h"
#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "engine/PhotoInfo.h"
#include "engine/RunFiles.h"
#include "engine/Sha256.h"
#include "engine/formats/Formats.h"
#include "engine/formats/Registry.h"
#include "platform/BlockSource.h"
#include "platform/Drives.h"
#include "platform/Messages.h"
#include "platform/Text.h"

namespace engine {

using namespace runparts;

// The report's entry of a JPEG damaged in itself says so (or no more, once joined).
static void MarkDamaged(std::vector<ReportFile>& files, const std::string& name, bool damaged) {
  for (ReportFile& f : files)
    if (f.Name == name) f.Damaged = damaged;
}

void RecoveryRun::JoinBrokenJpegs() {
  platform::BlockSource* src = rda_.Handle();
  if (!src || impl_->broken.empty()) return;
  const int64_t size = sourceSize_;
  const formats::ReadAtFn read = [src, size](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    if (pos < 0 || pos >= size) return 0;
    n = std::min(n, size - pos);
    return src->ReadAt(pos, out, n).filled;
  };
  // Asked between candidates, or every few milliseconds while they are tried on other
  // threads: the window is kept answering (and can stop the run) about 50 times a second.
  auto shown = std::chrono::steady_clock::now();
  const std::function<bool()> stopped = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - shown >= std::chrono::milliseconds(20)) {
      shown = now;
      platform::ProcessMessages();
    }
    return stopped_;
  };
  JoinLimits limits;
  if (joinBudget_ > 0) limits.Budget = joinBudget_;
  // The whole phase's work, counted as each photo's is: a card of many broken photos with
  // nothing to join ends in a time bound by the card's size, the same on any machine.
  const int64_t perPhoto = limits.Budget;
  int64_t runLeft = JoinLimits::RunBudget(size, perPhoto);
  // Photos whose cut is sure first (what follows the cut cannot be scan data): their next
  // pieces then are no longer taken for the rest of a photo whose cut came late.
  std::vector<JpegBreakCheck::Break>& list = impl_->broken;
  std::vector<bool> late(list.size());
  for (size_t i = 0; i < list.size(); ++i) late[i] = LooksLikeScanData(read, list[i].Cut);
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Then by place on the card: the checks finish in any order, and the joins must not
  // depend on which finished first.
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    if (late[x] != late[y]) return !late[x];
    return list[x].Job.Start < list[y].Job.Start;
  });
  std::vector<KeptPiece> kept;
  for (const JpegBreakCheck::Break& b : list) kept.push_back({b.Job.Start, b.Cut, b.At});
  const size_t n = list.size();
  for (size_t i = 0; i < n && !stopped_; ++i) {
    host_.SetProgressPosition(static_cast<int>(i * 100 / n));
    host_.SetSectionLabel(FillIn(host_.Translate(TxtJoiningPieces), {std::to_string(i + 1), std::to_string(n)}));
    platform::ProcessMessages();
    const JpegBreakCheck::Break& b = list[order[i]];
    // A photo joined before may hold sectors this one's first piece ran on into: its data
    // breaks before them.
    const int64_t taken = impl_->used.FirstIn(b.Job.Start + 1, b.Cut);
    const int64_t cut = taken < b.Cut ? std::max(b.Job.Start + 1, taken / limits.Sector * limits.Sector) : b.Cut;
    JoinPieces pieces;
    JoinCost cost;
    limits.Budget = std::min(perPhoto, runLeft);
    const bool found = limits.Budget > 0 &&
                       JoinJpeg(read, size, b.Job.Start, cut, impl_->used, kept, limits, pieces, stopped, &cost);
    runLeft -= cost.Spent;
    if (!found) {
      if ((limits.Budget <= 0 || cost.Exhausted) && !stopped_) {
        ++impl_->joinsAtLimit;
        host_.JoinLimitReached(b.Job.Path);
      }
      continue;
    }
    // The joined photo takes the place of its first piece, under the same name.
    std::vector<uint8_t> bytes;
    for (const auto& [from, to] : pieces) {
      const size_t at = bytes.size();
      bytes.resize(at + static_cast<size_t>(to - from));
      if (read(from, bytes.data() + at, to - from) != to - from) bytes.clear();
      if (bytes.empty()) break;
    }
    if (bytes.empty()) continue;
    // Written beside it and put in its place whole, so that a failed write leaves the
    // short photo as it was; a short photo no longer there (or no longer the run's) stays away.
    if (!impl_->target || !ReplaceOwnFile(*impl_->target, impl_->made, b.Job.Path, bytes)) continue;
    for (const auto& [from, to] : pieces) impl_->used.Add(from, to);
    if (b.Damaged) {
      --impl_->damaged;
      MarkDamaged(impl_->files, Below(impl_->folder, b.Job.Path), false);
    } else {
      --impl_->shortened;
    }
    ++impl_->joined;
    // The report lists its pieces; its offset stays the first piece's.
    JournalFileChanged(ChangeOwnFile(*impl_->target, impl_->made, impl_->files, b.Job.Path, -1, &pieces));
    host_.FileJoined(b.Job.Path, static_cast<int>(pieces.size()));
  }
  host_.SetProgressPosition(100);
  ShowCount();
}

void RecoveryRun::CutBrokenJpegs() {
  if (!impl_->checks || impl_->cutting) return;
  // The bytes cut off are searched again only once the scan is over and every check has
  // ended, then in their order on the card: the files found there are named the same
  // whichever check finished first, and however far the scan had come meanwhile.
  const bool searchNow = impl_->checks->Finishing() && impl_->checks->Idle() && !impl_->cutOff.empty();
  if (!impl_->checks->Ready() && !searchNow) return;
  impl_->cutting = true;
  for (const JpegBreakCheck::CheckJob& w : impl_->checks->TakeWhole()) impl_->used.Add(w.Start, w.End);
  for (const JpegBreakCheck::Break& b : impl_->checks->TakeBreaks()) {
    if (stopped_) break;
    if (b.Damaged) {
      // Kept whole: the bytes after its break are its own. The joins still look for its
      // pieces, for a gap of other sectors inside it looks the same.
      MarkDamaged(impl_->files, Below(impl_->folder, b.Job.Path), true);
      ++impl_->damaged;
      host_.FileDamaged(b.Job.Path, b.At - b.Job.Start);
      impl_->broken.push_back(b);
      continue;
    }
    // Cut and hashed again through a descriptor of the file the run wrote: a link or
    // another file put under its name is never cut.
    if (!impl_->target) continue;
    const std::string name = ChangeOwnFile(*impl_->target, impl_->made, impl_->files, b.Job.Path,
                                           b.Cut < b.Job.End ? b.Cut - b.Job.Start : -1);
    if (name.empty()) continue;
    ++impl_->shortened;
    JournalFileChanged(name);
    host_.FileShortened(b.Job.Path, b.Cut - b.Job.Start);
    // Its sectors stay open to the joins: where another photo's data follows it, the cut
    // shows only a while after the break (long after it when both photos share their
    // tables), and the sectors before the cut may be that photo's next piece.
    impl_->broken.push_back(b);
    if (b.Cut < b.Job.End) impl_->cutOff.emplace_back(b.Cut, b.Job.End);
  }
  if (searchNow) {
    // The photos found there are checked in turn: their cuts make the next round.
    std::vector<std::pair<int64_t, int64_t>> round;
    round.swap(impl_->cutOff);
    std::sort(round.begin(), round.end());
    for (const auto& [from, to] : round) {
      if (stopped_) break;
      const bool endOfData = searchBuf_.EndOfData;
      searchBuf_.EndOfData = false;
      ScanRange(from, to);
      searchBuf_.EndOfData = endOfData;
    }
  }
  impl_->cutting = false;
}

}  // namespace engine
