#include "engine/JpegBreaks.h"

#include "engine/TargetFolder.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace engine {

namespace {
// A pause in a wait loop: lets a sibling hardware thread run.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
}  // namespace

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return UsableProcessors();
  // A core is named by the first hardware thread of its siblings' list ("0-1", "0,8").
  std::set<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    std::ifstream in("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list");
    int first = -1;
    if (!(in >> first) || first < 0) return UsableProcessors();
    cores.insert(first);
  }
  return std::max(1, static_cast<int>(cores.size()));
}

void MapLargeBuffers() {
#if defined(__GLIBC__)
  // Fixed thresholds: glibc's own rise with each large block freed (the mapping one to its
  // size, the trimming one to twice that), after which the coefficient histories come from
  // the threads' heaps again and stay there.
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
    mallopt(M_TRIM_THRESHOLD, 256 << 10);
  });
#endif
}

JpegBreakCheck::JpegBreakCheck(int threads, int64_t sector) : sector_(sector > 0 ? sector : 512) {
  MapLargeBuffers();
  // Every core but the scan's, at a lower priority: from the page cache the scan takes in
  // photos several times faster than one check reads them. Not the other hardware threads
  // of the cores: a check on the scan's own core would take half of it, priority or not.
  if (threads <= 0) threads = std::clamp(UsableCores(), 2, 17) - 1;
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

JpegBreakCheck::~JpegBreakCheck() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void JpegBreakCheck::Add(CheckJob job) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queuedBytes_ += job.End - job.Start;
    jobs_.push_back(std::move(job));
    queued_.store(static_cast<int>(jobs_.size()), std::memory_order_release);
    // A wake-up costs the scan's thread a system call and the sleeper's processor an
    // interrupt, one per photo: a worker still looking takes the job without one.
    const bool awake = sleeping_ < static_cast<int>(threads_.size());
    wake = sleeping_ > 0 && static_cast<int>(jobs_.size()) > spinning_.load(std::memory_order_acquire) &&
           (finishing_ || !awake || queuedBytes_ > kBacklog);
  }
  if (wake) cv_.notify_one();
}

void JpegBreakCheck::Finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    finishing_ = true;
  }
  cv_.notify_all();
}

bool JpegBreakCheck::Finishing() {
  std::lock_guard<std::mutex> lock(mu_);
  return finishing_;
}

std::vector<JpegBreakCheck::Break> JpegBreakCheck::TakeBreaks() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Break> out;
  out.swap(breaks_);
  ready_.store(WorthTaking(), std::memory_order_release);
  return out;
}

std::vector<JpegBreakCheck::CheckJob> JpegBreakCheck::TakeWhole() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<CheckJob> out;
  out.swap(whole_);
  ready_.store(WorthTaking(), std::memory_order_release);
  return out;
}

bool JpegBreakCheck::Idle() {
  std::lock_guard<std::mutex> lock(mu_);
  return jobs_.empty() && busy_ == 0;
}

void JpegBreakCheck::WaitSome(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait_for(lock, std::chrono::milliseconds(ms),
                 [this] { return !breaks_.empty() || (jobs_.empty() && busy_ == 0); });
}

void JpegBreakCheck::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  jobs_.clear();
  queuedBytes_ = 0;
  queued_.store(0, std::memory_order_release);
}

bool JpegBreakCheck::CheckFile(const CheckJob& job, int64_t sector, Break& out, bool* whole) {
  if (whole) *whole = false;
  // Never through a link put under the file's name, nor blocked on a FIFO there.
  FileDescriptor file = OpenRegularFile(job.Path);
  if (!file) return false;
  const int fd = file.Get();
  // The file's byte i is the source's byte Start + i.
  const formats::ReadAtFn read = [fd, &job](int64_t pos, uint8_t* buf, int64_t n) -> int64_t {
    const int64_t off = pos - job.Start;
    if (off < 0) return 0;
    int64_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd, buf + done, static_cast<size_t>(n - done), off + done);
      if (got <= 0) break;
      done += got;
    }
    return done;
  };
  const formats::JpegCheck r = formats::CheckJpeg(read, job.Start, job.End - job.Start);
  file.Close();
  if (whole) *whole = r.Ok();
  // Data that is consistent to the end of what was copied is the photo's as far as can be
  // told; only scan data that turns inconsistent is cut. A header that does not decode
  // leaves nothing visible to keep: such a file stays as the pass carved it. A file
  // damaged in itself is told, not cut.
  const bool broken = (r.Verdict == formats::JpegVerdict::Corrupt || r.Verdict == formats::JpegVerdict::Truncated ||
                       r.Verdict == formats::JpegVerdict::Damaged) &&
                      r.Data > 0 && r.At >= r.Data;
  if (!broken) return false;
  out.Job = job;
  out.At = r.At;
  out.Verdict = r.Verdict;
  out.Damaged = r.Verdict == formats::JpegVerdict::Damaged;
  // The sector of the break may begin inside the header: the file then keeps the header.
  const int64_t cut = r.At / sector * sector;
  out.Cut = std::min(cut >= r.Data ? cut : r.At, job.End);
  return true;
}

void JpegBreakCheck::Work() {
  // The checks yield to the scan when processors are short: the pass comes first.
  setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
  for (;;) {
    // Photos come from the scan a fraction of a millisecond apart: a worker looks for the
    // next one for a little while before it sleeps.
    if (queued_.load(std::memory_order_acquire) == 0) {
      spinning_.fetch_add(1, std::memory_order_acq_rel);
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
      while (queued_.load(std::memory_order_acquire) == 0 && !quit_.load(std::memory_order_acquire) &&
             std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 64; ++i) Relax();
      }
      spinning_.fetch_sub(1, std::memory_order_acq_rel);
    }
    CheckJob job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++sleeping_;
      cv_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      --sleeping_;
      if (quit_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      queuedBytes_ -= job.End - job.Start;
      queued_.store(static_cast<int>(jobs_.size()), std::memory_order_release);
      ++busy_;
    }
    Break b;
    bool whole = false;
    const bool broken = CheckFile(job, sector_, b, &whole);
    {
      std::lock_guard<std::mutex> lock(mu_);
      --busy_;
      if (broken) breaks_.push_back(std::move(b));
      if (whole) whole_.push_back(std::move(job));
      if (broken || whole) ready_.store(WorthTaking(), std::memory_order_release);
    }
    done_.notify_all();
  }
}

}  // namespace engine
