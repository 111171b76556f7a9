// UTC broken-down times and the local zone's offset, computed the same way on both systems (Windows has neither
// timegm nor tm_gmtoff).
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace vorn::platform {
namespace {

std::tm utc_fields(int y, int mon, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mon;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

TEST(UtcTimes, FieldsOutOfRangeCarryOverAsTimegmDoes) {
  constexpr std::int64_t kJan2026 = 1'767'225'600;  // 2026-01-01T00:00:00Z
  struct Case {
    std::tm in;
    std::int64_t unix;
    int year, mon, mday;
  } cases[] = {
      {utc_fields(2026, 0, 1), kJan2026, 2026, 0, 1},
      {utc_fields(2026, 1, 30), kJan2026 + 60 * 86400, 2026, 2, 2},           // February 30
      {utc_fields(2026, -1, 1), kJan2026 - 31 * 86400, 2025, 11, 1},          // month -1: last December
      {utc_fields(2026, 12, 1), kJan2026 + 365 * 86400, 2027, 0, 1},          // month 12: next January
      {utc_fields(2026, 0, 1, 23, 59, 60), kJan2026 + 86400, 2026, 0, 2},     // a leap second's field
      {utc_fields(1969, 11, 31, 23, 59, 59), -1, 1969, 11, 31},
  };
  for (Case& c : cases) {
    EXPECT_EQ(utc_to_unix(c.in), c.unix);
    EXPECT_EQ(c.in.tm_year + 1900, c.year) << c.unix;
    EXPECT_EQ(c.in.tm_mon, c.mon) << c.unix;
    EXPECT_EQ(c.in.tm_mday, c.mday) << c.unix;
  }
}

// The tests run in Asia/Taipei: eight hours ahead of UTC, without summer time in these years.
TEST(UtcTimes, TheLocalOffsetIsTheZones) {
  EXPECT_EQ(local_utc_offset_s(1'767'225'600), 8 * 3600);
  EXPECT_EQ(local_utc_offset_s(0), 8 * 3600);
  const std::int64_t t = 1'767'225'600 + 12345;
  EXPECT_EQ(utc_tm(t + local_utc_offset_s(t)).tm_hour, local_tm(t).tm_hour);
}

}  // namespace
}  // namespace vorn::platform
