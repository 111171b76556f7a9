#pragma once
// Turns at password hashing. One Argon2 run holds 19 MiB for its whole length, so the runs of parallel sign-ins,
// set-ups and password changes are bounded: at most `limit` at once, the others wait for a turn until their
// caller's deadline (platform/deadline.h) and are refused when it passes first.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vorn::auth {

class HashGate {
 public:
  explicit HashGate(std::size_t limit) : limit_(limit) {}

  // Waits for a turn; false when the deadline (steady milliseconds of the process clock) passes first. No deadline
  // waits as long as it takes.
  bool enter(std::optional<std::int64_t> deadline_ms);
  void leave();

  std::size_t limit() const { return limit_; }
  // The most turns that were held at once since the gate was made.
  std::size_t peak() const;
  // The turns taken since the gate was made: one per Argon2 run.
  std::size_t turns() const;

 private:
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t held_ = 0;
  std::size_t peak_ = 0;
  std::size_t turns_ = 0;
};

// The gate of every password hash and verification of the process: as many turns as the machine has cores, at
// least 2.
HashGate& hash_gate();

}  // namespace vorn::auth
