// The weekly roster model's routes over real HTTP with the program's route table and a signed-in staff
// account: each editing route's checks in their order with the database unchanged after every refusal, the
// history rules around today, the copy of a month, the audit rows of the personal-calendar routes only, the
// transaction of a shift delete, and the schedules overview.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "attendance/dates.h"
#include "attendance/roster_routes.h"
#include "support/db_fixture.h"
#include "web/reply.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;
using nlohmann::json;

// Takes today from attendance::today_ymd and steps by calendar days, so month and year ends carry
// over. The argument may be negative: the overview test passes -1 to get yesterday.
std::string day_after_today(int days) {
  auto today = attendance::parse_ymd(attendance::today_ymd()).value();
  return attendance::format_ymd(attendance::add_days(today, days).value());
}

// The first year from next year on whose February has 28 days.
int plain_year_ahead() {
  // Starting at next year keeps the whole of February in the future whatever today's date is,
  // which the month routes require. The loop then steps over leap years: run in 2027, y starts at
  // 2028, which divides by 4 and not by 100, so the result is 2029. The month tests build 28
  // entries and expect messages that say 28 days.
  int y = std::stoi(attendance::today_ymd().substr(0, 4)) + 1;
  while ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ++y;
  return y;
}

// Everything the roster routes write, as text: a refusal must leave it as it was.
std::string model_state(core::Db& db) {
  // Every query has a fixed order, so equal contents give equal text and two snapshots can be
  // compared as strings. SELECT * takes in all columns, so a changed column shows as well as an
  // added or removed row. A table the routes begin to write must be added to this list, or a
  // refusal that changes it would pass unnoticed.
  std::string out;
  for (const char* q :
       {"SELECT * FROM attendance_shifts ORDER BY id", "SELECT * FROM attendance_shift_segments ORDER BY 1,2",
        "SELECT * FROM attendance_rosters ORDER BY id", "SELECT * FROM attendance_roster_days ORDER BY 1,2",
        "SELECT * FROM attendance_assignments ORDER BY id", "SELECT * FROM attendance_calendar ORDER BY date",
        "SELECT * FROM attendance_person_calendar ORDER BY 1,2"})
    for (const std::string& row : test::db_rows(db, q)) out += row + "\n";
  return out + "--\n";
}

// Builds a form body in the order given: {{"a","1"},{"b","2"}} becomes a=1&b=2. Values are
// percent-encoded, so names in Chinese and blanks can be passed as they read. Keys go in as they
// are and must need no encoding.
std::string form(std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string out;
  // The test for an empty string runs before anything is appended, so the first field gets no
  // separator and every later one is preceded by "&".
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + k + "=" + web::percent_encode(v);
  return out;
}

// GoogleTest builds a new fixture object for each test, so each has its own server. The tests
// count on a database without rows: ids written out as #1 or id=2 hold only while the saves in a
// test keep their order. Requests go through server_ as a client would send them, while db_ looks
// at the tables directly and sets up states that the routes themselves refuse to create.
class RosterRoutes : public ::testing::Test {
 protected:
  // The account is given the single word "attendance", so every test also shows that this word is
  // enough for the roster routes. db_ is an optional because it is filled here and not when the
  // fixture is constructed.
  void SetUp() override {
    db_.emplace(server_.db());
    staff_ = make_caller(*db_, "staff", "attendance");
  }
  // A refusal also answers 200 OK, and the outcome is read from "ok" and "msg" in the body. The
  // status is checked with EXPECT because GoogleTest's ASSERT macros cannot be used in a function
  // that returns a value, so parsing goes on after a wrong status.
  json post(const std::string& path, const std::string& body) {
    auto r = server_.post(path, body, staff_.headers(true));
    EXPECT_EQ(r.status, "200 OK") << path << " " << r.body;
    return json_of(r);
  }
  // Posts every refusal in turn, expecting its message and no change to the model's tables.
  void expect_refusals(const std::string& path, const std::vector<std::pair<std::string, std::string>>& cases) {
    // The snapshot is taken anew before each case, so a case that does change the tables fails by
    // itself and does not make the later ones fail with it. The body is printed on failure to tell
    // which case it was.
    for (const auto& [body, msg] : cases) {
      const std::string before = model_state(*db_);
      auto reply = post(path, body);
      EXPECT_EQ(reply.at("ok"), false) << body;
      EXPECT_EQ(reply.at("msg"), msg) << body;
      EXPECT_EQ(model_state(*db_), before) << body;
    }
  }
  // The whole message is compared, and where it contains an id, as in （#1）, this also pins the id
  // that later requests in the same test refer to.
  void expect_ok(const std::string& path, const std::string& body, const std::string& msg) {
    auto reply = post(path, body);
    EXPECT_EQ(reply.at("ok"), true) << body << " " << reply.dump();
    EXPECT_EQ(reply.at("msg"), msg) << body;
  }
  // Writes the person straight into the tables, as the roster routes only refer to people. The
  // ASSERT macros leave this helper alone on failure, not the calling test.
  void add_person(int user_no, const std::string& name, const std::string& status = "active") {
    ASSERT_TRUE(db_->run("INSERT INTO users(user_no,name,employment_status) VALUES(?1,?2,?3)", user_no, name, status));
    // An identity is added only if the number has no unretired one yet, so a person does not end
    // up with two. Assignments point to the id of this row, not to user_no.
    ASSERT_TRUE(db_->run("INSERT INTO person_identity(user_no) SELECT ?1 WHERE NOT EXISTS(SELECT 1 FROM "
                         "person_identity WHERE user_no=?1 AND retired_at IS NULL)",
                         user_no));
  }
  // Each row comes back as one string with its columns joined by "|" and SQL nulls written as
  // NULL, the form all expected values below use.
  std::vector<std::string> rows(const std::string& q) { return test::db_rows(*db_, q); }

