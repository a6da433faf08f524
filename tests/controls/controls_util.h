// Helpers of the control tests: files, the English table, waiting on the event loop.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/Stream.h"
#include "support/Language.h"

namespace ctltest {

inline void Touch(const std::string& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

inline void MakeDir(const std::string& path) { std::filesystem::create_directories(path); }

inline void LoadEnglish() {
  const std::string t = BuiltInEnglishTable();
  platform::MemoryStream s(std::vector<uint8_t>(t.begin(), t.end()));
  Language.LoadFromStream(s);
}

// Runs the event loop until cond holds or the deadline passes; the result is cond's.
inline bool WaitFor(const std::function<bool()>& cond, int deadlineMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > deadlineMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// Runs the event loop for a while, so that anything pending has its chance to happen.
inline void Settle(int ms = 300) {
  WaitFor([] { return false; }, ms);
}

}  // namespace ctltest
