#include "auth/hash_gate.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace vorn::auth {

namespace {
// The real wait is cut into slices, so that a deadline on a test clock that is moved is noticed within one.
constexpr std::int64_t kWaitSliceMs = 50;
}  // namespace

bool HashGate::enter(std::optional<std::int64_t> deadline_ms) {
  std::unique_lock lock(mutex_);
  while (held_ >= limit_) {
    if (deadline_ms) {
      const std::int64_t left = *deadline_ms - platform::steady_ms();
      // Only when no turn is free: a waiter that was woken for a turn takes it.
      if (left <= 0) return false;
      freed_.wait_for(lock, std::chrono::milliseconds(std::min(left, kWaitSliceMs)));
    } else {
      freed_.wait(lock);
    }
  }
  ++held_;
  ++turns_;
  peak_ = std::max(peak_, held_);
  return true;
}

void HashGate::leave() {
  {
    std::lock_guard lock(mutex_);
    --held_;
  }
  freed_.notify_one();
}

std::size_t HashGate::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::size_t HashGate::turns() const {
  std::lock_guard lock(mutex_);
  return turns_;
}

HashGate& hash_gate() {
  static HashGate gate(std::max<std::size_t>(2, std::thread::hardware_concurrency()));
  return gate;
}

}  // namespace vorn::auth
