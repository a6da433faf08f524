// Single instance: a second process finds the first by its title, the first comes forward
// (restored when minimized, its last active pop-up raised otherwise), and a killed first
// instance leaves no lock behind.
#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/gui/KelInstance.h"

namespace {

std::string Title(const char* what) {
  return "Snapwell Instance Test " + std::to_string(getpid()) + " " + what;
}

// Starts the first instance and waits for it to be ready.
bool StartFirst(QProcess& p, const std::string& title, const char* mode) {
  p.start(SNW_INSTANCE_HELPER, {QString::fromStdString(title), mode});
  if (!p.waitForStarted(10000)) return false;
  QByteArray out;
  while (!out.contains("ready\n")) {
    if (!p.waitForReadyRead(10000)) return false;
    out += p.readAllStandardOutput();
  }
  return true;
}

std::string Finish(QProcess& p) {
  if (!p.waitForFinished(15000)) {
    p.kill();
    p.waitForFinished();
    return "timeout";
  }
  return p.readAllStandardOutput().trimmed().toStdString();
}

TEST(SingleInstance, SecondStartBringsTheFirstForward) {
  struct Case {
    const char* mode;
    const char* want;
  } cases[] = {
      {"minimized", "activated minimized=0"},     // restored
      {"popup", "activated minimized=0 active=Popup"},  // its last active pop-up in front
      {"plain", "activated minimized=0 active=Main"},
  };
  for (const auto& c : cases) {
    const std::string title = Title(c.mode);
    QProcess first;
    ASSERT_TRUE(StartFirst(first, title, c.mode)) << c.mode;
    EXPECT_FALSE(CreateInstanceLock(title)) << c.mode;  // held by the first
    EXPECT_TRUE(ActivatePreviousInstance(title)) << c.mode;
    std::string out = Finish(first);
    EXPECT_EQ(out.rfind(c.want, 0), 0u) << c.mode << ": " << out;
    // Gone with the first: the title is free again.
    EXPECT_TRUE(CreateInstanceLock(title)) << c.mode;
    ReleaseInstanceLock();
  }
}

TEST(SingleInstance, NoRunningInstance) {
  EXPECT_FALSE(ActivatePreviousInstance(Title("nobody")));
}

TEST(SingleInstance, KilledInstanceLeavesNoLock) {
  const std::string title = Title("killed");
  QProcess first;
  ASSERT_TRUE(StartFirst(first, title, "plain"));
  first.kill();
  first.waitForFinished();
  EXPECT_TRUE(CreateInstanceLock(title));
  ReleaseInstanceLock();
}

TEST(SingleInstance, LockIsPerTitleAndUser) {
  const std::string a = Title("a"), b = Title("b");
  EXPECT_NE(InstanceLockName(a), InstanceLockName(b));
  EXPECT_NE(InstanceLockName(a).find(std::to_string(getuid())), std::string::npos);
  ASSERT_TRUE(CreateInstanceLock(a));
  EXPECT_TRUE(CreateInstanceLock(b));
  QProcess other;  // another process cannot take a held title
  other.start(SNW_INSTANCE_HELPER, {QString::fromStdString(a), "plain"});
  ASSERT_TRUE(other.waitForFinished(10000));
  EXPECT_EQ(other.exitCode(), 3);
  EXPECT_EQ(other.readAllStandardOutput().trimmed().toStdString(), "locked");
  ReleaseInstanceLock();
}

}  // namespace