  // Members are destroyed in reverse order of declaration, so with server_ first the test's own
  // connection closes before the server is torn down.
  AuthServer server_;
  std::optional<core::Db> db_;
  Caller staff_;
};

// The body is compared as raw text, so this fixes the order of the keys and the presence of every
// list even when empty. The signed-in staff account does not appear under "users".
TEST_F(RosterRoutes, AFreshDatabaseHasAnEmptyOverview) {
  auto r = server_.get("/api/attendance/schedules", staff_.headers(false));
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body,
            R"({"ok":true,"shifts":[],"rosters":[],"assignments":[],"calendar":[],"person_calendar":[],"users":[],)"
            R"("recurring_holidays":[]})");
}

// Some bodies are wrong in more than one way, and the message shows which check comes first. The
// second and third cases have no name, yet the time is what gets refused: with segments given, the
// times are checked before the name.
TEST_F(RosterRoutes, AShiftSaveChecksInOrderAndStoresSegmentsFromTheShiftStart) {
  const std::string path = "/api/attendance/shift/save";
  // The extra text is appended unencoded, so it must start with "&" and already be
  // percent-encoded.
  auto night = [](std::string segments, std::string extra = "") {
    return form({{"name", "夜班"}, {"start", "22:00"}, {"end", "06:00"}, {"segments", segments}}) + extra;
  };
  // One segment and five are both refused, as 2 to 4 are allowed. "08:00-17:00;" counts as two
  // segments, the second one empty, and so fails on format and not on the count. A break must lie
  // strictly inside the shift: for 08:00-17:00, both 08:00-09:00 and 16:00-17:00 are refused
  // because they touch an end. Grace values must be whole numbers from 0 to 180, so -5 and 181
  // fall just outside the rule while abc and 1.5 are not read as numbers at all.
  expect_refusals(
      path,
      {{"id=x&name=a&start=08:00&end=17:00", "編號無效"},
       {form({{"start", "8"}, {"end", "17:00"}, {"segments", "08:00-12:00;13:00-17:00"}}), "上班時間格式無效"},
       {form({{"start", "08:00"}, {"end", "25:00"}, {"segments", "08:00-12:00;13:00-17:00"}}), "下班時間格式無效"},
       {night("22:00-06:00"), "多段班請設定 2～4 段；單段班請留空並使用休息時段欄位"},
       {night("22:00-23:00;23:00-00:00;00:00-01:00;01:00-02:00;02:00-06:00"),
        "多段班請設定 2～4 段；單段班請留空並使用休息時段欄位"},
       {form({{"start", "08:00"}, {"end", "17:00"}, {"segments", "08:00-17:00;"}}),
        "多段班格式請使用 HH:MM-HH:MM，以分號分隔各段"},
       {night("22:00-02:00;x-06:00"), "多段班開始時間格式無效"},
       {night("22:00-02:00;02:30-6"), "多段班結束時間格式無效"},
       {night("22:30-02:00;02:30-06:00"), "第一段開始時間須等於班別上班時間"},
       {night("22:00-02:00;01:30-06:00"), "多段班時間須依序排列，且不可重疊或超出班別起訖"},
       {form({{"start", "08:00"}, {"end", "17:00"}, {"segments", "08:00-08:00;09:00-17:00"}}),
        "多段班時間須依序排列，且不可重疊或超出班別起訖"},
       {night("22:00-02:00;02:30-05:00"), "最後一段結束時間須等於班別下班時間"},
       {night("22:00-02:00;02:30-06:00", "&break_start=%20"), "多段班請清除單一休息區間欄位；休息時間由各段間隔表示"},
       {"name=a&start=08:00&end=17:00&late_grace=abc", "late_grace 無效"},
       {"name=a&start=08:00&end=17:00&early_grace=1.5", "early_grace 無效"},
       {"name=%20&start=08:00&end=17:00", "班別名稱請輸入 1～40 個字"},
       {form({{"name", std::string(41, 'a')}, {"start", "08:00"}, {"end", "17:00"}}), "班別名稱請輸入 1～40 個字"},
       {"name=a&start=&end=17:00", "上班時間格式無效"},
       {"name=a&start=08:00&end=17:00:00", "下班時間格式無效"},
       {"name=a&start=08:00&end=08:00", "上下班時間不可相同；跨夜班請將結束時間設為隔日時間"},
       {"name=a&start=08:00&end=17:00&break_start=12:00", "休息開始與結束時間請一起填寫，或都留空"},
       {"name=a&start=08:00&end=17:00&break_start=x&break_end=13:00", "休息開始時間格式無效"},
       {"name=a&start=08:00&end=17:00&break_start=12:00&break_end=x", "休息結束時間格式無效"},
       {"name=a&start=08:00&end=17:00&break_start=08:00&break_end=09:00", "休息時段必須落在上下班時間之內"},
       {"name=a&start=08:00&end=17:00&break_start=16:00&break_end=17:00", "休息時段必須落在上下班時間之內"},
       {"name=a&start=08:00&end=17:00&late_grace=-5", "遲到與早退寬限請設定 0～180 分鐘"},
       {"name=a&start=08:00&end=17:00&early_grace=181", "遲到與早退寬限請設定 0～180 分鐘"},
       {"id=99&name=a&start=08:00&end=17:00", "找不到要修改的班別"}});

  expect_ok(path, night("22:00-02:00;02:30-06:00"), "班別已儲存（#1）");
  // Segment offsets are minutes from the shift's start and not from midnight, so they keep rising
  // across midnight. From 22:00, the end at 02:00 is 240, the next start at 02:30 is 270 and the
  // end at 06:00 is 480.
  EXPECT_EQ(rows("SELECT shift_id,segment_no,start_offset,end_offset FROM attendance_shift_segments ORDER BY 2"),
            (std::vector<std::string>{"1|1|0|240", "1|2|270|480"}));
  expect_ok(path, "name=Day&start=08:00&end=17:00&break_start=12:00&break_end=13:00&late_grace=5", "班別已儲存（#2）");
  // The shift row itself holds minutes from midnight: 08:00 is 480, 17:00 is 1020, and the break
  // is 720 to 780. The late grace is 5, and the early grace left out of the form becomes 0. The
  // first 26 characters end right after that 0, which leaves the columns behind it out of the
  // comparison.
  EXPECT_EQ(rows("SELECT * FROM attendance_shifts WHERE id=2").front().substr(0, 26), "2|Day|480|1020|720|780|5|0");
  // A name is unique without regard to case, for a new shift and for an edit alike.
  expect_refusals(path, {{"name=day&start=09:00&end=18:00", "班別名稱已存在，請使用不同名稱"},
                         {"id=1&name=DAY&start=22:00&end=06:00", "班別名稱已存在，請使用不同名稱"}});
  // Editing a multi-segment shift into a single one drops its segment rows.
  expect_ok(path, "id=1&name=夜班&start=22:00&end=06:00&break_start=02:00&break_end=02:30", "班別已儲存（#1）");
  // The edit sent no segments field. Its break of 02:00-02:30 lies after midnight but still counts
  // as inside 22:00-06:00.
  EXPECT_TRUE(rows("SELECT * FROM attendance_shift_segments").empty());
}

