#pragma once
// The thread tests' wait for bodies that finish on other threads.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorn::platform {

// Waits until `done` bodies have finished, at most 10 s.
class Finished {
 public:
  void one() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool reached(int done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= done; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace vorn::platform
