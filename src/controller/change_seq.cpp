#include "controller/change_seq.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace vorn::controller {

namespace {
std::atomic<std::uint64_t> counter{1};
std::atomic<std::size_t> waiters{0};
constexpr std::int64_t kWaitSliceMs = 50;

// The waiting place: the last value handed out by an advance, guarded by the mutex the waiters sleep on.
struct WaitPlace {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t last = counter.load();
};

WaitPlace& wait_place() {
  static WaitPlace place;
  return place;
}
}  // namespace

std::uint64_t change_seq() { return counter.load(std::memory_order_acquire); }

void bump_change_seq() {
  WaitPlace& place = wait_place();
  {
    std::lock_guard lock(place.mutex);
    place.last = counter.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  place.changed.notify_all();
}

bool wait_for_change(std::uint64_t since, std::chrono::milliseconds limit) {
  if (change_seq() != since) return true;
  WaitPlace& place = wait_place();
  std::unique_lock lock(place.mutex);
  ++waiters;
  struct Leave {
    ~Leave() { --waiters; }
  } leave;
  // The deadline follows the process clock so tests can move time; the real wait is cut into slices so a
  // clock moved past the deadline is noticed within one slice.
  const std::int64_t deadline = platform::steady_ms() + limit.count();
  while (change_seq() == since && place.last == since) {
    const std::int64_t left = deadline - platform::steady_ms();
    if (left <= 0) return false;
    place.changed.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(left, kWaitSliceMs)));
  }
  return true;
}

std::size_t change_waiters() { return waiters.load(); }

}  // namespace vorn::controller
