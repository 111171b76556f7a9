#include "platform/thread.h"

#include "platform/native.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cerrno>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

namespace vorn::platform {

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable_) native::detach_thread(handle_);
    handle_ = other.handle_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) native::detach_thread(handle_);
}

void Thread::join() {
  if (!joinable_) return;
  native::join_thread(handle_);
  joinable_ = false;
}

void Thread::detach() {
  if (!joinable_) return;
  native::detach_thread(handle_);
  joinable_ = false;
}

struct ThreadStarter {
  static Result<Thread> start(std::function<void()> body, const ThreadOptions& options) {
    Thread t;
    t.handle_ = TRY(native::start_thread(std::move(body), options.stack_bytes, options.name));
    t.joinable_ = true;
    return t;
  }
};

Result<Thread> spawn_thread(std::function<void()> body) { return ThreadStarter::start(std::move(body), {}); }

Result<Thread> spawn_thread(std::function<void()> body, const ThreadOptions& options) {
  return ThreadStarter::start(std::move(body), options);
}

Result<void> spawn_detached(std::function<void()> body) {
  auto t = TRY(spawn_thread(std::move(body)));
  t.detach();
  return {};
}

namespace {

std::atomic<std::chrono::milliseconds::rep> kept_idle_ms{60'000};

// Where one idle kept thread waits for its next body. A body is handed to one thread directly: only that thread
// wakes, and it takes nothing another thread holds to start it.
struct KeptSlot {
  std::mutex mutex;
  std::condition_variable given;
  std::function<void()> body;
  bool has_body = false;
};

struct KeptThreads {
  std::mutex mutex;
  std::vector<std::shared_ptr<KeptSlot>> idle;  // the one idle the shortest last, so it is taken first
};

// Never destroyed: kept threads may still be waiting when the process exits.
KeptThreads& kept_threads() {
  static auto* kept = new KeptThreads;
  return *kept;
}

// Each body starts at the priority the thread was started with, whatever the one before it asked for. Without the
// right to raise a priority again (an ordinary account) a lowered thread cannot be put back: it is not kept.
bool run_kept_body(std::function<void()>& body, std::optional<int> niceness) {
  body();
  body = nullptr;  // what it holds goes now, not when the next body comes
  if (!niceness) return false;
  return native::thread_priority() == niceness || native::set_thread_priority(*niceness);
}

// The next body for this thread, or none when it waited a minute for one and may end.
std::optional<std::function<void()>> wait_for_body(KeptThreads& kept, const std::shared_ptr<KeptSlot>& slot) {
  {
    std::lock_guard lock(kept.mutex);
    kept.idle.push_back(slot);
  }
  std::unique_lock lock(slot->mutex);
  if (!slot->given.wait_for(lock, std::chrono::milliseconds(kept_idle_ms.load()), [&] { return slot->has_body; })) {
    lock.unlock();
    {
      std::lock_guard pool(kept.mutex);
      auto it = std::find(kept.idle.begin(), kept.idle.end(), slot);
      if (it != kept.idle.end()) {
        kept.idle.erase(it);
        return std::nullopt;
      }
    }
    // Taken at the last moment: its body is on the way.
    lock.lock();
    slot->given.wait(lock, [&] { return slot->has_body; });
  }
  slot->has_body = false;
  return std::move(slot->body);
}

void serve_kept_bodies(std::optional<int> niceness) {
  KeptThreads& kept = kept_threads();
  auto slot = std::make_shared<KeptSlot>();
  while (auto body = wait_for_body(kept, slot)) {
    if (!run_kept_body(*body, niceness)) return;
  }
}

}  // namespace

void set_kept_idle_for_tests(std::chrono::milliseconds idle) { kept_idle_ms = idle.count(); }

std::size_t idle_kept_threads() {
  KeptThreads& kept = kept_threads();
  std::lock_guard lock(kept.mutex);
  return kept.idle.size();
}

Result<void> run_on_kept_thread(std::function<void()> body) {
  KeptThreads& kept = kept_threads();
  std::shared_ptr<KeptSlot> slot;
  {
    std::lock_guard lock(kept.mutex);
    if (!kept.idle.empty()) {
      slot = std::move(kept.idle.back());
      kept.idle.pop_back();
    }
  }
  if (slot) {
    {
      std::lock_guard lock(slot->mutex);
      slot->body = std::move(body);
      slot->has_body = true;
    }
    slot->given.notify_one();
    return {};
  }
  return spawn_detached([first = std::move(body)]() mutable {
    std::optional<int> niceness = native::thread_priority();
    if (run_kept_body(first, niceness)) serve_kept_bodies(niceness);
  });
}

void run_below_workers() { native::lower_thread_priority(); }

}  // namespace vorn::platform
