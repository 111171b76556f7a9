#pragma once
// A read-write lock that prefers writers: once a writer waits, new readers wait behind it. The process-wide
// gates need this (a maintenance operation must not starve behind a stream of ordinary requests or collection
// steps), and the platform's own read-write lock makes no such promise. Usable with std::shared_lock and
// std::unique_lock.
#include <condition_variable>
#include <mutex>

namespace vorn::platform {

class WriterPreferringLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    ++writers_waiting_;
    changed_.wait(guard, [&] { return !writer_active_ && readers_ == 0; });
    --writers_waiting_;
    writer_active_ = true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      writer_active_ = false;
    }
    changed_.notify_all();
  }
  void lock_shared() {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return !writer_active_ && writers_waiting_ == 0; });
    ++readers_;
  }
  void unlock_shared() {
    bool last;
    {
      std::lock_guard guard(mutex_);
      last = --readers_ == 0;
    }
    if (last) changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int readers_ = 0;
  int writers_waiting_ = 0;
  bool writer_active_ = false;
};

}  // namespace vorn::platform
