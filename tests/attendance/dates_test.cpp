// Dates, months, the work-day cut-off and the rule that files a clock time under its work date, on a real
// database: attendance and the punch writer read one canonical cut-off, so a stored "3:59" files a 10:00 punch
// under its own day in both.
#include "attendance/dates.h"

#include <gtest/gtest.h>

#include "core/hhmm.h"
#include "events/punches.h"
#include "platform/clock.h"
#include "support/db_fixture.h"

namespace vorn::attendance {
namespace {

// Checks the calendar helpers on plain values, then the work-day cut-off against a test database.
// The fixture writes the setting, reads it back through load_day_cutoff and can mark a month
// closed. The cut-off tests pass that value to work_date_of, which decides whether an early clock
// time belongs to the day before. The last test runs the same setting through insert_punch and
// reads the filing from the change rows it leaves for a closed month.
class Cutoff : public test::DbTest {
 protected:
  void store_cutoff(const std::string& value) {
    // The new database already holds a row for this key, so a plain insert would conflict. The
    // value is spliced into the SQL, so it must not contain a quote.
    exec("INSERT INTO app_settings(key,value) VALUES('attendance_day_cutoff','" + value +
         "') ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  }
  std::string cutoff() {
    auto r = load_day_cutoff(db());
    // Failures become text too, so one comparison covers both a cut-off and a refusal.
    return r ? *r : "error: " + r.error().message;
  }
  void close_month(const std::string& month) {
    exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
         "VALUES('" + month + "',1,'closed','{}','x',1)");
  }
};

std::string bounds(const char* month) {
  auto r = parse_month_bounds(month);
  return r ? format_ymd(r->first) + " " + format_ymd(r->last) : r.error().message;
}

TEST(MonthBounds, CalendarMonthsAndOnlyTheCanonicalText) {
  // "9999-12" is well formed and gets the range message, while malformed texts get the format
  // message.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-02", "2024-02-01 2024-02-29"},        {"2023-02", "2023-02-01 2023-02-28"},
      {"2023-12", "2023-12-01 2023-12-31"},        {"0001-01", "0001-01-01 0001-01-31"},
      {"9999-11", "9999-11-01 9999-11-30"},        {"9999-12", "月份超出範圍"},
      {"2024-2", "月份格式無效，請使用 YYYY-MM"},  {"2024-13", "月份格式無效，請使用 YYYY-MM"},
      {"2024/02", "月份格式無效，請使用 YYYY-MM"}, {"0000-01", "月份格式無效，請使用 YYYY-MM"},
      {"2024-00", "月份格式無效，請使用 YYYY-MM"}, {"", "月份格式無效，請使用 YYYY-MM"},
      {"2024-02-01", "月份格式無效，請使用 YYYY-MM"},
  };
  for (const auto& [month, expected] : cases) EXPECT_EQ(bounds(month), expected) << month;
}

TEST(CalendarArithmetic, DaysAndMinutesOfTheWorkDayWithinTheRange) {
  const web::CivilDate may1{2024, 5, 1};
  EXPECT_EQ(format_ymd(add_days({2024, 2, 28}, 1).value()), "2024-02-29");
  EXPECT_EQ(format_ymd(add_days({2024, 3, 1}, -1).value()), "2024-02-29");
  EXPECT_EQ(format_ymd(add_days({9999, 12, 30}, 1).value()), "9999-12-31");
  EXPECT_EQ(add_days({9999, 12, 31}, 1).error().message, "日期超出範圍");
  EXPECT_EQ(add_days({1, 1, 1}, -1).error().message, "日期超出範圍");
  // Forty million days is over 100,000 years, far past year 9999.
  EXPECT_EQ(add_days(may1, 40'000'000).error().message, "日期超出範圍");
  EXPECT_EQ(days_between(may1, {2024, 6, 1}), 31);
  // Minutes count from midnight of the work date: one day later at 00:30 is 1440 + 30 = 1470.
  EXPECT_EQ(work_day_minute(may1, {2024, 5, 2}, 30), 1470);
  EXPECT_EQ(work_day_minute(may1, {2024, 4, 30}, 23 * 60 + 30), -30);
  // A negative minute must round down to the previous day; division truncating toward zero would
  // stay on May 1.
  EXPECT_EQ(format_ymd(minute_date(may1, -30).value()), "2024-04-30");
  EXPECT_EQ(format_ymd(minute_date(may1, 1500).value()), "2024-05-02");
  EXPECT_EQ(format_ymd(minute_date(may1, 1439).value()), "2024-05-01");
  // The clock text wraps by whole days: -30 + 1440 = 1410, which is 23:30.
  EXPECT_EQ(minutes_to_hhmm(-30), "23:30");
  EXPECT_EQ(minutes_to_hhmm(1500), "01:00");
  EXPECT_EQ(minutes_to_hhmm(2880), "00:00");
}

TEST(CalendarArithmetic, DateTextsAreZeroPaddedOnEitherSideOfTheFastPath) {
  // The sign counts toward the year's four places, and a part too wide for its field is written in
  // full, not cut.
  const std::pair<web::CivilDate, const char*> cases[] = {
      {{2024, 5, 1}, "2024-05-01"}, {{0, 0, 0}, "0000-00-00"},     {{9999, 99, 99}, "9999-99-99"},
      {{7, 1, 9}, "0007-01-09"},    {{10000, 1, 1}, "10000-01-01"}, {{-5, 1, 1}, "-005-01-01"},
      {{2024, 100, 1}, "2024-100-01"},
  };
  for (const auto& [date, text] : cases) EXPECT_EQ(format_ymd(date), text) << text;
}

TEST(Today, ComesFromTheProcessClock) {
  platform::ManualClock clock(1714579200000);  // 2024-05-02 00:00 in Asia/Taipei
  platform::set_clock(&clock);
  EXPECT_EQ(today_ymd(), "2024-05-02");
  clock.advance_ms(-1);
  EXPECT_EQ(today_ymd(), "2024-05-01");
  // The clock is a local object, so it must be unset before the test returns.
  platform::set_clock(nullptr);
}

TEST_F(Cutoff, StoredValuesReadCanonicallyAndTheWorkDateFollows) {
  EXPECT_EQ(cutoff(), "03:59");  // the row the database is created with
  exec("DELETE FROM app_settings WHERE key='attendance_day_cutoff'");
  EXPECT_EQ(cutoff(), "03:59");
  struct Case {
    const char* stored;
    const char* expected;
  };
  for (const Case& c : {Case{"4:00", "04:00"}, Case{"3:59", "03:59"}, Case{" 7:5 ", "07:05"}, Case{"25:00", "error: 考勤換日時間設定無效"},
                        Case{"abc", "error: 考勤換日時間設定無效"}}) {
    store_cutoff(c.stored);
    EXPECT_EQ(cutoff(), c.expected) << c.stored;
  }
  // With "3:59" stored: compared as stored text, "10:00" <= "3:59" would move a daytime punch a day back.
  store_cutoff("3:59");
  const std::string cut = cutoff();
  struct Punch {
    web::CivilDate date;
    const char* time;
    const char* work_date;
    std::int64_t minute;
  };
  // The cut-off minute itself still belongs to the day before: 03:59 gives 1440 + 239 = 1679,
  // while 04:00 starts its own day at 240.
  for (const Punch& p : {Punch{{2024, 5, 2}, "00:30", "2024-05-01", 1470}, Punch{{2024, 5, 2}, "03:59", "2024-05-01", 1679},
                         Punch{{2024, 5, 2}, "04:00", "2024-05-02", 240}, Punch{{2024, 5, 2}, "10:00", "2024-05-02", 600},
                         Punch{{2024, 5, 1}, "00:00", "2024-04-30", 1440}}) {
    const web::CivilDate work = work_date_of(p.date, p.time, cut).value();
    EXPECT_EQ(format_ymd(work), p.work_date) << p.time;
    EXPECT_EQ(work_day_minute(work, p.date, *core::parse_hhmm(p.time)), p.minute) << p.time;
  }
}

TEST_F(Cutoff, ThePunchWriterFilesByTheSameCutOffAndNeverRefusesForIt) {
  store_cutoff("3:59");
  // With only April closed, a May 1 punch leaves a change row only if it is filed under April 30.
  close_month("2024-04");
  EXPECT_EQ(events::day_cutoff(db()).value(), "03:59");
  ASSERT_TRUE(events::insert_punch(db(), 7, "2024-05-01", "10:00", events::kPunchSourceLive).value());
  EXPECT_EQ(count("attendance_period_changes"), 0);
  ASSERT_TRUE(events::insert_punch(db(), 7, "2024-05-01", "03:30", events::kPunchSourceLive).value());
  // The row names the month of the work date but keeps the punch's own calendar date.
  EXPECT_EQ(rows("SELECT month||' '||punch_date||' '||punch_time FROM attendance_period_changes"),
            (std::vector<std::string>{"2024-04 2024-05-01 03:30"}));

  store_cutoff("abc");
  EXPECT_EQ(cutoff(), "error: 考勤換日時間設定無效");
  // The reader reports the unusable setting, while the writer falls back to 03:59 and still stores
  // the punch.
  EXPECT_EQ(events::day_cutoff(db()).value(), "03:59");
  ASSERT_TRUE(events::insert_punch(db(), 8, "2024-05-01", "03:00", events::kPunchSourceLive).value());
  EXPECT_EQ(count("punches WHERE user_no=8"), 1);
  // 03:00 filed under April 30 shows that the fallback cut-off was applied.
  EXPECT_EQ(count("attendance_period_changes WHERE user_no=8"), 1);
}

}  // namespace
}  // namespace vorn::attendance
