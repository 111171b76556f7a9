// The leave-day length that hours leave and the month's snapshot read, against what a database may hold.
#include <gtest/gtest.h>

#include "attendance/requests.h"
#include "core/settings.h"
#include "support/db_fixture.h"

namespace vorn::attendance {
namespace {

// Stores one text after another under the leave-day setting and reads each back through
// load_leave_day_minutes, which must fall back to 480 without an error when the text is unusable.
class LeaveDayMinutes : public test::DbTest {};

TEST_F(LeaveDayMinutes, OnlyAWholeNumberFrom60To1440IsTaken) {
  // Both bounds are inclusive and a plus sign is accepted, but surrounding spaces, exponents and a
  // number too large for 64 bits give the default, not a clamped value.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"480", 480},  {"60", 60},     {"1440", 1440}, {"+600", 600}, {"59", 480},   {"1441", 480},
      {"30", 480},   {"5000", 480},  {"0", 480},     {"-480", 480}, {" 600", 480}, {"600 ", 480},
      {"6e2", 480},  {"", 480},      {"abc", 480},   {"99999999999999999999", 480},
  };
  for (const auto& [stored, expected] : cases) {
    ASSERT_TRUE(core::set_setting(db(), "attendance_leave_day_minutes", stored));
    auto minutes = load_leave_day_minutes(db());
    ASSERT_TRUE(minutes) << stored << ": " << minutes.error().message;
    EXPECT_EQ(*minutes, expected) << '"' << stored << '"';
  }
  // A missing row is a different case from the empty text above, yet gives the same 480.
  exec("DELETE FROM app_settings WHERE key='attendance_leave_day_minutes'");
  auto missing = load_leave_day_minutes(db());
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(*missing, 480);
}

}  // namespace
}  // namespace vorn::attendance
