// What the Working page says under its bar: percent done, bytes read of the total, the
// reading speed and the time left, renewed at most every 200 ms.
#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>

// The progress texts of one run or card copy, from the positions it reports.
class RunProgress {
 public:
  // Milliseconds of a monotonic clock; tests put a clock of their own here.
  using ClockFn = std::function<int64_t()>;
  static int64_t SteadyMs();

  explicit RunProgress(ClockFn clock = &RunProgress::SteadyMs) : clock_(std::move(clock)) {}
  void SetClock(ClockFn clock) { clock_ = std::move(clock); }

  // A new run begins.
  void Start();
  // Takes the position of the scan in a source of total bytes; true when the text is due
  // (the first call of a run, then at most every IntervalMs).
  bool Update(int64_t readPos, int64_t total);
  // "37 % done, 12.3 MB of 32.0 MB read, 4.1 MB/s, 0:05 left" in the language of the table.
  QString Text() const;

  int Percent() const;
  // Bytes a second over the last few seconds; 0 before there are two samples apart.
  double BytesPerSecond() const;
  // Seconds left at the current speed; -1 when not known yet.
  int64_t SecondsLeft() const;

  static constexpr int64_t IntervalMs = 200;
  // The speed is measured over this much of the recent past.
  static constexpr int64_t WindowMs = 5000;

 private:
  struct Sample {
    int64_t ms, pos;
  };
  ClockFn clock_;
  std::deque<Sample> samples_;
  int64_t pos_ = 0, total_ = 0, lastShownMs_ = -1;
};

// "0:05", "12:34", "1:02:03".
QString ClockText(int64_t seconds);
