// Watches one folder (not its sub-folders) for created, deleted and renamed entries on a
// thread of its own, and hands every change to the thread of a context object, waiting
// until it has been handled before it looks again.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class FolderWatch {
 public:
  // onChange runs on the context's thread; the notifier must go before the context does.
  FolderWatch(QObject* context, std::function<void()> onChange);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches this folder from now on instead of the previous one; false when it cannot be
  // watched (then nothing is watched). Called after every read of the folder.
  bool Watch(const std::string& folder);
  // Ends the thread through the wake-up descriptor and waits for it; safe from inside onChange.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    uint64_t handled = 0;  // ticket of the last change the context has handled
  };

  void Run();
  bool DrainEvents();

  QObject* context_;
  std::function<void()> onChange_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  int inotify_ = -1;
  int wake_ = -1;
  std::atomic<int> watch_{-1};
  std::thread thread_;
};
