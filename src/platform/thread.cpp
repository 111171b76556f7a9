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
// Moves when the idle time is set, so that threads waiting by the old one wake to wait by the new.
std::atomic<std::uint64_t> kept_idle_changes{0};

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
  std::size_t running = 0;                      // kept threads started and not yet ended
  std::condition_variable ended;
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
  const auto since = std::chrono::steady_clock::now();
  for (;;) {
    const std::uint64_t changes = kept_idle_changes.load();
    const auto until = since + std::chrono::milliseconds(kept_idle_ms.load());
    if (slot->given.wait_until(lock, until, [&] { return slot->has_body || kept_idle_changes.load() != changes; })) {
      if (slot->has_body) break;
      continue;  // the idle time was set anew
    }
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
    break;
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

void kept_thread_ended(KeptThreads& kept) {
  std::lock_guard lock(kept.mutex);
  if (--kept.running == 0) kept.ended.notify_all();
}

}  // namespace

void set_kept_idle_for_tests(std::chrono::milliseconds idle) {
  kept_idle_ms = idle.count();
  ++kept_idle_changes;
  KeptThreads& kept = kept_threads();
  std::vector<std::shared_ptr<KeptSlot>> idle_now;
  {
    std::lock_guard lock(kept.mutex);
    idle_now = kept.idle;
  }
  // Taking a slot's lock first means its thread either has not read the idle time yet or waits to be woken.
  for (const auto& slot : idle_now) {
    { std::lock_guard lock(slot->mutex); }
    slot->given.notify_all();
  }
}

bool wait_until_no_kept_threads(std::chrono::milliseconds limit) {
  KeptThreads& kept = kept_threads();
  std::unique_lock lock(kept.mutex);
  return kept.ended.wait_for(lock, limit, [&] { return kept.running == 0; });
}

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
  {
    std::lock_guard lock(kept.mutex);
    ++kept.running;
  }
  auto started = spawn_detached([first = std::move(body), &kept]() mutable {
    std::optional<int> niceness = native::thread_priority();
    if (run_kept_body(first, niceness)) serve_kept_bodies(niceness);
    kept_thread_ended(kept);
  });
  if (!started) kept_thread_ended(kept);
  return started;
}

void run_below_workers() { native::lower_thread_priority(); }

}  // namespace vorn::platform
