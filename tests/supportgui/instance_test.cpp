// Single instance: a second process finds the first by its title, the first comes forward
// (restored when minimized, its last active pop-up raised otherwise), and a killed first
// instance leaves no lock behind.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/gui/SingleInstance.h"

namespace {

std::string Title(const char* what) { return "Snapwell Instance Test " + std::to_string(getpid()) + " " + what; }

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
      {"minimized", "activated minimized=0"},           // restored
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

TEST(SingleInstance, NoRunningInstance) { EXPECT_FALSE(ActivatePreviousInstance(Title("nobody"))); }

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

// A copy on another display of the same user is a program of its own; the screen of a
// display is the same session.
TEST(SingleInstance, LockIsPerDisplaySession) {
  const char* saved = std::getenv("DISPLAY");
  const std::string savedDisplay = saved ? saved : "";
  struct Case {
    const char* display;
    const char* session;
  };
  for (const Case& c :
       {Case{":91", ":91"}, Case{":91.1", ":91"}, Case{"localhost:10.0", "localhost:10"}, Case{"", "-"}}) {
    setenv("DISPLAY", c.display, 1);
    EXPECT_EQ(DisplaySessionName(), c.session) << c.display;
    EXPECT_NE(InstanceLockName("T").find(std::string("/") + c.session + "/"), std::string::npos) << c.display;
  }
  const std::string title = Title("display");
  setenv("DISPLAY", ":91", 1);
  ASSERT_TRUE(CreateInstanceLock(title));
  QProcess other;  // the same title on display :92 takes a lock of its own
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", ":92");
  other.setProcessEnvironment(env);
  ASSERT_TRUE(StartFirst(other, title, "plain"));
  setenv("DISPLAY", ":92.0", 1);
  EXPECT_TRUE(ActivatePreviousInstance(title));  // reaches the copy on :92
  EXPECT_EQ(Finish(other).rfind("activated", 0), 0u);
  ReleaseInstanceLock();
  if (saved) setenv("DISPLAY", savedDisplay.c_str(), 1);
  else unsetenv("DISPLAY");
}

}  // namespace
