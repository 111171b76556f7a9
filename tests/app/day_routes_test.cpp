// The day board's routes and the roster reads over real HTTP with the program's route table: the board as the
// engine writes it, its default date around the cut-off with a pinned clock, an employee's own line, and the
// edge cases of the roster preview and a person's month.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../auth/auth_server.h"
#include "local_time.h"
#include "attendance/day_board.h"
#include "attendance/day_routes.h"
#include "attendance/workbench_records.h"
#include "events/punches.h"
#include "platform/clock.h"
#include "support/db_fixture.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;
using nlohmann::json;

using test::taipei_ms;

// Seeds a small staff database, asks the attendance routes for it over HTTP, and compares the
// replies with fixed text or with the engine called directly on the same data. SetUp writes its
// rows through db, which comes from the server, so a request and a direct call see the same
// people. Its fixed clock decides what a request without a date means, and some tests move that
// clock or change the seeded rows before asking again. Requests go out as one of three callers:
// staff, tied to no person, employee, tied to user 12, and former, tied to the inactive user 13.
class DayRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [no, name] : std::initializer_list<std::pair<int, const char*>>{{3, "Cat"}, {12, "Wang"}, {13, "Left"}}) {
      exec(fmt::format("INSERT INTO users(user_no,name) VALUES({},'{}')", no, name));
      // The identity row is added only where none exists, so the seed works whether or not
      // inserting the user already made one. Later statements look up person_identity.id by
      // user_no, because arrangements and assignments are keyed by that id.
      exec(fmt::format("INSERT INTO person_identity(user_no) SELECT {0} WHERE NOT EXISTS(SELECT 1 FROM "
                       "person_identity WHERE user_no={0})",
                       no));
    }
    exec("UPDATE users SET employment_status='inactive' WHERE user_no=13");
    // Minutes count from midnight: 480 is 08:00 and 1020 is 17:00, the same times as the two
    // punches below, so user 12 has a complete day on 2025-02-03.
    attendance::Shift day{"日班", {{480, 1020}}, {}, 0, 0, 0, 120, 2, {}, "blue"};
    exec(fmt::format("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) SELECT id,"
                     "'2025-02-03','{}','',1 FROM person_identity WHERE user_no=12",
                     attendance::write_arrangement_json(attendance::Arrangement{"work", {day}, ""})));
    for (const char* t : {"08:00", "17:00"}) ASSERT_TRUE(events::insert_punch(db, 12, "2025-02-03", t, "live").value());
    // Shift 1 runs from 540 to 1080, 09:00 to 18:00. The roster has rows for weekdays 1 and 2
    // only, Monday and Tuesday, so the other days have no shift. User 3 joins it on 2025-03-10,
    // which leaves the start of March without a roster. The staff account gets no row in
    // auth_account_people.
    exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace,early_grace) VALUES"
         "(1,'早班',540,1080,0,0);"
         "INSERT INTO attendance_rosters(id,name) VALUES(1,'週班');"
         "INSERT INTO attendance_roster_days VALUES(1,1,1,'same',NULL),(1,2,1,'same',NULL);"
         "INSERT INTO attendance_assignments(person_id,roster_id,starts_on) SELECT id,1,'2025-03-10' FROM "
         "person_identity WHERE user_no=3;"
         "INSERT INTO auth_account_people(account_id,user_no) VALUES(" +
         std::to_string(employee.id) + ",12),(" + std::to_string(former.id) + ",13)");
    platform::set_clock(&clock_);
    // At 10:00 the work date and the calendar date agree, so tests that leave the clock alone get
    // 2025-03-01 as their default.
    clock_.set_unix_ms(taipei_ms(2025, 3, 1, 10, 0));
  }
  // clock_ is a member and dies with the fixture, so the platform must let go of its address
  // first.
  void TearDown() override { platform::set_clock(nullptr); }
  // ASSERT_TRUE leaves by a plain return, which is why this helper returns void. It ends only exec
  // itself: the calling function goes on after a failed statement.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  vorn::test::HttpResponse get(const std::string& target, const Caller& as) {
    return server.get(target, as.headers(false));
  }
  // Expects 200 even where the body says ok is false: the routes asked through here report a
  // refusal in the JSON, not in the status. Checks of other statuses use get instead.
  json get_json(const std::string& target) {
    auto r = get(target, staff);
    EXPECT_EQ(r.status, "200 OK") << target << " " << r.body;
    const json j = json_of(r);
    EXPECT_TRUE(j.is_object()) << r.body;
    return j;
  }

  // The order of these members matters: db is taken from server, and the callers are created in
  // db. All are ready before SetUp, which needs the account ids of employee and former.
  AuthServer server;
  core::Db db = server.db();
  Caller staff = make_caller(db, "staff", "attendance");
  Caller employee = make_caller(db, "emp12", "");
  Caller former = make_caller(db, "emp13", "");
  platform::ManualClock clock_;
};

