#pragma once
// The pinned clocks of the attendance route tests: a local time (the tests run in Asia/Taipei) as Unix ms.
#include <cstdint>
#include <ctime>

#include "platform/clock.h"

namespace vorn::app::test {

inline std::int64_t taipei_ms(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = hour, t.tm_min = minute;
  t.tm_isdst = -1;
  return platform::local_to_unix(t) * 1000;
}

}  // namespace vorn::app::test
