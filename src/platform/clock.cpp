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

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  const std::chrono::sys_days first = std::chrono::year_month_day(
      std::chrono::year(static_cast<int>(year)), std::chrono::month(month), std::chrono::day(1));
  return static_cast<std::int64_t>(first.time_since_epoch().count()) + day - 1;
}

std::int64_t utc_to_unix(std::tm& t) {
  const std::int64_t months = static_cast<std::int64_t>(t.tm_year) * 12 + t.tm_mon;
  const std::int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  const unsigned month = static_cast<unsigned>(months - year * 12) + 1;
  const std::int64_t v = (days_from_civil(year + 1900, month, 1) + t.tm_mday - 1) * 86400 +
                         static_cast<std::int64_t>(t.tm_hour) * 3600 + static_cast<std::int64_t>(t.tm_min) * 60 +
                         t.tm_sec;
  t = utc_tm(v);
  return v;
}

std::int64_t local_utc_offset_s(std::int64_t unix_seconds) {
  const std::tm t = local_tm(unix_seconds);
  const std::int64_t day =
      days_from_civil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
  const std::int64_t local_as_utc = day * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  return local_as_utc - unix_seconds;
}

}  // namespace vorn::platform
