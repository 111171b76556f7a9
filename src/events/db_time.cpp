/*
 * Prints Unix seconds as zero-padded UTC text, so for four-digit years comparing texts compares
 * times.
 */
#include "events/db_time.h"

#include <fmt/format.h>

#include "platform/clock.h"

namespace vorn::events {

std::string utc_text(long long unix_seconds) {
  std::tm t = platform::utc_tm(unix_seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

}  // namespace vorn::events
