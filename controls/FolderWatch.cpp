#include "controls/FolderWatch.h"

#include <QMetaObject>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderWatch::FolderWatch(QObject* context, std::function<void()> onChange)
    : context_(context), onChange_(std::move(onChange)) {
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (inotify_ >= 0 && wake_ >= 0) thread_ = std::thread([this] { Run(); });
}

FolderWatch::~FolderWatch() {
  Stop();
  if (inotify_ >= 0) ::close(inotify_);
  if (wake_ >= 0) ::close(wake_);
}

bool FolderWatch::Watch(const std::string& folder) {
  if (inotify_ < 0) return false;
  const int wd = inotify_add_watch(inotify_, folder.c_str(), kWatchMask | IN_ONLYDIR);
  const int old = watch_.exchange(wd);
  // The same folder gives the same descriptor back; only another one is given up.
  if (old >= 0 && old != wd) inotify_rm_watch(inotify_, old);
  return wd >= 0;
}

void FolderWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->cv.notify_all();
  if (wake_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

// Reads every queued event; true when one of them is a change of the watched folder.
bool FolderWatch::DrainEvents() {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) break;
    const int wd = watch_.load();
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
      if (ev->wd == wd && (ev->mask & kWatchMask)) changed = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return changed;
}

void FolderWatch::Run() {
  std::shared_ptr<Shared> shared = shared_;
  uint64_t ticket = 0;
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents) return;
    if (!(fds[0].revents & POLLIN) || !DrainEvents()) continue;

    const uint64_t mine = ++ticket;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->stop) return;
    }
    // A queued call, not a blocking one: the context's thread may itself be waiting in Stop(),
    // and the wait below also ends on stop. Qt drops the call when the context is gone.
    std::function<void()> onChange = onChange_;
    QMetaObject::invokeMethod(
        context_,
        [shared, mine, onChange] {
          struct Done {
            Shared& s;
            uint64_t t;
            ~Done() {
              {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.handled = t;
              }
              s.cv.notify_all();
            }
          } done{*shared, mine};
          {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->stop) return;
          }
          try {
            onChange();
          } catch (const std::runtime_error&) {
            // A failed refresh must not end the event loop; the next change tries again.
          }
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->cv.wait(lock, [&] { return shared->stop || shared->handled >= mine; });
    if (shared->stop) return;
  }
}
