/*
 * Checks three health helpers of a controller: the upsert of its clock reading, the upsert of its
 * last probe result, and the drift arithmetic. The first two write through the fixture's database
 * and are read back with SQL; the third needs no database.
 */
#include "controller/health.h"

#include "platform/clock.h"
#include "support/db_fixture.h"

namespace vorn::controller {
namespace {

using Health = vorn::test::DbTest;

TEST_F(Health, TheClockRecordIsInsertedThenRefreshed) {
  ASSERT_EQ(record_device_clock(db(), "a:1@1", 90, "2024-05-01 08:30:00").value(), 1);
  EXPECT_EQ(one("SELECT drift,device_time,read_at>=datetime('now','-1 minute') FROM device_clock"),
            "90|2024-05-01 08:30:00|1");
  // Backdating read_at makes the refresh visible, since two writes within one second could carry
  // the same stamp.
  exec("UPDATE device_clock SET read_at='2000-01-01 00:00:00'");
  // A missing drift is stored as NULL, and the impossible device time is kept as the text it came
  // as.
  ASSERT_EQ(record_device_clock(db(), "a:1@1", std::nullopt, "2099-13-45 99:00:00").value(), 1);
  EXPECT_EQ(one("SELECT drift,device_time,read_at>'2000-01-01 00:00:00' FROM device_clock"),
            "NULL|2099-13-45 99:00:00|1");
}

TEST_F(Health, AProbeWithAReplyAfterOneWithoutIsAResponseAgain) {
  ASSERT_TRUE(record_probe_health(db(), "a:1@1", false, kProbeNoReplyDetail));
  EXPECT_EQ(one("SELECT state,detail,length(checked_at) FROM device_probe_health"),
            "transport_error|" + std::string(kProbeNoReplyDetail) + "|23");
  ASSERT_TRUE(record_probe_health(db(), "a:1@1", true, ""));
  EXPECT_EQ(one("SELECT state,detail FROM device_probe_health"), "response|");
}

TEST(ClockDrift, IsControllerMinusHostTruncatedTowardZero) {
  // 2024-05-01 08:30:00 in Taipei (the tests' zone) is 00:30:00 UTC.
  const std::int64_t host = 1714523400000;
  const ClockRecord at{24, 5, 1, 8, 30, 0, 4};
  EXPECT_EQ(clock_drift(at, host), 0);
  EXPECT_EQ(clock_drift(ClockRecord{24, 5, 1, 8, 31, 30, 4}, host - 500), 90);  // 90.5 s fast
  EXPECT_EQ(clock_drift(at, host + 900), 0);                                     // 0.9 s slow
  // -2.7 s becomes -2, where rounding down would give -3.
  EXPECT_EQ(clock_drift(at, host + 2700), -2);
  EXPECT_EQ(clock_drift(ClockRecord{24, 4, 30, 8, 30, 0, 3}, host), -86400);
  EXPECT_FALSE(clock_drift(ClockRecord{24, 2, 30, 8, 30, 0, 1}, host));
}

}  // namespace
}  // namespace vorn::controller
