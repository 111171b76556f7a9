#pragma once
// A clock that only moves when the test moves it, safe to read from the thread that waits on it.
#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace vorn::test {

class SteppedClock : public platform::Clock {
 public:
  std::int64_t unix_ms() override { return 1'767'225'600'000 + steady_.load(); }
  std::int64_t steady_ms() override { return steady_.load(); }
  void sleep_ms(std::int64_t ms) override { steady_ += ms; }
  void advance(std::int64_t ms) { steady_ += ms; }

 private:
  std::atomic<std::int64_t> steady_{1'000'000};
};

}  // namespace vorn::test