TEST_F(DayRoutes, TheBoardOverHttpIsTheEnginesText) {
  auto r = get("/api/attendance/day?date=2025-02-03&q=&filter=all&page=1", staff);
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
  // Compares the raw body, so key order and number format count too, not just the parsed values.
  EXPECT_EQ(r.body, attendance::day_board(db, "2025-02-03", "", "all", 1).value());
  const json b = json_of(r);
  EXPECT_EQ(b.at("total"), 2);  // Cat and Wang; Left has no trace on the date
  // A page that is no number is page 1; a filter narrows the rows, not the people.
  const json late = get_json("/api/attendance/day?date=2025-02-03&filter=completed&page=x");
  EXPECT_EQ(late.at("page"), 1);
  EXPECT_EQ(late.at("matched_total"), b.at("matched_total"));
  // An empty date is handed to the board, which refuses it inside the board's failure object.
  EXPECT_EQ(get("/api/attendance/day?date=", staff).body,
            R"({"ok":false,"msg":"日期格式請使用 YYYY-MM-DD","rows":[]})");
}

TEST_F(DayRoutes, WithoutADateTheCurrentWorkDateApplies) {
  // 03:59 still belongs to the day before, 04:00 starts the new work day.
  clock_.set_unix_ms(taipei_ms(2025, 3, 2, 3, 59));
  EXPECT_EQ(get_json("/api/attendance/day").value("date", ""), "2025-03-01");
  EXPECT_EQ(attendance::current_work_date(db).value(), "2025-03-01");
  clock_.set_unix_ms(taipei_ms(2025, 3, 2, 4, 0));
  EXPECT_EQ(get_json("/api/attendance/day").value("date", ""), "2025-03-02") << get("/api/attendance/day", staff).body;
  EXPECT_EQ(attendance::current_work_date(db).value(), "2025-03-02");
  // An unreadable cut-off: the default date falls back to today, and the board itself refuses the setting.
  exec("INSERT OR REPLACE INTO app_settings(key,value) VALUES('attendance_day_cutoff','25:99')");
  EXPECT_EQ(attendance::current_work_date(db).error().message, "考勤換日時間設定無效");
  EXPECT_EQ(attendance::default_work_date(db), "2025-03-02");
  EXPECT_EQ(get("/api/attendance/day", staff).body, R"({"ok":false,"msg":"考勤換日時間設定無效","rows":[]})");
}

TEST_F(DayRoutes, AnEmployeeGetsTheirOwnLine) {
  auto r = get("/api/attendance/self?date=2025-02-03", employee);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const json b = json_of(r);
  ASSERT_EQ(b.at("rows").size(), 1u);
  EXPECT_EQ(b.at("rows").at(0).at("user_no"), 12);
  EXPECT_EQ(b.at("rows").at(0).at("status"), "已打卡");
  // The employee's line is the ordinary board searched for "#12", with the number taken from the
  // account's binding, since the request names no person.
  EXPECT_EQ(r.body, attendance::day_board(db, "2025-02-03", "#12", "all", 1).value());

  r = get("/api/attendance/self", staff);
  EXPECT_EQ(r.status, "403 Forbidden");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"此帳號尚未綁定員工"})");
  r = get("/api/attendance/self", former);
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"此員工帳號目前無法使用"})");
  // The form is right but there is no month 13. Unlike the board route, this one answers a bad
  // date with status 400 and without a rows field.
  r = get("/api/attendance/self?date=2025-13-01", employee);
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"日期格式請使用 YYYY-MM-DD"})");
}

