/*
 * Converts between Unix seconds and calendar fields; local_tm and local_to_unix follow the
 * process-wide zone that use_time_zone sets, utc_tm does not.
 */
#include <stdlib.h>
#include <time.h>

#include "platform/clock.h"

namespace vorn::platform {

void use_time_zone(const char* name) {
  ::setenv("TZ", name, 1);
  ::tzset();
}

std::tm local_tm(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::tm utc_tm(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

std::int64_t local_to_unix(std::tm t) {
  // A negative value lets mktime work out whether daylight saving applies.
  t.tm_isdst = -1;
  std::time_t r = mktime(&t);
  return static_cast<std::int64_t>(r);
}

}  // namespace vorn::platform
