/*
 * Turns the read positions a run reports into percent, speed, time left and one line of text.
 * Update feeds a queue of timed positions; the speed comes from its oldest and newest entries, and
 * the time left from that speed. Start empties the queue, so that an earlier run's samples do not
 * distort the new speed.
 */
#include "wizard/Progress.h"

#include <QLocale>

#include <chrono>

#include "controls/Places.h"
#include "support/Strings.h"
#include "support/Language.h"

int64_t RunProgress::SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void RunProgress::Start() {
  samples_.clear();
  pos_ = total_ = 0;
  lastShownMs_ = -1;
}

bool RunProgress::Update(int64_t readPos, int64_t total) {
  const int64_t now = clock_();
  pos_ = readPos;
  total_ = total;
  // A second call within the same millisecond overwrites the last sample, so times in the queue
  // strictly increase.
  if (samples_.empty() || now > samples_.back().ms) samples_.push_back({now, readPos});
  else samples_.back().pos = readPos;
  // Keep one sample older than the window, so that the speed always spans it.
  while (samples_.size() > 2 && now - samples_[1].ms >= WindowMs) samples_.pop_front();
  // The sample is already stored here, so calls that return false still count towards the speed.
  if (lastShownMs_ >= 0 && now - lastShownMs_ < IntervalMs) return false;
  lastShownMs_ = now;
  return true;
}

int RunProgress::Percent() const {
  if (total_ <= 0) return 0;
  // Division rounds down, so 999 of 1000 gives 99 and 100 appears only at the end.
  const int64_t p = pos_ >= total_ ? 100 : pos_ * 100 / total_;
  return static_cast<int>(p < 0 ? 0 : p);
}

double RunProgress::BytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const Sample& a = samples_.front();
  const Sample& b = samples_.back();
  // A position that moved backwards gives 0, which Text shows as dashes.
  if (b.ms <= a.ms || b.pos < a.pos) return 0;
  return static_cast<double>(b.pos - a.pos) * 1000.0 / static_cast<double>(b.ms - a.ms);
}

int64_t RunProgress::SecondsLeft() const {
  const double rate = BytesPerSecond();
  if (rate <= 0 || total_ <= 0) return -1;
  if (pos_ >= total_) return 0;
  // Adding 0.5 rounds to the nearest second: 10 bytes left at 4 a second gives 3.
  return static_cast<int64_t>(static_cast<double>(total_ - pos_) / rate + 0.5);
}

QString RunProgress::Text() const {
  const double rate = BytesPerSecond();
  const int64_t left = SecondsLeft();
  const std::string text =
      Format(Language.Translate("TxtProgressDetails"),
             {std::to_string(Percent()), FormatByteSize(pos_).toStdString(), FormatByteSize(total_).toStdString(),
              rate > 0 ? FormatByteSize(static_cast<int64_t>(rate)).toStdString() : std::string("--"),
              left >= 0 ? ClockText(left).toStdString() : std::string("--:--")});
  return QString::fromStdString(text);
}

QString ClockText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const auto two = [](int64_t v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
  // 3723 seconds gives 1:02:03.
  if (seconds >= 3600) return QString::number(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
  return QString::number(seconds / 60) + ":" + two(seconds % 60);
}
