#pragma once
// The retry rule of shared reads: up to three attempts, with an 80 ms pause after every failed one (the third
// included), giving the last attempt's error. Writes are never retried. The pause goes through the process clock,
// so tests with a manual clock take no real time.
#include <cstdint>

#include "platform/clock.h"
#include "platform/result.h"

namespace vorn::controller {

inline constexpr int kReadAttempts = 3;
inline constexpr std::int64_t kRetryPauseMs = 80;

// attempt() gives a Result; give_up(error) true ends the retries at once (no pause, no further attempt).
template <typename Attempt, typename GiveUp>
auto with_read_retries(Attempt attempt, GiveUp give_up) -> decltype(attempt()) {
  for (int i = 1;; ++i) {
    auto r = attempt();
    if (r || give_up(r.error())) return r;
    platform::sleep_ms(kRetryPauseMs);
    if (i == kReadAttempts) return r;
  }
}

template <typename Attempt>
auto with_read_retries(Attempt attempt) -> decltype(attempt()) {
  return with_read_retries(attempt, [](const Error&) { return false; });
}

}  // namespace vorn::controller
