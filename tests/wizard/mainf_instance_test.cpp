// Two real copies of the program: the second brings the first forward and ends.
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