// The assignment is first made for a future day through the route and then moved to today by SQL,
// so the same shift and roster are tried on both sides of the line. What decides is whether the
// assignment has started, not whether one exists.
TEST_F(RosterRoutes, ShiftsAndRostersInEffectAreReplacedNotChanged) {
  add_person(5, "甲");
  expect_ok("/api/attendance/shift/save", "name=Day&start=08:00&end=17:00", "班別已儲存（#1）");
  expect_ok("/api/attendance/shift/save", "name=Late&start=12:00&end=21:00", "班別已儲存（#2）");
  expect_ok("/api/attendance/roster/save", "name=R&work_1=1&work_2=1", "週班表已儲存（#1）");
  // A future assignment leaves both editable.
  expect_ok("/api/attendance/assign", form({{"roster_id", "1"}, {"user_nos", "5"}, {"starts_on", day_after_today(3)}}),
            "已指派 1 位人員");
  expect_ok("/api/attendance/shift/save", "id=1&name=Day&start=08:30&end=17:30", "班別已儲存（#1）");
  // This edit also sets up the delete cases below: work_3=2 makes the roster refer to shift 2,
  // which is why deleting id=2 is refused there.
  expect_ok("/api/attendance/roster/save", "id=1&name=R2&work_1=1&work_3=2", "週班表已儲存（#1）");
  // Once an assignment has started, neither may change.
  ASSERT_TRUE(db_->run("UPDATE attendance_assignments SET starts_on=?1", attendance::today_ymd()));
  // The body is a valid edit in itself, so only the started assignment, reached through the
  // roster, can be the reason for the refusal.
  expect_refusals("/api/attendance/shift/save",
                  {{"id=1&name=Day&start=08:00&end=17:00",
                    "此班別已用於生效中的班表或過去日期，為保留考勤歷史請新增班別，再從未來日期套用"}});
  expect_refusals("/api/attendance/roster/save",
                  {{"id=1&name=R3", "此週班表已有生效中的指派，為保留考勤歷史請複製為新班表，再從未來日期指派"}});
  // Deleting refuses any reference, whatever the date: here a future company calendar day.
  expect_refusals("/api/attendance/shift/delete", {{"id=", "班別編號無效"},
                                                   {"id=1", "此班別仍用於班表或例外日，請先移除引用"},
                                                   {"id=2", "此班別仍用於班表或例外日，請先移除引用"}});
  // Shift 3 is in no roster, so the calendar day saved next is its only reference. Once that day
  // is removed the delete goes through, and a second delete finds nothing.
  expect_ok("/api/attendance/shift/save", "name=Spare&start=06:00&end=14:00", "班別已儲存（#3）");
  expect_ok("/api/attendance/calendar/save", form({{"date", day_after_today(5)}, {"kind", "shift"}, {"shift_id", "3"}}),
            "日期例外已儲存");
  expect_refusals("/api/attendance/shift/delete", {{"id=3", "此班別仍用於班表或例外日，請先移除引用"}});
  expect_ok("/api/attendance/calendar/delete", form({{"date", day_after_today(5)}}), "日期例外已刪除");
  expect_ok("/api/attendance/shift/delete", "id=3", "班別已刪除");
  expect_refusals("/api/attendance/shift/delete", {{"id=3", "找不到班別"}});
}

TEST_F(RosterRoutes, AFailureBetweenTheTwoDeletesOfAShiftLeavesItWhole) {
  expect_ok("/api/attendance/shift/save", form({{"name", "夜班"}, {"start", "22:00"}, {"end", "06:00"},
                                                {"segments", "22:00-02:00;02:30-06:00"}}),
            "班別已儲存（#1）");
  // In SQLite, RAISE(ABORT) undoes only the statement that fired the trigger. Segment rows deleted
  // by an earlier statement come back only if the route rolls back its whole transaction.
  ASSERT_TRUE(db_->exec("CREATE TRIGGER fail_shift_delete BEFORE DELETE ON attendance_shifts "
                        "BEGIN SELECT RAISE(ABORT,'injected failure'); END"));
  // The database's own error text is passed on as the message, and the snapshot in expect_refusals
  // compares the shift and its segments with what was there before.
  expect_refusals("/api/attendance/shift/delete", {{"id=1", "injected failure"}});
  // Counting the two rows makes sure there were segments to lose, since an unchanged but empty
  // table would also pass the comparison above.
  EXPECT_EQ(rows("SELECT count(*) FROM attendance_shift_segments"), (std::vector<std::string>{"2"}));
}

