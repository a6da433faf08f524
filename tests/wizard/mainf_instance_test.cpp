// The program itself: its options, and two real copies, the second of which brings the
// first forward and ends.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <string>

namespace {

QString Program() { return QString::fromLocal8Bit(std::getenv("SNW_BINARY_DIR")) + "/wizard/snapwell"; }

QProcessEnvironment Env() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("SNW_INSTANCE_TRACE", "1");
  return env;
}

// Reads lines of the process's output until one equals want or the time is up.
bool WaitForLine(QProcess& p, const QByteArray& want, int ms) {
  QElapsedTimer t;
  t.start();
  QByteArray seen;
  while (t.elapsed() < ms) {
    p.waitForReadyRead(100);
    seen += p.readAllStandardOutput();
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

TEST(Entry, OptionsAndImagesThatCannotBeRegistered) {
  QProcess help;
  help.setProcessEnvironment(Env());
  help.start(Program(), {"--help"});
  ASSERT_TRUE(help.waitForFinished(30000));
  EXPECT_EQ(help.exitCode(), 0);
  EXPECT_TRUE(help.readAllStandardOutput().contains("usage: snapwell [IMAGE...]"));

  QProcess bad;
  bad.setProcessEnvironment(Env());
  bad.start(Program(), {"--bogus"});
  ASSERT_TRUE(bad.waitForFinished(30000));
  EXPECT_EQ(bad.exitCode(), 2);

  // An image that cannot be registered is reported; the launcher still comes up.
  QProcess run;
  run.setProcessEnvironment(Env());
  run.start(Program(), {"/no/such/card.img"});
  ASSERT_TRUE(run.waitForStarted(10000));
  EXPECT_TRUE(WaitForLine(run, "ready", 30000));
  run.terminate();
  if (!run.waitForFinished(10000)) {
    run.kill();
    run.waitForFinished(5000);
  }
  EXPECT_TRUE(run.readAllStandardError().contains("/no/such/card.img"));
}
