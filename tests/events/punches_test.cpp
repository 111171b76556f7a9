#include "events/punches.h"

#include <gtest/gtest.h>

#include "event_fixture.h"
#include "events/access_events.h"

namespace vorn::events {
namespace {

class Punches : public test::EventDb {
 protected:
  void close_month(const std::string& month, const std::string& status = "closed") {
    exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
         "VALUES('" + month + "',(SELECT COUNT(*)+1 FROM attendance_period_closes WHERE month='" + month + "'),'" +
         status + "','{}','x',1)");
  }
};

TEST(PunchWorkMonth, APunchAtOrBeforeTheCutOffCountsForTheDayBefore) {
  struct Case {
    const char* date;
    const char* time;
    const char* cutoff;
    std::optional<std::string> month;
  } cases[] = {
      {"2025-03-01", "03:59", "03:59", "2025-02"},
      {"2025-03-01", "04:00", "03:59", "2025-03"},
      {"2026-01-01", "00:10", "03:59", "2025-12"},
      {"2024-03-01", "01:00", "03:59", "2024-02"},
      {"2025-03-01", "04:30", "04:30", "2025-02"},
      {"2025-03-01", "04:31", "04:30", "2025-03"},
      {"2025-03-01", "04:3", "04:30", "2025-02"},  // a prefix is the smaller text
      {"2025-03-15", "00:00", "03:59", "2025-03"},
      {"2025-3-1", "01:00", "03:59", "2025-02"},
      {"someday", "01:00", "03:59", std::nullopt},
      {"2025-02-30", "01:00", "03:59", std::nullopt},
      {"2025-0", "12:00", "03:59", ""},
      {"someday", "12:00", "03:59", "someday"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time + " / " + c.cutoff);
    EXPECT_EQ(punch_work_month(c.date, c.time, c.cutoff), c.month);
  }
}

TEST_F(Punches, ANewPunchInAClosedMonthIsKeptAndRecordedAsALateChange) {
  close_month("2025-02");
  EXPECT_EQ(insert_punch(db(), 7, "2025-03-01", "03:59", kPunchSourcePunchFile), true);
  EXPECT_EQ(insert_punch(db(), 7, "2025-03-01", "04:00", kPunchSourcePunchFile), true);
  EXPECT_EQ(insert_punch(db(), 7, "2025-03-01", "03:59", kPunchSourceLegacyPunches), false);
  EXPECT_EQ(rows("SELECT user_no,date,time,source FROM punches ORDER BY time"),
            (std::vector<std::string>{"7|2025-03-01|03:59|dut", "7|2025-03-01|04:00|dut"}));
  EXPECT_EQ(rows("SELECT month,user_no,punch_date,punch_time,source,COALESCE(incorporated_close_id,'NULL') FROM "
                 "attendance_period_changes"),
            (std::vector<std::string>{"2025-02|7|2025-03-01|03:59|dut|NULL"}));
}

TEST_F(Punches, APunchIsStoredBeforeTheCutOffIsRead) {
  // Without a transaction of the caller's, a failing read of the cut-off leaves the punch stored.
  exec("ALTER TABLE app_settings RENAME TO app_settings_away");
  EXPECT_FALSE(insert_punch(db(), 7, "2025-03-01", "08:00", kPunchSourcePunchFile).has_value());
  EXPECT_EQ(rows("SELECT user_no,date,time,source FROM punches"), std::vector<std::string>{"7|2025-03-01|08:00|dut"});
  // Stored once: the same minute again is not new, and reads nothing more.
  EXPECT_EQ(insert_punch(db(), 7, "2025-03-01", "08:00", kPunchSourcePunchFile), false);
  exec("ALTER TABLE app_settings_away RENAME TO app_settings");
}

TEST_F(Punches, OnlyAClosedVersionOfTheMonthRecordsALateChange) {
  close_month("2025-03", "reopened");
  ASSERT_EQ(insert_punch(db(), 7, "2025-03-10", "09:00", kPunchSourcePunchFile), true);
  EXPECT_EQ(count("attendance_period_changes"), 0);
  close_month("2025-03");
  ASSERT_EQ(insert_punch(db(), 8, "2025-03-10", "09:00", kPunchSourcePunchFile), true);
  EXPECT_EQ(count("attendance_period_changes"), 1);
}

TEST_F(Punches, TheStoredCutOffDecidesTheWorkDay) {
  exec("INSERT INTO app_settings(key,value) VALUES('attendance_day_cutoff','04:30') "
       "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  close_month("2025-02");
  ASSERT_EQ(insert_punch(db(), 7, "2025-03-01", "04:30", kPunchSourcePunchFile), true);
  ASSERT_EQ(insert_punch(db(), 7, "2025-03-01", "04:31", kPunchSourcePunchFile), true);
  EXPECT_EQ(rows("SELECT punch_time FROM attendance_period_changes"), (std::vector<std::string>{"04:30"}));
}

TEST_F(Punches, AGivenCutOffDecidesTheWorkDayInsteadOfTheStoredOne) {
  EXPECT_EQ(day_cutoff(db()).value(), kDefaultDayCutoff);
  exec("INSERT INTO app_settings(key,value) VALUES('attendance_day_cutoff','04:30') "
       "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  EXPECT_EQ(day_cutoff(db()).value(), "04:30");
  close_month("2025-02");
  ASSERT_EQ(insert_punch(db(), 7, "2025-03-01", "04:31", kPunchSourcePunchFile, "05:00"), true);
  ASSERT_EQ(insert_punch(db(), 7, "2025-03-01", "05:01", kPunchSourcePunchFile, "05:00"), true);
  EXPECT_EQ(insert_punch(db(), 7, "2025-03-01", "04:31", kPunchSourcePunchFile, "05:00"), false);
  EXPECT_EQ(rows("SELECT punch_time FROM attendance_period_changes"), (std::vector<std::string>{"04:31"}));
}

TEST_F(Punches, ACardPassJustAfterMidnightOnNewYearsDayCountsForDecember) {
  close_month("2025-12");
  test::EventBytes e;
  e.year = 26, e.month = 1, e.day = 1, e.hour = 0, e.minute = 10;
  ASSERT_EQ(insert_access_event(db(), e.record(), test::kDevice, kPunchSourceLive), true);
  EXPECT_EQ(one("SELECT month,punch_date,punch_time,source FROM attendance_period_changes"),
            "2025-12|2026-01-01|00:10|live");
}

}  // namespace
}  // namespace vorn::events
