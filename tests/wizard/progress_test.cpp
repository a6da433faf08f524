// The texts under the Working page's bar: how often they are renewed, the speed over the
// recent past and the time left, and the clock format.
#include <gtest/gtest.h>

#include "wizard_util.h"
#include "wizard/Progress.h"

namespace {

class Progress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { snwtest::LoadEnglish(); }
  int64_t now = 1000;
  ::RunProgress progress{[this] { return now; }};
};

TEST_F(Progress, RenewedAtMostEvery200ms) {
  progress.Start();
  EXPECT_TRUE(progress.Update(0, 1 << 20));  // the first position of a run shows at once
  std::vector<int64_t> shownAt;
  for (int i = 1; i <= 100; ++i) {
    now += 30;
    if (progress.Update(i * 1024, 1 << 20)) shownAt.push_back(now);
  }
  ASSERT_GE(shownAt.size(), 10u);
  for (size_t i = 1; i < shownAt.size(); ++i) EXPECT_GE(shownAt[i] - shownAt[i - 1], RunProgress::IntervalMs);
  // A new run shows its first position at once again.
  progress.Start();
  EXPECT_TRUE(progress.Update(0, 1 << 20));
}

TEST_F(Progress, PercentBytesSpeedAndTimeLeft) {
  const int64_t total = 100 << 20;
  progress.Start();
  progress.Update(0, total);
  EXPECT_EQ(progress.Text().toStdString(), "0% done, 0 B of 100 MB read, --/s, --:-- left");
  // 2 MB a second for 10 s.
  for (int s = 1; s <= 10; ++s) {
    now += 1000;
    progress.Update(int64_t(s) * (2 << 20), total);
  }
  EXPECT_EQ(progress.Percent(), 20);
  EXPECT_NEAR(progress.BytesPerSecond(), 2 << 20, 1);
  EXPECT_EQ(progress.SecondsLeft(), 40);
  EXPECT_EQ(progress.Text().toStdString(), "20% done, 20.0 MB of 100 MB read, 2.0 MB/s, 0:40 left");
  // The speed follows the last few seconds: the reader slows to 1 MB a second.
  for (int s = 1; s <= 10; ++s) {
    now += 1000;
    progress.Update(int64_t(20 << 20) + int64_t(s) * (1 << 20), total);
  }
  EXPECT_NEAR(progress.BytesPerSecond(), 1 << 20, (1 << 20) / 10);
  EXPECT_EQ(progress.SecondsLeft(), 70);
  // The end.
  now += 1000;
  progress.Update(total, total);
  EXPECT_EQ(progress.Percent(), 100);
  EXPECT_EQ(progress.SecondsLeft(), 0);
}

TEST(ClockText, MinutesAndHours) {
  EXPECT_EQ(ClockText(0), "0:00");
  EXPECT_EQ(ClockText(5), "0:05");
  EXPECT_EQ(ClockText(754), "12:34");
  EXPECT_EQ(ClockText(3723), "1:02:03");
  EXPECT_EQ(ClockText(-3), "0:00");
}

}  // namespace