// Fields carry the weekday as a suffix from 0 to 6: work_N, holiday_mode_N and holiday_N.
TEST_F(RosterRoutes, ARosterSaveChecksEveryDayAndStoresSevenRows) {
  expect_ok("/api/attendance/shift/save", "name=Day&start=08:00&end=17:00", "班別已儲存（#1）");
  // A workbench shift version is no legacy shift for a roster.
  ASSERT_TRUE(db_->exec("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) "
                        "VALUES(77,77,'shift','wb','{}',1)"));
  const std::string path = "/api/attendance/roster/save";
  // holiday_4=x is refused although no mode for that day asks for a shift, so the number is
  // checked whether or not it is used. An empty holiday_mode_3 is invalid, while a mode left out
  // altogether means "same", as the saved rows below show.
  expect_refusals(path, {{"id=a&name=R", "編號無效"},
                         {"name=R&work_2=x", "工作日班別無效"},
                         {"name=R&holiday_4=x", "假日班別無效"},
                         {"name=%20", "班表名稱請輸入 1～40 個字"},
                         {"name=R&work_1=9", "工作日班別不存在，請重新整理後再選"},
                         {"name=R&work_1=77", "工作日班別不存在，請重新整理後再選"},
                         {"name=R&holiday_mode_3=shift", "假日班別尚未選擇"},
                         {"name=R&holiday_mode_3=shift&holiday_3=9", "假日班別不存在，請重新整理後再選"},
                         {"name=R&holiday_mode_3=", "假日安排無效"},
                         {"name=R&holiday_mode_3=off", "假日安排無效"},
                         {"id=5&name=R", "找不到要修改的班表"}});
  expect_ok(path, "name=R&work_1=1&holiday_mode_1=rest&holiday_1=1&work_5=1&holiday_mode_5=shift&holiday_5=1",
            "週班表已儲存（#1）");
  // Days not mentioned in the form still get a row, with no shift and the mode "same". Day 1 keeps
  // the holiday shift it was sent although its mode is "rest", so a stored holiday_shift_id does
  // not by itself mean that the day is worked.
  EXPECT_EQ(rows("SELECT weekday,workday_shift_id,holiday_mode,holiday_shift_id FROM attendance_roster_days "
                 "ORDER BY weekday"),
            (std::vector<std::string>{"0|NULL|same|NULL", "1|1|rest|1", "2|NULL|same|NULL", "3|NULL|same|NULL",
                                      "4|NULL|same|NULL", "5|1|shift|1", "6|NULL|same|NULL"}));
  // A name is unique without regard to case, for a new roster and for an edit alike.
  expect_ok(path, "name=S", "週班表已儲存（#2）");
  expect_refusals(path, {{"name=r", "班表名稱已存在，請使用不同名稱"}, {"id=2&name=R", "班表名稱已存在，請使用不同名稱"}});
}

// The batches list a good person before the bad one, so a row already written for the first must
// disappear again. In the batch 9,9 the second entry collides with the first one of the same
// batch, although both last only the single day 2026-01-01: both ends of a range count as covered.
TEST_F(RosterRoutes, AnAssignmentBatchIsWholeOrNothing) {
  add_person(5, "甲");
  add_person(7, "乙");
  // Person 9 has an empty name, so the overlap message below falls back to 人員, where person 7 is
  // named as 乙.
  add_person(9, "");
  expect_ok("/api/attendance/shift/save", "name=Day&start=08:00&end=17:00", "班別已儲存（#1）");
  expect_ok("/api/attendance/roster/save", "name=R&work_1=1", "週班表已儲存（#1）");
  const std::string path = "/api/attendance/assign";
  // A blank before a number is refused and not trimmed, as "5,%207" shows. With "5,8" the unknown
  // person 8 also keeps person 5 from being assigned.
  expect_refusals(path, {{"roster_id=&user_nos=5&starts_on=2026-01-01", "請選擇週班表"},
                         {"roster_id=1&user_nos=5,%207&starts_on=2026-01-01", "人員編號無效"},
                         {"roster_id=1&user_nos=-5&starts_on=2026-01-01", "人員編號無效"},
                         {"roster_id=1&user_nos=5&starts_on=2026-1-1", "日期格式請使用 YYYY-MM-DD"},
                         {"roster_id=1&user_nos=5&starts_on=2026-01-01&ends_on=2025-12-31", "結束日期不可早於生效日期"},
                         {"roster_id=2&user_nos=5&starts_on=2026-01-01", "請先選擇有效班表"},
                         {"roster_id=1&user_nos=&starts_on=2026-01-01", "請至少勾選一位人員"},
                         {"roster_id=1&user_nos=5,8&starts_on=2026-01-01", "找不到人員位置 #8"}});
  // Empty items in the list are skipped, so ",5,,7," means two people, although a list with no
  // number in it is refused above.
  expect_ok(path, "roster_id=1&user_nos=,5,,7,&starts_on=2025-06-01", "已指派 2 位人員");
  // Assignments store the identity's id, hence the join to get the user number back. A missing
  // ends_on is kept as NULL and means the assignment is open-ended.
  EXPECT_EQ(rows("SELECT p.user_no,a.starts_on,a.ends_on FROM attendance_assignments a JOIN person_identity p ON "
                 "p.id=a.person_id ORDER BY a.id"),
            (std::vector<std::string>{"5|2025-06-01|NULL", "7|2025-06-01|NULL"}));
  // The open-ended assignment of 7 overlaps: 9's row is not kept either.
  expect_refusals(path, {{"roster_id=1&user_nos=9,7&starts_on=2026-01-01",
                          "乙（位置 #7）在這段期間已有班表指派；請先調整原指派的結束日"},
                         {"roster_id=1&user_nos=9,9&starts_on=2026-01-01&ends_on=2026-01-01",
                          "人員（位置 #9）在這段期間已有班表指派；請先調整原指派的結束日"}});
  // After the assignment is given an end (deleted and assigned again) the new one fits.
  expect_refusals("/api/attendance/assignment/delete", {{"id=x", "指派編號無效"}, {"id=99", "找不到班表指派"}});
  // Id 2 is the assignment of person 7, the second row of the batch above.
  expect_ok("/api/attendance/assignment/delete", "id=2", "人員班表指派已刪除");
  // The first range ends on 2025-12-31 and the next starts on 2026-01-01. Adjoining ranges do not
  // overlap, so the last day belongs to the earlier one alone.
  expect_ok(path, "roster_id=1&user_nos=7&starts_on=2025-06-01&ends_on=2025-12-31", "已指派 1 位人員");
  expect_ok(path, "roster_id=1&user_nos=7&starts_on=2026-01-01", "已指派 1 位人員");
}

