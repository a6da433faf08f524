/*
 * Limits how often Qt events are processed: the installed pump remembers when it last ran and
 * returns early within the interval, while the immediate variant checks only the thread.
 */
#include "support/gui/MessagePump.h"

#include <QCoreApplication>
#include <QThread>

#include <time.h>

#include "platform/Messages.h"

namespace {

// A coarse monotonic clock: a few nanoseconds a call, resolution of a few milliseconds.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool OnGuiThread() {
  thread_local int state = -1;
  if (state < 0) {
    QCoreApplication* app = QCoreApplication::instance();
    // Nothing is cached before the application exists, so an early call cannot fix a wrong answer.
    if (!app) return false;
    state = QThread::currentThread() == app->thread() ? 1 : 0;
  }
  return state == 1;
}

}  // namespace

void InstallGuiMessagePump(int intervalMs) {
  platform::SetMessagePump([intervalMs, last = int64_t(-1)]() mutable {
    if (!OnGuiThread()) return;
    int64_t now = NowMs();
    if (last >= 0 && now - last < intervalMs) return;
    QCoreApplication::processEvents();
    // Read again after the events, so slow handlers don't use up the interval.
    last = NowMs();
  });
}

void ProcessGuiMessagesNow() {
  if (OnGuiThread()) QCoreApplication::processEvents();
}