TEST_F(DayRoutes, RosterPreviewEdges) {
  struct Case {
    std::string query;
    std::string msg;  // empty: success
    // Read only when msg is empty, so the refused cases leave it at 0.
    std::size_t days = 0;
  };
  // A missing or empty days means 14. %2B is an encoded plus sign, since a bare one in a query can
  // be read as a space. 63 is read as a number and fails the range check, while 256 is refused
  // like abc, so the limit on readable numbers lies below 256. From 9999-12-30, three days would
  // end on 10000-01-01, past the four-digit years.
  const Case cases[] = {
      {"roster_id=1&from=2025-03-02", "", 14},
      {"roster_id=1&from=2025-03-02&days=62", "", 62},
      {"roster_id=1&from=2025-03-02&days=%2B3", "", 3},
      {"roster_id=1&from=2025-03-02&days=", "", 14},
      {"roster_id=1&from=2025-03-02&days=63", "預覽天數請設定 1～62 天"},
      {"roster_id=1&from=2025-03-02&days=0", "預覽天數請設定 1～62 天"},
      {"roster_id=1&from=2025-03-02&days=256", "預覽天數無效"},
      {"roster_id=1&from=2025-03-02&days=abc", "預覽天數無效"},
      {"roster_id=1&from=2025-13-01", "日期格式請使用 YYYY-MM-DD"},
      {"roster_id=abc", "請選擇班表"},
      {"from=2025-03-02", "請選擇班表"},
      {"roster_id=9", "找不到班表"},
      {"roster_id=1&from=9999-12-30&days=3", "日期超出可預覽範圍"},
  };
  for (const Case& c : cases) {
    const json reply = get_json("/api/attendance/roster-preview?" + c.query);
    if (c.msg.empty()) {
      EXPECT_EQ(reply.at("ok"), true) << c.query << reply.dump();
      EXPECT_EQ(reply.at("days").size(), c.days) << c.query;
    } else {
      EXPECT_EQ(reply, json({{"ok", false}, {"msg", c.msg}})) << c.query;
    }
  }
  // 2025-03-02 is a Sunday: no shift on the roster; Monday works 早班. Without from it starts today.
  auto r = get("/api/attendance/roster-preview?roster_id=1&from=2025-03-02&days=2", staff);
  // Sunday keeps the day type 工作日 and differs from Monday only in its null shift. The stored
  // minutes 540 and 1080 come out as 09:00 and 18:00.
  EXPECT_EQ(r.body,
            R"({"ok":true,"roster_id":1,"roster_name":"週班","from":"2025-03-02","days":[)"
            R"({"date":"2025-03-02","weekday":"週日","day_type":"工作日","source":"週表","shift":null},)"
            R"({"date":"2025-03-03","weekday":"週一","day_type":"工作日","source":"週表","shift":{"id":1,)"
            R"("name":"早班","start":"09:00","end":"18:00","break_start":null,"break_end":null,"segments":[],)"
            R"("late_grace":0,"early_grace":0,"cross_midnight":false}}]})");
  EXPECT_EQ(get_json("/api/attendance/roster-preview?roster_id=1").at("from"), "2025-03-01");
}

TEST_F(DayRoutes, PersonMonthEdges) {
  // The roster starts on the 10th: the month fails on its first day.
  EXPECT_EQ(get_json("/api/attendance/person-schedule/month?user_no=3&month=2025-03"),
            json({{"ok", false}, {"msg", "人員 #3 在 2025-03-01 尚未指派週班表"}}));
  // Moves the start before March, so the same month that was just refused can now be built.
  exec("UPDATE attendance_assignments SET starts_on='2025-01-01'");
  exec("INSERT INTO attendance_person_calendar(user_no,date,kind,name) VALUES(3,'2025-03-03','rest','調休')");
  const json month = get_json("/api/attendance/person-schedule/month?user_no=%2B3&month=2025-03");
  ASSERT_EQ(month.at("ok"), true) << month.dump();
  EXPECT_EQ(month.at("days").size(), 31u);
  // Index 2 is Monday the 3rd, a day the roster would work: the personal calendar entry wins over
  // it and names itself as the source.
  EXPECT_EQ(month.at("days").at(2), json({{"date", "2025-03-03"}, {"kind", "rest"}, {"shift", nullptr},
                                          {"label", "調休"}, {"source", "個人月排班"}, {"name", "調休"}}));
  // Tuesday the 4th has a roster row and works; Wednesday the 5th, at index 4, has none and
  // becomes a rest day.
  EXPECT_EQ(month.at("days").at(3).at("kind"), "shift");
  EXPECT_EQ(month.at("days").at(3).at("shift").at("name"), "早班");
  EXPECT_EQ(month.at("days").at(4).at("kind"), "rest");
  // User 13 exists but is inactive, and gets the message for a person not found. A missing number
  // is refused like a negative one, and the month needs two digits.
  for (const auto& [query, msg] : std::initializer_list<std::pair<const char*, const char*>>{
           {"user_no=-1&month=2025-03", "人員編號無效"},
           {"month=2025-03", "人員編號無效"},
           {"user_no=13&month=2025-03", "找不到在職人員"},
           {"user_no=3&month=2025-3", "月份格式無效，請使用 YYYY-MM"}})
    EXPECT_EQ(get_json(std::string("/api/attendance/person-schedule/month?") + query),
              json({{"ok", false}, {"msg", msg}}))
        << query;
}

}  // namespace
}  // namespace vorn::app
