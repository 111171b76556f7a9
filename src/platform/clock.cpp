#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn::platform {

namespace {
class RealClock : public Clock {
 public:
  std::int64_t unix_ms() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::int64_t unix_us() override {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::int64_t steady_ms() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  std::int64_t steady_us() override {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void sleep_ms(std::int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};
// Never destroyed: threads still running while the process exits (a server's connection threads) may ask the time
// after static destructors have run.
RealClock& real_clock() {
  static RealClock* const c = new RealClock();
  return *c;
}
std::atomic<Clock*> current{nullptr};
}  // namespace

Clock& clock() {
  Clock* c = current.load(std::memory_order_acquire);
  return c ? *c : real_clock();
}
void set_clock(Clock* c) { current.store(c, std::memory_order_release); }

}  // namespace vorn::platform
