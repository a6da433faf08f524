// The strict check of every JPEG a run writes, on worker threads over the written files,
// behind the scan: the pass never waits for it while it reads, and a photo whose data
// breaks before its EOI comes back to the run to be cut at the sector before the break.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/formats/JpegCheck.h"

namespace engine {

// The processors this process may run on (its affinity mask, as taskset or a container sets
// it), at least 1.
int UsableProcessors();
// The cores among them: hardware threads of one core count once (at least 1).
int UsableCores();
// Buffers of 256 KiB and more are mapped and unmapped on their own from now on (once per
// process): freed in a worker thread's heap they would stay there, so that the peak memory
// of the checks and joins grew with the number of threads.
void MapLargeBuffers();

class JpegBreakCheck {
 public:
  // A written JPEG: its file and the bytes [Start, End) of the source it holds.
  struct CheckJob {
    std::string Path;
    int64_t Start = 0;
    int64_t End = 0;
  };
  // A JPEG whose data breaks before its EOI: Cut is the last sector boundary of the
  // source at or before the break (past the photo's header; End when the file already
  // ends where its data does), At where the check found it inconsistent or cut.
  // Damaged: the file's own structure goes on after the break to its EOI, so nothing is
  // cut; Cut is only where the joins may take it up (a gap of other sectors inside it
  // looks the same).
  struct Break {
    CheckJob Job;
    int64_t Cut = 0;
    int64_t At = 0;
    formats::JpegVerdict Verdict = formats::JpegVerdict::Corrupt;
    bool Damaged = false;
  };

  // threads <= 0: chosen from the processors present.
  explicit JpegBreakCheck(int threads = 0, int64_t sector = formats::JpegCheckSector);
  ~JpegBreakCheck();
  JpegBreakCheck(const JpegBreakCheck&) = delete;
  JpegBreakCheck& operator=(const JpegBreakCheck&) = delete;

  void Add(CheckJob job);
  // The scan has ended: every worker takes part from now on, not only as many as keep up.
  void Finish();
  // Whether Finish was called: the scan is over.
  bool Finishing();
  // The breaks found since the last call; does not wait.
  std::vector<Break> TakeBreaks();
  // The files found whole since the last call; does not wait.
  std::vector<CheckJob> TakeWhole();
  // Whether a break, or a batch of whole files, waits to be taken: a test without a lock,
  // for the scan's loop.
  bool Ready() const { return ready_.load(std::memory_order_acquire); }
  // True when every job added has been checked.
  bool Idle();
  // Waits up to ms milliseconds for a break or for the checks to be done.
  void WaitSome(int ms);
  // Drops the jobs not begun.
  void Cancel();

  // The check of one file alone: the break of a JPEG file that holds source bytes from
  // start on (Damaged when it is damaged in itself), or false when the file is whole (or
  // cannot be read or checked, or its header does not decode).
  static bool CheckFile(const CheckJob& job, int64_t sector, Break& out, bool* whole = nullptr);

 private:
  void Work();
  // Under mu_. Whole files are taken a batch at a time: the scan's thread then takes the
  // lock the checks share about once per photo (to hand it over), not three times.
  bool WorthTaking() const { return !breaks_.empty() || whole_.size() >= 256; }

  const int64_t sector_;
  std::mutex mu_;
  std::condition_variable cv_, done_;
  std::deque<CheckJob> jobs_;
  std::vector<Break> breaks_;
  std::vector<CheckJob> whole_;
  int busy_ = 0;
  // Workers waiting on cv_, and workers looking at the queue for a while before they do:
  // a job goes to one of those without a wake-up when there is one.
  int sleeping_ = 0;
  // Bytes of the jobs queued; while the scan runs, a sleeper is woken only when the workers
  // awake fall this far behind: a check thread more than needed slows the scan itself
  // (caches, memory, clock) for nothing.
  int64_t queuedBytes_ = 0;
  static constexpr int64_t kBacklog = int64_t{4} << 20;
  bool finishing_ = false;
  std::atomic<int> spinning_{0};
  std::atomic<int> queued_{0};
  std::atomic<bool> ready_{false};
  std::atomic<bool> quit_{false};  // set under mu_, read by looking workers without it
  std::vector<std::thread> threads_;
};

}  // namespace engine
