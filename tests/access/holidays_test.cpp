// Holidays on a real database with a pinned clock: the date rule, the save and delete routes with the company
// calendar kept in step for future dates only, the controller window and its cap around a month edge, the page
// reply, and the holiday table written to an E-series and an H-series simulator.
#include "access/holidays.h"

#include <chrono>

#include "access/config_apply.h"
#include "access/holiday_routes.h"
#include "access_fixture.h"
#include "support/sim_harness.h"

namespace vorn::access {
namespace {

using Holidays = test::AccessRoutes;

// Escapes line breaks, tabs and spaces and passes other bytes through, Chinese text included.
// Items must therefore not contain &, + or %, which have a meaning in a form body. extra is
// appended as it is and starts with its own &.
std::string save_body(const std::string& items, const std::string& extra = "") {
  std::string encoded;
  for (char c : items) {
    if (c == '\n') encoded += "%0A";
    else if (c == '\r') encoded += "%0D";
    else if (c == '\t') encoded += "%09";
    else if (c == ' ') encoded += "%20";
    else encoded += c;
  }
  return "items=" + encoded + extra;
}

TEST(HolidayDateRule, AcceptsTrimmedDatesOfTheYears2000To2099) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The pairs sit on the edges: the first and last accepted day next to the days just outside, a
  // day February does not have, missing zero padding and the wrong separator.
  for (const Case c : {Case{"2026-02-03", true}, Case{" 2026-02-03\t", true}, Case{"2000-01-01", true},
                       Case{"2099-12-31", true}, Case{"2026-02-30", false}, Case{"2026-2-3", false},
                       Case{"1999-12-31", false}, Case{"2100-01-01", false}, Case{"2026/02/03", false},
                       Case{"", false}}) {
    EXPECT_EQ(parse_ymd_date(c.text).has_value(), c.ok) << c.text;
  }
}

TEST_F(Holidays, SaveReadsItsItemsLineByLineAndRefusesAsAWhole) {
  exec("INSERT INTO holiday_dates(date,name) VALUES('2026-10-10','國慶日'),('2026-12-25','行憲紀念日')");
  const std::string long_name(45, 'n');
  // A line without a tab keeps the stored name, so 國慶日 stays. A tab with nothing after it clears
  // the name, as for 2026-12-25. Blank lines are skipped, and spaces and carriage returns around
  // date and name are trimmed.
  auto ok = post(handle_holiday_save, "/api/holiday/save",
                 save_body("2026-10-10\n\n  \r\n2026-12-25\t\r\n 2026-09-28 \t 教師節 \r\n2026-01-01\t" + long_name));
  EXPECT_EQ(ok.value("msg", ""), "已儲存在電腦");
  // The 45-character name is cut to 40.
  EXPECT_EQ(rows("SELECT * FROM holiday_dates ORDER BY date"),
            (std::vector<std::string>{"2026-01-01|" + std::string(40, 'n'), "2026-09-28|教師節", "2026-10-10|國慶日",
                                      "2026-12-25|"}));
  EXPECT_EQ(count("attendance_calendar"), 0);  // kind holiday without sync_attendance leaves it alone

  struct Case {
    std::string body;
    std::string msg;
  };
  std::string lines800, lines801;
  for (int i = 0; i < 801; ++i) {
    // i / 365 gives 0, 1 or 2, so the 801 lines hold just three different dates. The limit
    // therefore counts lines before duplicates are merged. The blank line after each date is not
    // counted, or 800 would already be too many.
    const std::string line = ymd_text({2030 + i / 365, 1, 1}) + "\n\n";
    if (i < 800) lines800 += line;
    lines801 += line;
  }
  // The first body starts with a valid date and is still refused as a whole. An empty kind is
  // refused too, although leaving the field out means holiday.
  const Case refusals[] = {
      {save_body("2026-02-03\n2026-02-30"), "日期格式不正確；未儲存"},
      {save_body("2026-2-3"), "日期格式不正確；未儲存"},
      {save_body("1999-12-31"), "日期格式不正確；未儲存"},
      {save_body(" \n\n"), "沒有要儲存的日期"},
      {save_body(lines801), "一次最多 800 天；未儲存"},
      {save_body("2026-03-03", "&kind=holidays"), "日期類型無效；未儲存"},
      {save_body("2026-03-03", "&kind="), "日期類型無效；未儲存"},
      {save_body("2026-03-03", "&shift_id=1x"), "班別 ID 格式不正確"},
  };
  for (const Case& c : refusals) EXPECT_EQ(refusal(handle_holiday_save, "/api/holiday/save", c.body), c.msg) << c.msg;
  // The four rows from the accepted save are unchanged, so no refused body stored part of its
  // dates.
  EXPECT_EQ(count("holiday_dates"), 4);
  EXPECT_EQ(post(handle_holiday_save, "/api/holiday/save", save_body(lines800)).value("msg", ""), "已儲存在電腦");
}

TEST_F(Holidays, TheAttendanceCalendarIsWrittenForFutureDatesOnlyInTheSameTransaction) {
  // Today is 2026-06-15.
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(4,'早班',480,1020)");
  // One past date, today and one future date. Today counts as history, which makes two dates that
  // reach the access holidays but not the attendance calendar.
  auto partial = post(handle_holiday_save, "/api/holiday/save",
                      save_body("2026-06-10\t端午\n2026-06-15\n2026-06-20\t補假", "&sync_attendance=1"));
  EXPECT_EQ(partial.value("msg", ""), "已儲存（2 天為今日或過去日期，僅保留門禁設定、未改寫考勤歷史）");
  EXPECT_EQ(rows("SELECT date FROM holiday_dates ORDER BY date"),
            (std::vector<std::string>{"2026-06-10", "2026-06-15", "2026-06-20"}));
  EXPECT_EQ(rows("SELECT * FROM attendance_calendar"), (std::vector<std::string>{"2026-06-20|holiday|NULL|補假"}));

  // A make-up workday is never an access holiday.
  EXPECT_TRUE(post(handle_holiday_save, "/api/holiday/save", save_body("2026-06-20", "&kind=workday")).value("ok", false));
  EXPECT_EQ(count("holiday_dates WHERE date='2026-06-20'"), 0);
  // The body has no sync_attendance, so a workday is written to the calendar without it. The name
  // 補假 is replaced by an empty one.
  EXPECT_EQ(rows("SELECT * FROM attendance_calendar"), (std::vector<std::string>{"2026-06-20|workday|NULL|"}));
  // Rest days and shifts leave the access holidays alone.
  EXPECT_TRUE(post(handle_holiday_save, "/api/holiday/save", save_body("2026-06-10\n2026-07-01", "&kind=shift&shift_id=4"))
                  .value("ok", false));
  // 2026-06-10 is in the past, so the shift is not written for it and its access holiday stays. Of
  // the two dates, 2026-07-01 alone gets the shift.
  EXPECT_EQ(count("holiday_dates WHERE date='2026-06-10'"), 1);
  EXPECT_EQ(one("SELECT kind,shift_id FROM attendance_calendar WHERE date='2026-07-01'"), "shift|4");

  // A refused calendar entry leaves the holidays unchanged too.
  EXPECT_EQ(refusal(handle_holiday_save, "/api/holiday/save", save_body("2026-08-08", "&sync_attendance=1&shift_id=99")),
            "指定班別不存在");
  EXPECT_EQ(refusal(handle_holiday_save, "/api/holiday/save", save_body("2026-08-09", "&kind=shift")),
            "指定班別例外時請選擇班別");
  // Both refused dates lie in August, so a zero here shows that neither left a holiday behind.
  EXPECT_EQ(count("holiday_dates WHERE date>='2026-08-01'"), 0);

  // Deleting: both tables for future dates; a date without an exception is passed over.
  exec("INSERT INTO holiday_dates(date) VALUES('2026-09-01'),('2026-09-02')");
  // The second date lacks its zero padding, and the valid first one must not be deleted either.
  EXPECT_EQ(refusal(handle_holiday_delete, "/api/holiday/delete", "dates=2026-09-01,2026-9-2"), "日期格式不正確；未變更");
  EXPECT_EQ(count("holiday_dates WHERE date>='2026-09-01'"), 2);
  // Pieces are trimmed and the empty one is skipped. 2026-07-01 has a calendar entry but no
  // holiday; 2026-06-10 has a holiday but, being past, no calendar entry. Each is removed from the
  // table that has it.
  auto removed = post(handle_holiday_delete, "/api/holiday/delete", "dates=2026-09-01,%202026-07-01%20,,2026-06-10&sync_attendance=1");
  EXPECT_EQ(removed.value("msg", ""), "已儲存在電腦");
  EXPECT_EQ(rows("SELECT date FROM holiday_dates ORDER BY date"), (std::vector<std::string>{"2026-06-15", "2026-09-02"}));
  EXPECT_EQ(rows("SELECT date FROM attendance_calendar"), (std::vector<std::string>{"2026-06-20"}));
  // An empty list of dates is a success that changes nothing.
  EXPECT_EQ(post(handle_holiday_delete, "/api/holiday/delete", "").value("msg", ""), "已儲存在電腦");
}

TEST_F(Holidays, TheControllerTableIsTheNearestDatesOfTwelveMonthsSortedByMonthAndDay) {
  // 130 dates from 2026-06-01 on, every second day, plus dates just outside the window.
  std::string values = "('2026-05-31','前'),('2027-06-01','後'),('2026-02-30','壞')";
  std::chrono::sys_days day{std::chrono::year(2026) / 6 / 1};
  std::vector<std::string> inside;
  // 130 steps of two days run from 2026-06-01 to 2027-02-14, so all of them fit in the window and
  // only the cap can drop some.
  for (int i = 0; i < 130; ++i, day += std::chrono::days(2)) {
    const std::chrono::year_month_day ymd{day};
    inside.push_back(ymd_text({static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                               static_cast<int>(static_cast<unsigned>(ymd.day()))}));
    values += ",('" + inside.back() + "','')";
  }
  exec("INSERT INTO holiday_dates(date,name) VALUES" + values);
  auto table = device_holiday_table(db()).value();
  auto days = device_holiday_days(db()).value();
  // The day list is not capped; the table for the controllers is cut to 120.
  EXPECT_EQ(days.size(), 130u);
  ASSERT_EQ(table.size(), 120u);
  // The 120 nearest (up to 2027-01-25), sorted by month and day: next January's dates come first.
  EXPECT_EQ(inside[119], "2027-01-25");
  EXPECT_EQ(table.front(), (controller::HolidayEntry{1, 1}));
  EXPECT_EQ(table.back(), (controller::HolidayEntry{12, 30}));
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  EXPECT_NE(std::find(table.begin(), table.end(), controller::HolidayEntry{1, 25}), table.end());
  // 27 January would be the 121st date, the first one the cap leaves out.
  EXPECT_EQ(std::find(table.begin(), table.end(), controller::HolidayEntry{1, 27}), table.end());

  auto page = get(handle_holidays, "/api/holidays");
  // The count is the uncapped 130, so the page can show that more dates exist than fit. The "to"
  // shown is the last day inside, one day before the window's end.
  EXPECT_EQ(page.at("window").dump(), R"({"count":130,"from":"2026-06-01","to":"2027-05-31"})");

  // Around a month edge the window moves at midnight.
  exec("DELETE FROM holiday_dates; INSERT INTO holiday_dates(date) VALUES('2026-01-15'),('2027-01-15')");
  // The two clock values are one second apart. On 31 January the window runs from January to
  // January and holds the 2026 date; a second later it starts in February and holds the 2027 date.
  clock_.set_unix_ms(1769875199000);  // 2026-01-31 23:59:59
  EXPECT_EQ(holidays_in_window(db(), local_today()).value(), (std::vector<CivilDate>{{2026, 1, 15}}));
  clock_.set_unix_ms(1769875200000);  // 2026-02-01 00:00:00
  EXPECT_EQ(holidays_in_window(db(), local_today()).value(), (std::vector<CivilDate>{{2027, 1, 15}}));
  // The pair is the first day of the current month and the same day a year later, which itself no
  // longer belongs to the window.
  EXPECT_EQ(holiday_window({2026, 12, 31}), (std::pair<CivilDate, CivilDate>{{2026, 12, 1}, {2027, 12, 1}}));
}

TEST_F(Holidays, ThePageListsEverythingWithTheWindowAndTheCapacity) {
  exec("INSERT INTO holiday_dates(date,name) VALUES('2027-01-01','開國紀念日'),('2025-12-25','\"舊\"');"
       "INSERT INTO attendance_calendar(date,kind,shift_id,name) VALUES('2026-07-01','shift',4,''),"
       "('2026-06-20','workday',NULL,'補班')");
  // The exact text fixes the order of the fields, the escaped quotes and the null for a missing
  // shift. Both dates are listed, but count is 1 because 2025-12-25 lies before the window.
  EXPECT_EQ(call(handle_holidays, "GET", "/api/holidays").body,
            R"({"ok":true,"today":"2026-06-15","dates":[{"date":"2025-12-25","name":"\"舊\""},)"
            R"({"date":"2027-01-01","name":"開國紀念日"}],"attendance_calendar":[)"
            R"({"date":"2026-06-20","kind":"workday","shift_id":null,"name":"補班"},)"
            R"({"date":"2026-07-01","kind":"shift","shift_id":4,"name":""}],)"
            R"("window":{"from":"2026-06-01","to":"2027-05-31","count":1},"cap":{"e":120,"h":120},)"
            R"("national_years":[2026, 2027]})");
  // The calendar is a companion: without it the page still answers.
  exec("DROP TABLE attendance_calendar");
  EXPECT_EQ(get(handle_holidays, "/api/holidays").at("attendance_calendar").dump(), "[]");
  // The holidays themselves are required, so here the database's error is the answer instead of an
  // empty list.
  exec("DROP TABLE holiday_dates");
  EXPECT_EQ(call(handle_holidays, "GET", "/api/holidays").body, R"({"ok":false,"msg":"no such table: holiday_dates"})");
}

