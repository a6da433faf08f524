// Copying a card into an image file before anything else reads it, for a card that is
// failing: every sector is read as few times as possible, the good areas first. The first
// pass reads in large steps and skips a step that fails; later passes go back over the
// skipped areas in smaller steps, down to single sectors. Unreadable sectors stay zero in
// the image. The map beside the image records every step, so a copy that is interrupted
// (cancelled, killed, the reader pulled) goes on where it stood when it is started again;
// the map names its source (size, medium, first MiB), so that an image and map left by the
// copy of another card are copied over anew, with a note, rather than taken up (another
// tool's map that does not fit the source is refused instead). The source
// is only ever opened read-only, and neither the image nor its map may be the source, back
// it (a loop device's file) or lie on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/RescueMap.h"

namespace engine {

// The passes, with the read size of each. Each pass takes the areas of one map status and
// leaves what it could not read with the next one, so that a copy resumed from its map goes
// on with the pass it was in.
enum ImagingPass : int {
  ipCopying = 1,   // large reads over the areas not tried yet ('?'); a failed read leaves '*'
  ipTrimming = 2,  // the '*' areas in medium steps; a failed step leaves '/'
  ipSectors = 3,   // the '/' areas sector by sector; a failed sector is bad ('-')
};
inline constexpr int kImagingPassCount = 3;
// Bytes per read of a pass (a sector at the last one).
int64_t ImagingStep(int pass, int32_t sectorSize);

enum class ImagingEnd {
  ieCompleted,    // every sector was read or found unreadable
  ieCancelled,    // Stop; the map says where to go on
  ieSourceError,  // the source could not be opened, vanished or shrank
  ieWriteError,   // the image or its map could not be written
  ieRefused,      // the image would lie on the source, or the image or map in the way is
                  // not the copy of this source
};

struct ImagingProgress {
  int Pass = ipCopying;
  int64_t Position = 0;        // where the pass reads
  int64_t Size = 0;            // bytes of the source
  int64_t Finished = 0;        // bytes copied
  int64_t Unreadable = 0;      // bytes not copied yet because a read of them failed
  int64_t BadSectorBytes = 0;  // of those, bytes whose single-sector read failed
};

struct ImagingResult {
  ImagingEnd End = ImagingEnd::ieCompleted;
  std::string Error;       // why the copy stopped, when it did not complete
  int ErrorCode = 0;       // errno of that, when there is one
  bool Resumed = false;    // an earlier map was taken up
  bool Restarted = false;  // a map of another source was there: the copy began anew over it
  std::string Note;        // why, when Restarted
  bool OnSource = false;   // refused: the image or map is the source or lies on it
  int64_t Size = 0;
  int64_t FinishedBytes = 0;    // bytes copied (this run and earlier ones)
  int64_t UnreadableBytes = 0;  // bytes left zero because no read of them succeeded
  int64_t UnreadableSectors = 0;
};

class ImageCopy {
 public:
  // mapPath empty: imagePath + ".map".
  ImageCopy(std::string sourcePath, std::string imagePath, std::string mapPath = {});

  // Called after every read with where the copy stands; a front end lets its messages run
  // here. Stop may be called from it.
  std::function<void(const ImagingProgress&)> OnProgress;
  // Called once, before the first read, when the copy does not go on from the map there
  // (Note of the result).
  std::function<void(const std::string&)> OnNote;
  // The map's first header line names the program.
  std::string ProgramName = "snapwell-recover";
  // The command line written into the map's header (informative only).
  std::string CommandLine;
  // Seconds between two saves of the map (it is also saved at the end of every pass).
  int SaveIntervalSeconds = 5;

  ImagingResult Run();
  // Safe from OnProgress, from a signal handler and from another thread.
  void Stop() { stop_ = true; }
  bool Stopped() const { return stop_; }

  const std::string& MapPath() const { return mapPath_; }
  const RescueMap& Map() const { return map_; }
  // Areas the copy visited in its map: grows with the reads and the areas, not their product.
  int64_t MapWork() const { return map_.Work(); }

 private:
  bool SaveMap(ImagingResult& result);
  void Report(int64_t position);
  void Tally(ImagingResult& result) const;
  std::vector<std::string> HeaderLines() const;
  // Empty when the loaded map may be of this source; else how it shows it is not.
  // head: the source's first MiB, read in steps of headStep; headGood: which steps read.
  std::string OtherSource(const RescueMap& loaded, const std::vector<uint8_t>& head, const std::vector<bool>& headGood,
                          int64_t headStep);

  std::string sourcePath_, imagePath_, mapPath_;
  RescueMap map_;
  std::atomic<bool> stop_{false};
  int pass_ = ipCopying;
  int imageFd_ = -1;
  int32_t sectorSize_ = 512;
  int64_t size_ = 0;
  int64_t lastSaveNs_ = 0;
  std::string startTime_;
  std::string medium_;
  std::string headHash_;  // of the first MiB read whole; empty when it did not read
};

// The local time as "YYYY-MM-DD hh:mm:ss".
std::string LocalTimeText();

}  // namespace engine