// Today already counts as in effect, so tomorrow is the first date that can be saved or deleted.
TEST_F(RosterRoutes, CalendarDaysAreForFutureDatesOnly) {
  const std::string path = "/api/attendance/calendar/save";
  // The first case sends a shift id that is no number along with kind=rest, and it is refused
  // although a rest day has no use for a shift.
  expect_refusals(path, {{"shift_id=x&date=" + day_after_today(1) + "&kind=rest", "編號無效"},
                         {"date=" + attendance::today_ymd() + "&kind=rest",
                          "已生效或過去的日期不可新增或修改例外，避免改寫考勤歷史；請設定未來日期"},
                         {"date=" + day_after_today(1) + "&kind=shift&shift_id=4", "指定班別不存在"}});
  // The name is sent with a blank on each side and stored without them.
  expect_ok(path, form({{"date", day_after_today(1)}, {"kind", "holiday"}, {"name", " 廠休 "}}), "日期例外已儲存");
  EXPECT_EQ(rows("SELECT kind,name FROM attendance_calendar"), (std::vector<std::string>{"holiday|廠休"}));
  // There is no row for today, yet the answer is about the date and not about a missing row: the
  // date is checked before the lookup.
  expect_refusals("/api/attendance/calendar/delete",
                  {{"date=" + attendance::today_ymd(), "已生效或過去的日期例外不可刪除，避免改寫考勤歷史"},
                   {"date=" + day_after_today(2), "找不到這個日期例外"}});
}

// Posts also leave general "request" and "result" rows in auth_audit. Filtering them out leaves
// the rows that name an action of their own, in the order they were written.
std::vector<std::string> audit_actions(core::Db& db) {
  return test::db_rows(db, "SELECT action||'|'||target||'|'||outcome FROM auth_audit WHERE action NOT IN "
                           "('request','result') ORDER BY id");
}