TEST_F(Holidays, TheTableIsWrittenToBothSeriesAndReadBack) {
  vorn::test::SimHarness e({1}, sim::Series::E);
  vorn::test::SimHarness h({1}, sim::Series::H);
  const std::string e_key = controller(e.address(), 1, "E");
  const std::string h_key = controller(h.address(), 1, "H");
  // 2026-05-01 is before the window and must not reach the controllers. The other three are
  // inserted out of order and are expected sorted as 1/1, 6/19, 10/10.
  exec("INSERT INTO holiday_dates(date) VALUES('2026-06-19'),('2027-01-01'),('2026-10-10'),('2026-05-01')");

  // Naming a device requires a preview token, and a token that does not match is refused even
  // without a device. Both refusals come before any traffic.
  EXPECT_EQ(refusal(handle_holiday_apply, "/api/holiday/apply", "device=" + e_key),
            "指定卡機套用缺少預覽 token；請重新預覽，未連線設備");
  EXPECT_EQ(refusal(handle_holiday_apply, "/api/holiday/apply", "preview_token=abc"),
            "時段或假日設定在預覽後已變更；請重新預覽，未傳送卡機命令");
  EXPECT_TRUE(e.sim().requests().empty());

  // The token has to be taken after the dates are inserted, since a later change to the holidays
  // is a reason for refusing it. No device is named, so both controllers are written.
  auto reply = post(handle_holiday_apply, "/api/holiday/apply", "preview_token=" + timezone_preview_token(db()).value());
  EXPECT_EQ(reply.value("msg", ""), "假日表已下載並讀回核對") << reply.dump();
  EXPECT_EQ(reply.at("targets").size(), 2u);
  // E: 120 entries, the unused ones FF FF. H: the 240-byte image, the rest zero, sent in 8 frames.
  auto e_table = e.sim().with_station(1, [](sim::Station& s) { return s.holidays; });
  // 120 entries of two bytes, month then day, make 240 bytes. The three dates fill the first six,
  // and the fill sets the rest.
  std::array<std::uint8_t, 240> e_want;
  e_want.fill(0xFF);
  const std::uint8_t entries[] = {1, 1, 6, 19, 10, 10};
  std::copy(std::begin(entries), std::end(entries), e_want.begin());
  EXPECT_EQ(e_table, e_want);
  // The H-series table is read straight from the station's EEPROM, 240 bytes from offset 9216, and
  // copied out while with_station gives access.
  auto h_image = h.sim().with_station(1, [](sim::Station& s) {
    return std::vector<std::uint8_t>(s.eeprom.begin() + 9216, s.eeprom.begin() + 9216 + 240);
  });
  std::vector<std::uint8_t> h_want(240, 0);
  std::copy(std::begin(entries), std::end(entries), h_want.begin());
  EXPECT_EQ(h_image, h_want);
  std::size_t pieces = 0;
  // The frames are counted here because the second apply further down writes to the same simulator
  // and would raise the number.
  for (const auto& f : h.sim().requests()) pieces += f.func == 0x2C;
  EXPECT_EQ(pieces, 8u);

  // An empty window still writes, and so clears the controllers' holidays; a failed target is its own entry.
  exec("DELETE FROM holiday_dates");
  // The E simulator acknowledges the write but keeps its old table. The acknowledgement alone
  // would look like success; reading back is what reveals the difference.
  e.sim().inject(vorn::test::fault_on(sim::FaultKind::AckNotApplied, 0x2C, sim::FaultMatch::writes));
  // An empty body is accepted: without a device no token is needed.
  auto cleared = post(handle_holiday_apply, "/api/holiday/apply", "");
  EXPECT_EQ(cleared.value("msg", ""), "部分卡機未完成，見各結果");
  for (const auto& t : cleared.at("targets"))
    EXPECT_EQ(t.at("msg"), t.at("device") == e_key ? "讀回與寫入不符；未自動重寫" : "已讀回核對相符");
  // This byte held the 1 of 1 January after the first apply, so 0 shows that the empty table was
  // really written, despite the other target's failure.
  EXPECT_EQ(h.sim().with_station(1, [](sim::Station& s) { return s.eeprom[9216]; }), 0);
}

}  // namespace
}  // namespace vorn::access
