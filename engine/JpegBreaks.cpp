#include "engine/JpegBreaks.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace engine {

TJpegBreakCheck::TJpegBreakCheck(int threads, int64_t sector) : sector_(sector > 0 ? sector : 512) {
  // Every processor but the scan's, at a lower priority: from the page cache the scan takes
  // in photos several times faster than one check reads them.
  if (threads <= 0) threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 17u) - 1);
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

TJpegBreakCheck::~TJpegBreakCheck() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void TJpegBreakCheck::Add(TJob job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

std::vector<TJpegBreakCheck::TBreak> TJpegBreakCheck::TakeBreaks() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<TBreak> out;
  out.swap(breaks_);
  ready_.store(!whole_.empty(), std::memory_order_release);
  return out;
}

std::vector<TJpegBreakCheck::TJob> TJpegBreakCheck::TakeWhole() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<TJob> out;
  out.swap(whole_);
  ready_.store(!breaks_.empty(), std::memory_order_release);
  return out;
}

bool TJpegBreakCheck::Idle() {
  std::lock_guard<std::mutex> lock(mu_);
  return jobs_.empty() && busy_ == 0;
}

void TJpegBreakCheck::WaitSome(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait_for(lock, std::chrono::milliseconds(ms),
                 [this] { return !breaks_.empty() || (jobs_.empty() && busy_ == 0); });
}

void TJpegBreakCheck::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  jobs_.clear();
}

bool TJpegBreakCheck::CheckFile(const TJob& job, int64_t sector, TBreak& out, bool* whole) {
  if (whole) *whole = false;
  const int fd = ::open(job.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The file's byte i is the source's byte Start + i.
  const formats::TReadAt read = [fd, &job](int64_t pos, uint8_t* buf, int64_t n) -> int64_t {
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
  const formats::TJpegCheck r = formats::CheckJpeg(read, job.Start, job.End - job.Start);
  ::close(fd);
  if (whole) *whole = r.Ok();
  // Data that is consistent to the end of what was copied is the photo's as far as can be
  // told; only scan data that turns inconsistent is cut. A header that does not decode
  // leaves nothing visible to keep: such a file stays as the pass carved it.
  const bool broken = (r.Verdict == formats::TJpegVerdict::Corrupt || r.Verdict == formats::TJpegVerdict::Truncated) &&
                      r.Data > 0 && r.At >= r.Data;
  if (!broken) return false;
  out.Job = job;
  out.At = r.At;
  out.Verdict = r.Verdict;
  // The sector of the break may begin inside the header: the file then keeps the header.
  const int64_t cut = r.At / sector * sector;
  out.Cut = std::min(cut >= r.Data ? cut : r.At, job.End);
  return true;
}

void TJpegBreakCheck::Work() {
  // The checks yield to the scan when processors are short: the pass comes first.
  setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      if (quit_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
    }
    TBreak b;
    bool whole = false;
    const bool broken = CheckFile(job, sector_, b, &whole);
    {
      std::lock_guard<std::mutex> lock(mu_);
      --busy_;
      if (broken) breaks_.push_back(std::move(b));
      if (whole) whole_.push_back(std::move(job));
      if (broken || whole) ready_.store(true, std::memory_order_release);
    }
    done_.notify_all();
  }
}

}  // namespace engine