// Each person stands for one case: 5 and 7 are active with a roster, 8 is inactive but has a
// roster, and 9 is active without one. The refusals for 8 and 9 therefore each have a single
// cause.
TEST_F(RosterRoutes, PersonSchedulesKeepHistoryAndAuditTheirOwnActions) {
  add_person(5, "甲");
  add_person(7, "乙");
  add_person(8, "丙", "inactive");
  add_person(9, "丁");
  expect_ok("/api/attendance/shift/save", "name=Day&start=08:00&end=17:00", "班別已儲存（#1）");
  expect_ok("/api/attendance/roster/save", "name=R&work_1=1", "週班表已儲存（#1）");
  // The start lies in the past, so the roster covers tomorrow, the date used below. Assigning
  // accepts both a past start and the inactive person 8, while the personal schedule refuses that
  // person.
  expect_ok("/api/attendance/assign", "roster_id=1&user_nos=5,7,8&starts_on=2025-01-01", "已指派 3 位人員");
  const std::string today = attendance::today_ymd(), tomorrow = day_after_today(1);
  auto entries = [](json e) { return web::percent_encode(e.dump()); };
  const std::string path = "/api/attendance/person-schedule/save";
  // nlohmann::json turns a braced list of pairs that start with a string into an object, so this
  // is an array holding one object for person 5.
  const std::string one_rest = entries(json::array({{{"user_no", 5}, {"kind", "rest"}}}));
  // Types are strict: a kind of 1 and a shift_id of "1" in quotes are refused. Where person 5 is
  // valid and the other entry is not, the snapshot shows that 5 was not saved either. A note of 61
  // characters is one over the limit.
  expect_refusals(
      path,
      {{"date=" + tomorrow + "&entries=" + entries(json::array({{{"user_no", -1}, {"kind", "rest"}}})), "人員編號無效"},
       {"date=" + tomorrow + "&entries=" + entries(json::array({{{"user_no", 5}, {"kind", 1}}})), "排班類型無效"},
       {"date=" + tomorrow + "&entries=" + entries(json::array({{{"user_no", 5}, {"kind", "shift"}, {"shift_id", "1"}}})),
        "班別編號無效"},
       {"date=2026-13-01&entries=" + one_rest, "日期格式請使用 YYYY-MM-DD"},
       {"date=" + today + "&entries=" + one_rest, "已生效或過去的個人排班不可修改，避免改寫考勤歷史"},
       {"date=" + tomorrow + "&entries=%5B%5D", "請選擇 1～200 位人員，再一次套用單日排班"},
       {"date=" + tomorrow + "&entries=" + entries(json::array({{{"user_no", 5}, {"kind", "rest"}},
                                                                 {{"user_no", 5}, {"kind", "rest"}}})),
        "人員 #5 重複，請重新整理選取名單"},
       {"date=" + tomorrow + "&entries=" + entries(json::array({{{"user_no", 5}, {"kind", "rest"}, {"shift_id", 1}}})),
        "個人排班類型與班別設定不一致"},
       {"date=" + tomorrow + "&entries=" + entries(json::array({{{"user_no", 5}, {"kind", "rest"},
                                                                  {"name", std::string(61, 'x')}}})),
        "排班備註最多 60 個字"},
       {"date=" + tomorrow + "&entries=" + entries(json::array({{{"user_no", 5}, {"kind", "shift"}, {"shift_id", 4}}})),
        "人員 #5 指定的班別不存在，請重新整理"},
       {"date=" + tomorrow + "&entries=" + entries(json::array({{{"user_no", 5}, {"kind", "rest"}},
                                                                 {{"user_no", 8}, {"kind", "rest"}}})),
        "人員 #8 不是在職人員，未套用任何變更"},
       {"date=" + tomorrow + "&entries=" + entries(json::array({{{"user_no", 5}, {"kind", "rest"}},
                                                                 {{"user_no", 9}, {"kind", "rest"}}})),
        "人員 #9 在這天沒有生效中的週班表，請先指派週班表"}});
  // The reader's own text follows the prefix, for an empty field and for a text that is no array.
  for (const char* bad : {"", "%7B", "%7B%7D"}) {
    // %7B is a lone opening brace, which is not complete JSON, and %7B%7D is an empty object,
    // which parses but is not an array. The check asks only that some detail follows the prefix,
    // so it does not depend on the wording of the parser's errors.
    const std::string msg = post(path, "date=" + tomorrow + "&entries=" + bad).at("msg");
    EXPECT_TRUE(msg.starts_with("排班人員資料格式無效：") && msg.size() > std::string("排班人員資料格式無效：").size())
        << msg;
  }
  // None of the refusals above left an audit row with an action of its own, so the exact list at
  // the end of the test starts from the first successful save.
  EXPECT_TRUE(audit_actions(*db_).empty());

  // For a rest day a shift_id of null is accepted just like one left out. The note is stored
  // without its blanks. This batch mixes a shift and a rest, and its audit row, compared at the
  // end, reads people=2;kind=shift.
  expect_ok(path,
            "date=" + tomorrow + "&entries=" +
                entries(json::array({{{"user_no", 5}, {"kind", "shift"}, {"shift_id", 1}, {"name", " 支援 "}},
                                     {{"user_no", 7}, {"kind", "rest"}, {"shift_id", nullptr}}})),
            "已為 2 位人員儲存個人月排班");
  EXPECT_EQ(rows("SELECT user_no,date=" + test::db_one(*db_, "SELECT '" + tomorrow + "'") +
                 ",kind,shift_id,name,created_by FROM attendance_person_calendar ORDER BY user_no"),
            (std::vector<std::string>{"5|0|shift|1|支援|" + std::to_string(staff_.id),
                                      "7|0|rest|NULL||" + std::to_string(staff_.id)}));
  // Saved again, the row is replaced.
  expect_ok(path, "date=" + tomorrow + "&entries=" + one_rest, "已為 1 位人員儲存個人月排班");
  EXPECT_EQ(rows("SELECT kind FROM attendance_person_calendar WHERE user_no=5"), (std::vector<std::string>{"rest"}));

  const std::string del = "/api/attendance/person-schedule/delete";
  // The save route refuses today, so the row is inserted directly. With it in place, the refusal
  // to delete today's entry can only come from the date and not from a missing row.
  ASSERT_TRUE(db_->run("INSERT INTO attendance_person_calendar(user_no,date,kind) VALUES(5,?1,'rest')", today));
  expect_refusals(del, {{"user_no=%205&date=" + tomorrow, "人員編號無效"},
                        {"user_no=5&date=" + today, "已生效或過去的個人排班不可刪除，避免改寫考勤歷史"},
                        {"user_no=5&date=" + day_after_today(2), "找不到這筆個人排班"}});
  expect_ok(del, "user_no=5&date=" + tomorrow, "個人月排班已移除；該日改回週班表／共用日期例外");

  // Only the person-schedule routes write audit rows of their own.
  EXPECT_EQ(audit_actions(*db_),
            (std::vector<std::string>{"attendance_person_schedule_batch|date=" + tomorrow + ";people=2;kind=shift|saved",
                                      "attendance_person_schedule_batch|date=" + tomorrow + ";people=1;kind=rest|saved",
                                      "attendance_person_schedule_delete|user_no=5;date=" + tomorrow + "|deleted"}));
}

