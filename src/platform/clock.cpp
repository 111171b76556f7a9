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

std::int64_t utc_to_unix(std::tm& t) {
  using namespace std::chrono;
  const std::int64_t months = static_cast<std::int64_t>(t.tm_year) * 12 + t.tm_mon;
  const std::int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  const unsigned month = static_cast<unsigned>(months - year * 12) + 1;
  const sys_days first = year_month_day(std::chrono::year(static_cast<int>(year) + 1900), std::chrono::month(month),
                                        std::chrono::day(1));
  const std::int64_t v = (static_cast<std::int64_t>(first.time_since_epoch().count()) + t.tm_mday - 1) * 86400 +
                         static_cast<std::int64_t>(t.tm_hour) * 3600 + static_cast<std::int64_t>(t.tm_min) * 60 +
                         t.tm_sec;
  t = utc_tm(v);
  return v;
}

std::int64_t local_utc_offset_s(std::int64_t unix_seconds) {
  const std::tm t = local_tm(unix_seconds);
  const std::chrono::sys_days day = std::chrono::year_month_day(
      std::chrono::year(t.tm_year + 1900), std::chrono::month(static_cast<unsigned>(t.tm_mon + 1)),
      std::chrono::day(static_cast<unsigned>(t.tm_mday)));
  const std::int64_t local_as_utc =
      static_cast<std::int64_t>(day.time_since_epoch().count()) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  return local_as_utc - unix_seconds;
}

}  // namespace vorn::platform
