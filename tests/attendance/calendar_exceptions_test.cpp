// The company calendar's exceptions on a real database with a pinned clock: only dates after today change, the
// checks come in their order, and what is stored; parse_ymd's strict form.
#include "attendance/calendar_exceptions.h"

#include <gtest/gtest.h>

#include "attendance/dates.h"
#include "platform/clock.h"
#include "support/db_fixture.h"

namespace vorn::attendance {
namespace {

constexpr std::int64_t k20260310Noon = 1773115200000;  // 2026-03-10 12:00 in Asia/Taipei

class CalendarExceptions : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    platform::set_clock(&clock_);
    // Three kinds of id for the shift checks: 4 is a plain shift, 9 a workbench version of kind
    // shift, 10 a version of kind plan.
    exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(4,'早班',480,1020);"
         "INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) VALUES(9,1,'shift','晚班','{}',1),"
         "(10,1,'plan','方案','{}',1)");
  }
  // The clock is a member of the fixture, so the pointer to it is taken back before the fixture is
  // destroyed.
  void TearDown() override { platform::set_clock(nullptr); }
  // Gives "ok" or the error's message, so a check of the outcome is one comparison of strings.
  std::string save(const char* date, const char* kind, std::optional<std::int64_t> shift, std::string name = "") {
    auto r = save_calendar_exception(db(), date, kind, shift, name);
    return r ? "ok" : r.error().message;
  }
  platform::ManualClock clock_{k20260310Noon};
};

TEST(ParseYmd, TakesOnlyARealDateWrittenInFull) {
  EXPECT_EQ(parse_ymd("2024-02-29").value(), (web::CivilDate{2024, 2, 29}));
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-02-30", "2024-02-29x", "2024-5-2", " 2024-05-02", ""})
    EXPECT_EQ(parse_ymd(bad).error().message, "日期格式請使用 YYYY-MM-DD") << bad;
}

TEST_F(CalendarExceptions, OnlyFutureDatesAreAddedChangedOrRemoved) {
  EXPECT_EQ(today_ymd(), "2026-03-10");
  EXPECT_EQ(save("2026-03-10", "holiday", {}), std::string(kCalendarPastText));
  EXPECT_EQ(save("2026-03-09", "rest", {}), std::string(kCalendarPastText));
  // The day meant here lies in the future; it is the month without its zero that is refused.
  EXPECT_EQ(save("2026-3-11", "rest", {}), "日期格式請使用 YYYY-MM-DD");
  EXPECT_EQ(save("2026-03-11", "holiday", {}, "  補假  "), "ok");
  EXPECT_EQ(save("2026-03-11", "workday", {}, "補班"), "ok");  // the second call's values replace the first's
  EXPECT_EQ(rows("SELECT * FROM attendance_calendar"), (std::vector<std::string>{"2026-03-11|workday|NULL|補班"}));

  // Written straight to the table, because the save refuses today's date.
  exec("INSERT INTO attendance_calendar(date,kind,name) VALUES('2026-03-10','holiday','今天')");
  EXPECT_EQ(delete_calendar_exception(db(), "2026-03-10").error().message, std::string(kCalendarDeletePastText));
  // This date is in the future, so it passes the date check and fails only because it has no row.
  EXPECT_EQ(delete_calendar_exception(db(), "2026-03-12").error().message, "找不到這個日期例外");
  EXPECT_TRUE(delete_calendar_exception(db(), "2026-03-11"));
  EXPECT_EQ(count("attendance_calendar"), 1);
}

TEST_F(CalendarExceptions, KindShiftAndNameAreCheckedInOrder) {
  EXPECT_EQ(save("2026-04-01", "holidays", {}), "日期類型無效");
  // The kind "shift" needs a shift id; the other kinds may go without one, but an id they do give
  // must exist, as the "rest" case with 10 shows.
  EXPECT_EQ(save("2026-04-01", "shift", {}), "指定班別例外時請選擇班別");
  EXPECT_EQ(save("2026-04-01", "shift", 5), "指定班別不存在");
  EXPECT_EQ(save("2026-04-01", "rest", 10), "指定班別不存在");  // a plan version is no shift
  EXPECT_EQ(save("2026-04-01", "shift", 9), "ok");             // a workbench shift version
  EXPECT_EQ(save("2026-04-02", "holiday", 4), "ok");           // any kind keeps a given shift
  std::string sixty;
  // Each of these characters takes three bytes in UTF-8, so the 180 bytes accepted below show that
  // the limit of 60 counts characters.
  for (int i = 0; i < 60; ++i) sixty += "假";
  EXPECT_EQ(save("2026-04-03", "rest", {}, sixty), "ok");
  EXPECT_EQ(save("2026-04-04", "rest", {}, sixty + "日"), "備註最多 60 個字");
  EXPECT_EQ(save("2026-04-05", "rest", {}, "   "), "ok");
  // The refused saves left nothing: 2026-04-04 is missing. The name of blanks was stored with
  // length 0.
  EXPECT_EQ(rows("SELECT date,kind,shift_id,length(name) FROM attendance_calendar ORDER BY date"),
            (std::vector<std::string>{"2026-04-01|shift|9|0", "2026-04-02|holiday|4|0", "2026-04-03|rest|NULL|60",
                                      "2026-04-05|rest|NULL|0"}));
}

}  // namespace
}  // namespace vorn::attendance