// The test goes through the month routes in stages, changing the assignments by SQL in between, so
// that the same request is first refused for lack of a roster and later accepted.
TEST_F(RosterRoutes, AMonthIsSavedWholeAndCopiedOntoALaterMonth) {
  add_person(5, "甲");
  add_person(7, "乙");
  expect_ok("/api/attendance/shift/save", "name=Day&start=08:00&end=17:00", "班別已儲存（#1）");
  // Every weekday has shift 1, so any day an assignment covers has a shift to copy even without a
  // personal entry.
  expect_ok("/api/attendance/roster/save", "name=R&work_0=1&work_1=1&work_2=1&work_3=1&work_4=1&work_5=1&work_6=1",
            "週班表已儲存（#1）");
  const int y = plain_year_ahead();
  const std::string feb = std::to_string(y) + "-02", mar = std::to_string(y) + "-03";
  expect_ok("/api/attendance/assign", "roster_id=1&user_nos=5&starts_on=" + feb + "-01", "已指派 1 位人員");
  // Person 7 starts two days after person 5, which leaves 1 and 2 February uncovered. The save and
  // copy refusals for person 7 rest on this gap, and both name the first day.
  expect_ok("/api/attendance/assign", "roster_id=1&user_nos=7&starts_on=" + feb + "-03", "已指派 1 位人員");

  // Person 5's February: rest on the 10th, shift elsewhere.
  json month = json::array();
  for (int d = 1; d <= 28; ++d) {
    const std::string date = feb + (d < 10 ? "-0" : "-") + std::to_string(d);
    // Array index and day differ by one: index 3 is the 4th and index 27 is the 28th. The variants
    // below depend on that.
    month.push_back(d == 10 ? json{{"date", date}, {"kind", "rest"}} : json{{"date", date}, {"kind", "shift"}, {"shift_id", 1}});
  }
  const std::string save_month = "/api/attendance/person-schedule/save-month";
  auto month_form = [&](const std::string& user, const std::string& m, const json& e) {
    return "user_no=" + user + "&month=" + m + "&entries=" + web::percent_encode(e.dump());
  };
  // Each variant is a copy with a single fault. The first has 27 entries. The second still has 28,
  // but its last one repeats the 1st, so a count alone would not catch it. The third has a shift
  // day without a shift. The month itself stays valid for the save further down.
  json short_month = month;
  short_month.erase(short_month.end() - 1);
  json repeated = month;
  repeated[27]["date"] = feb + "-01";
  json mismatched = month;
  mismatched[3] = {{"date", feb + "-04"}, {"kind", "shift"}, {"shift_id", nullptr}};
  // The current month is refused even though its later days are still ahead, because it has begun.
  // The month must have two digits, so "-2" is a format error. Person 6 was never added and gets
  // the same answer as someone not active.
  expect_refusals(save_month,
                  {{month_form("x", feb, json::array()), "人員編號無效"},
                   {month_form("5", std::to_string(y) + "-2", month), "月份格式無效，請使用 YYYY-MM"},
                   {month_form("5", attendance::today_ymd().substr(0, 7), month),
                    "只能編輯尚未開始的未來月份，避免改寫考勤歷史"},
                   {month_form("5", feb, short_month), "整月排班需包含 " + feb + " 的全部 28 天"},
                   {month_form("6", feb, month), "找不到在職人員；未儲存任何排班"},
                   {month_form("5", feb, repeated), "月排班日期重複或超出指定月份，未儲存任何排班"},
                   {month_form("5", feb, mismatched), feb + "-04 的安排與班別不一致"},
                   {month_form("7", feb, month), "人員 #7 在 " + feb + "-01 尚未指派週班表，未儲存任何排班"}});
  EXPECT_TRUE(post(save_month, "user_no=5&month=" + feb + "&entries=%5B").at("msg").get<std::string>().starts_with(
      "月排班資料格式無效："));
  expect_ok(save_month, month_form("5", feb, month), "已儲存整月 28 天個人排班");
  // February has no 30th or 31st, so no copied day can overwrite these two rows. That they are
  // gone after the copy shows that it clears the whole target month first.
  ASSERT_TRUE(db_->run("INSERT INTO attendance_person_calendar(user_no,date,kind) VALUES(5,?1,'rest'),(5,?2,'rest')",
                       mar + "-30", mar + "-31"));

  const std::string copy = "/api/attendance/person-schedule/copy-month";
  auto copy_form = [&](const std::string& users, const std::string& from, const std::string& to) {
    return "user_nos=" + users + "&source_month=" + from + "&target_month=" + to;
  };
  // In the third case the source, January 2000, is earlier than the target, so the order of the
  // months is fine and only the begun target month is at fault. The last case fails on the days
  // person 7 had no roster at the start of February.
  expect_refusals(copy, {{copy_form("5,x", feb, mar), "人員編號無效"},
                         {copy_form("5", mar, feb), "複製目標月份必須晚於來源月份"},
                         {copy_form("5", "2000-01", attendance::today_ymd().substr(0, 7)),
                          "只能複製到尚未開始的未來月份，避免改寫考勤歷史"},
                         {copy_form("", feb, mar), "請選擇 1～200 位人員，再執行複製"},
                         {copy_form("5,5", feb, mar), "人員清單有重複項目，請重新選取"},
                         {copy_form("5,6", feb, mar), "人員 #6 不是在職人員，未複製任何資料"},
                         {copy_form("5,7", feb, mar), "人員 #7 在來源月份 " + feb + " 第 1 日沒有週班表，無法完整複製"}});
  // Both assignments now start on 1 February, which closes the gap of person 7, so the request
  // refused just above is accepted unchanged.
  ASSERT_TRUE(db_->run("UPDATE attendance_assignments SET starts_on=?1", feb + "-01"));
  // The number counts days over all people: 2 people times 28 days is 56.
  expect_ok(copy, copy_form("5,7", feb, mar), "已複製上月排班：56 個日期安排");
  // Person 5's rows come from the saved month, with its one rest day. Person 7 has no personal
  // entries in February, so the 28 rows are taken from the roster and none is a rest. Each copied
  // row names its source month. The last date is the 28th for both, so the entries on the 30th and
  // 31st are gone.
  EXPECT_EQ(rows("SELECT user_no,count(*),sum(kind='rest'),min(date),max(date),min(name) FROM "
                 "attendance_person_calendar WHERE date LIKE '" + mar + "%' GROUP BY user_no"),
            (std::vector<std::string>{"5|28|1|" + mar + "-01|" + mar + "-28|複製自 " + feb,
                                      "7|28|0|" + mar + "-01|" + mar + "-28|複製自 " + feb}));
  EXPECT_EQ(rows("SELECT kind FROM attendance_person_calendar WHERE user_no=5 AND date='" + mar + "-10'"),
            (std::vector<std::string>{"rest"}));
  auto audit = audit_actions(*db_);
  // Exactly two rows: the refusals in between and the assignments added nothing. This is an ASSERT
  // because the lines below index into the list.
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0], "attendance_person_schedule_save_month|month=" + feb + ";user_no=5;days=28|saved");
  EXPECT_EQ(audit[1], "attendance_person_schedule_copy_month|source=" + feb + ";target=" + mar +
                          ";people=2;days_per_person=28|saved");
  // A target month a person lacks a roster for on any day refuses everybody.
  ASSERT_TRUE(db_->run("UPDATE attendance_assignments SET ends_on=?1 WHERE id=2", mar + "-15"));
  // Person 7's assignment now ends on 15 March, so no day of April is covered. Person 5 has a
  // roster throughout, but gets nothing either.
  const std::string apr = std::to_string(y) + "-04";
  expect_refusals(copy, {{copy_form("5,7", mar, apr), "人員 #7 在目標月份 " + apr + " 尚未指派完整週班表，未複製任何資料"}});
}

