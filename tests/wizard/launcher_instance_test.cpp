// The program itself: its options, and two real copies, the second of which brings the
// first forward and ends.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <string>

namespace {

QString Program() { return QString::fromLocal8Bit(std::getenv("SNW_BINARY_DIR")) + "/wizard/snapwell"; }

QProcessEnvironment Env(const char* display = nullptr) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("SNW_INSTANCE_TRACE", "1");
  if (display) env.insert("DISPLAY", display);
  return env;
}

void End(QProcess& p) {
  p.terminate();
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

// Reads lines of the process's output until one equals want or the time is up.
bool WaitForLine(QProcess& p, const QByteArray& want, int ms, QByteArray* seenOut = nullptr) {
  QElapsedTimer t;
  t.start();
  QByteArray seen;
  while (t.elapsed() < ms) {
    p.waitForReadyRead(100);
    seen += p.readAllStandardOutput();
    if (seenOut) *seenOut = seen;
    for (const QByteArray& line : seen.split('\n'))
      if (line.trimmed() == want) return true;
    if (p.state() == QProcess::NotRunning) return false;
  }
  return false;
}

}  // namespace

TEST(SingleInstance, ASecondStartActivatesTheFirstAndEnds) {
  QProcess first;
  first.setProcessEnvironment(Env());
  first.start(Program(), {});
  ASSERT_TRUE(first.waitForStarted(10000));
  ASSERT_TRUE(WaitForLine(first, "ready", 30000)) << first.readAllStandardError().toStdString();

  QProcess second;
  second.setProcessEnvironment(Env());
  second.start(Program(), {});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(second.readAllStandardOutput().contains("ready"));  // it never showed a launcher
  EXPECT_TRUE(WaitForLine(first, "activated", 10000));

  first.terminate();
  if (!first.waitForFinished(10000)) {
    first.kill();
    first.waitForFinished(5000);
  }
}

// One copy per display; a later start on the same display hands its images, named relative
// to its own working folder, to the copy that runs there.
TEST(SingleInstance, PerDisplayAndImagesGoToTheRunningCopy) {
  const QString dir = QString::fromLocal8Bit(std::getenv("SNW_BINARY_DIR")) + "/tests/instance-images";
  QDir().mkpath(dir);
  QFile card(dir + "/card.img");
  ASSERT_TRUE(card.open(QIODevice::WriteOnly));
  card.write(QByteArray(64 * 1024, '\x20'));
  card.close();

  QProcess first, other;
  first.setProcessEnvironment(Env(":91"));
  other.setProcessEnvironment(Env(":92"));
  first.start(Program(), {});
  ASSERT_TRUE(WaitForLine(first, "ready", 30000)) << first.readAllStandardError().toStdString();
  other.start(Program(), {});
  EXPECT_TRUE(WaitForLine(other, "ready", 30000)) << "a copy on another display starts";

  QProcess later;
  later.setProcessEnvironment(Env(":91.0"));
  later.setWorkingDirectory(dir);
  later.start(Program(), {"card.img"});
  ASSERT_TRUE(later.waitForFinished(30000));
  EXPECT_EQ(later.exitCode(), 0);
  EXPECT_FALSE(later.readAllStandardOutput().contains("ready"));
  QByteArray seen;
  EXPECT_TRUE(WaitForLine(first, "activated", 10000, &seen));
  EXPECT_TRUE(seen.contains(": " + QFileInfo(dir + "/card.img").absoluteFilePath().toLocal8Bit() + "\n"))
      << seen.toStdString();
  EXPECT_TRUE(seen.startsWith("drive ")) << seen.toStdString();  // registered before it comes forward
  End(first);
  End(other);
}

TEST(Entry, OptionsAndImagesThatCannotBeRegistered) {
  QProcess help;
  help.setProcessEnvironment(Env());
  help.start(Program(), {"--help"});
  ASSERT_TRUE(help.waitForFinished(30000));
  EXPECT_EQ(help.exitCode(), 0);
  EXPECT_TRUE(help.readAllStandardOutput().contains("usage: snapwell [--language CODE] [IMAGE...]"));

  QProcess bad;
  bad.setProcessEnvironment(Env());
  bad.start(Program(), {"--bogus"});
  ASSERT_TRUE(bad.waitForFinished(30000));
  EXPECT_EQ(bad.exitCode(), 2);
  for (const QStringList& args : {QStringList{"--language", "sv"}, QStringList{"--language"}}) {
    bad.start(Program(), args);
    ASSERT_TRUE(bad.waitForFinished(30000));
    EXPECT_EQ(bad.exitCode(), 2) << args.join(' ').toStdString();
  }

  // An image that cannot be registered is reported; the launcher still comes up (in the
  // language asked for).
  QProcess run;
  run.setProcessEnvironment(Env());
  run.start(Program(), {"--language", "ja_JP.UTF-8", "/no/such/card.img"});
  ASSERT_TRUE(run.waitForStarted(10000));
  EXPECT_TRUE(WaitForLine(run, "ready", 30000));
  run.terminate();
  if (!run.waitForFinished(10000)) {
    run.kill();
    run.waitForFinished(5000);
  }
  EXPECT_TRUE(run.readAllStandardError().contains("/no/such/card.img"));
}