TEST_F(RosterRoutes, TheOverviewShowsWhatWasSaved) {
  // The quotation mark in the name checks that the overview escapes text for JSON.
  add_person(5, "甲\"乙");
  add_person(7, "丙");
  expect_ok("/api/attendance/shift/save", form({{"name", "夜班"}, {"start", "22:00"}, {"end", "06:00"},
                                                {"segments", "22:00-02:00;02:30-06:00"}}),
            "班別已儲存（#1）");
  expect_ok("/api/attendance/roster/save", "name=夜間週表&work_1=1&work_2=1&work_3=1&work_4=1&work_5=1",
            "週班表已儲存（#1）");
  expect_ok("/api/attendance/assign", "roster_id=1&user_nos=5,7&starts_on=" + day_after_today(1), "已指派 2 位人員");
  expect_ok("/api/attendance/calendar/save", form({{"date", day_after_today(2)}, {"kind", "rest"}, {"name", "盤點"}}),
            "日期例外已儲存");
  expect_ok("/api/attendance/person-schedule/save",
            "date=" + day_after_today(3) + "&entries=" +
                web::percent_encode(json::array({{{"user_no", 7}, {"kind", "shift"}, {"shift_id", 1}}}).dump()),
            "已為 1 位人員儲存個人月排班");
  // A whole future month of person 5's.
  const std::string feb = std::to_string(plain_year_ahead()) + "-02";
  json month = json::array();
  // Days 7, 14, 21 and 28 are rest days with an explicit null shift, and the others have shift 1.
  for (int d = 1; d <= 28; ++d)
    month.push_back({{"date", feb + (d < 10 ? "-0" : "-") + std::to_string(d)}, {"kind", d % 7 ? "shift" : "rest"},
                     {"shift_id", d % 7 ? json(1) : json(nullptr)}});
  expect_ok("/api/attendance/person-schedule/save-month",
            "user_no=5&month=" + feb + "&entries=" + web::percent_encode(month.dump()), "已儲存整月 28 天個人排班");
  // The save route refuses past dates, so yesterday's entry is written directly.
  ASSERT_TRUE(db_->run("INSERT INTO attendance_person_calendar(user_no,date,kind) VALUES(7,?1,'rest')", day_after_today(-1)));
  ASSERT_TRUE(db_->exec("INSERT INTO holiday_dates(date,name) VALUES('2031-01-01','元旦')"));

  auto r = server_.get("/api/attendance/schedules", staff_.headers(false));
  ASSERT_EQ(r.status, "200 OK");
  auto doc = json_of(r);
  // This is the shift exactly as the server writes it. The break is null because the gap between
  // the segments stands for it, the segments are turned back from offsets into clock times, and an
  // end of 06:00 before the start of 22:00 makes cross_midnight true.
  const std::string night =
      R"({"id":1,"name":"夜班","start":"22:00","end":"06:00","break_start":null,"break_end":null,)"
      R"("segments":["22:00-02:00","02:30-06:00"],"late_grace":0,"early_grace":0,"cross_midnight":true})";
  // The search runs on the raw body because nlohmann::json sorts object keys, so the server's own
  // key order is lost once parsed. The expected texts compared with dump() below are in
  // alphabetical order for the same reason.
  EXPECT_NE(r.body.find(R"("shifts":[)" + night + "]"), std::string::npos) << r.body;
  ASSERT_EQ(doc.at("rosters").size(), 1u);
  EXPECT_EQ(doc["rosters"][0]["days"].size(), 7u);
  // Weekday 0 was not in the form, so its workday is null. For a day that has a shift, the
  // overview puts in the whole shift and not just its id.
  EXPECT_EQ(doc["rosters"][0]["days"][0].dump(), R"({"holiday":null,"holiday_mode":"same","weekday":0,"workday":null})");
  EXPECT_EQ(doc["rosters"][0]["days"][1]["workday"]["id"], 1);
  EXPECT_NE(r.body.find(R"("user_no":5,"name":"甲\"乙","roster_id":1,"roster_name":"夜間週表","starts_on":")" +
                        day_after_today(1) + R"(","ends_on":null})"),
            std::string::npos)
      << r.body;
  EXPECT_EQ(doc.at("calendar").size(), 1u);
  EXPECT_EQ(doc["calendar"][0]["name"], "盤點");
  // Yesterday's entry is not listed; the one-day schedule comes first, then the month.
  ASSERT_EQ(doc.at("person_calendar").size(), 29u);
  // Entry 0 is person 7's, three days from now. Even on 31 December that is 3 January, before the
  // February of the month, so the order holds on any day. With the 28 days of person 5 this makes
  // 29.
  EXPECT_EQ(doc["person_calendar"][0]["shift"]["name"], "夜班");
  EXPECT_EQ(doc["person_calendar"][1].dump(), R"({"date":")" + feb + R"(-01","kind":"shift","name":"","shift":)" +
                                                  json::parse(night).dump() + R"(,"user_no":5})");
  // The month starts at index 1, so index 7 is 7 February, the first of its rest days.
  EXPECT_EQ(doc["person_calendar"][7]["shift"], nullptr);
  // Only the two people added here are listed, not the staff account that asks.
  EXPECT_EQ(doc.at("users").size(), 2u);
  EXPECT_EQ(doc.at("recurring_holidays").dump(), R"([{"date":"2031-01-01","name":"元旦"}])");
}

}  // namespace
}  // namespace vorn::app
