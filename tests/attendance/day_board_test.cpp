// The day board on a real database with eight people: three on the workbench (one on a rest day), one on the
// weekly roster, two without any schedule, one who left but punched on the date and one who left without a
// trace, in two departments, with two leave types. The board's header and summary are checked as text, every
// row's person and status in order, and the fallback rows as their full text; then the filters, departments,
// searches and pages. The roster rows' status chain is a table of its own.
#include "attendance/day_board.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "attendance/dates.h"
#include "attendance/day_board_cache.h"
#include "attendance/roster_day_rows.h"
#include "events/punches.h"
#include "platform/thread.h"
#include "workbench_fixture.h"

namespace vorn::attendance::test {
namespace {

using nlohmann::json;

class DayBoardTest : public WorkbenchTest {
 protected:
  void SetUp() override {
    WorkbenchTest::SetUp();
    // 2025-02-03 is a Monday, four weeks before the pinned clock.
    Shift day = make_shift("日班", {{480, 1020}}, {{720, 780}});
    const std::int64_t amy = add_person(1, "Amy", "", "研發");
    const std::int64_t bob = add_person(2, "Bob", "", "研發");
    const std::int64_t cat = add_person(3, "Cat", "", "業務");
    add_person(4, "Dan");
    add_person(5, "Eve");
    add_person(6, "Fay");
    add_person(7, "Gus");
    const std::int64_t wang = add_person(12, "Wang");
    publish(amy, "2025-02-03", write_arrangement_json(work_day({day})));
    publish(bob, "2025-02-03", write_arrangement_json(work_day({day})));
    publish(wang, "2025-02-03", write_arrangement_json(off_day()));
    exec("UPDATE users SET employment_status='inactive' WHERE user_no IN (6,7)");
    exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,break_start_minute,break_end_minute,"
         "late_grace,early_grace) VALUES(1,'早班',540,1080,NULL,NULL,0,0);"
         "INSERT INTO attendance_rosters(id,name) VALUES(1,'週班');"
         "INSERT INTO attendance_roster_days VALUES(1,1,1,'same',NULL);"
         "INSERT INTO attendance_assignments(person_id,roster_id,starts_on) VALUES(" +
         std::to_string(cat) + ",1,'2025-01-01')");
    for (auto [user, time] : {std::pair{1, "08:00"}, {1, "17:00"}, {2, "08:10"}, {2, "17:00"}, {3, "09:05"},
                              {3, "18:01"}, {4, "10:00"}, {6, "11:00"}})
      ASSERT_TRUE(events::insert_punch(db(), user, "2025-02-03", time, "live").value());
    exec("INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,requested_by) "
         "VALUES(1,5,'2025-02-03','2025-02-03','sick','r','pending',1),(2,5,'2025-02-01','2025-02-05','other','r',"
         "'approved',1);"  // the labels follow the order the rows come back in: here the earlier start first
         "INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units) VALUES"
         "(1,5,'sick','2025-02-03',1),(2,5,'other','2025-02-03',0.5)");
  }
  json board(std::string_view search = "", std::string_view filter = "all", std::uint64_t page = 1,
             std::string_view department = "", std::string_view date = "2025-02-03") {
    auto r = build_day_board(db(), date, search, filter, page, std::nullopt, false, department);
    EXPECT_TRUE(r) << r.error().message;
    return r ? json::parse(*r) : json();
  }
  static std::vector<std::string> people(const json& b) {
    std::vector<std::string> out;
    for (const json& row : b.at("rows")) out.push_back(row.at("user_no").dump() + ":" + row.at("status").get<std::string>());
    return out;
  }
};

TEST_F(DayBoardTest, TheFixtureBoard) {
  auto text = build_day_board(db(), "2025-02-03", "", "all", 1, std::nullopt, false, "").value();
  EXPECT_EQ(text.substr(0, text.find(",\"rows\":")),
            R"({"ok":true,"date":"2025-02-03","period_closed":false,"total":7,"matched_total":7,"page":1,)"
            R"("page_size":100,"summary":{"expected":3,"completed":3,"in_progress":0,"break":0,"needs_review":1,)"
            R"("unassigned":3,"unassigned_worked":2,"late":2,"early":0,"not_started":0,"rest":1,"rest_worked":0,)"
            R"("pending_corrections":0,"overtime_pending":0,"overtime_approved":0,"leave_pending":1,)"
            R"("leave_approved":1,"leave_conflict":0})");
  const json b = json::parse(text);
  // Byte order of names, then user number; Gus left without a trace.
  EXPECT_EQ(people(b), (std::vector<std::string>{"1:已打卡", "2:已打卡", "3:已打卡", "4:未排班有打卡", "5:未排班",
                                                 "6:未排班有打卡", "12:休息日"}));
  // The evaluated rows carry the board's leave members; the fallback rows are written member by member.
  const json& amy = b.at("rows").at(0);
  EXPECT_EQ(amy.at("engine"), "workbench_v1");
  EXPECT_EQ(amy.at("leave_approved_units"), 0.0);
  EXPECT_NE(text.find(R"("leave_approved_units":0.0,"leave_label":"")"), std::string::npos);
  const std::string cat = R"({"date":"2025-02-03","user_no":3,"name":"Cat","day_type":"工作日","day_kind":"workday",)"
                          R"("source":"週表","shift":{"id":1,"name":"早班","start":"09:00","end":"18:00",)"
                          R"("break_start":null,"break_end":null,"segments":[],"late_grace":0,"early_grace":0,)"
                          R"("cross_midnight":false},"schedule_warnings":[],"first":"09:05","last":"18:01",)"
                          R"("record_mode":"first_last","punch_count":2,"segments_expected":0,"segment_review":false,)"
                          R"("observed_minutes":536,"overtime_observed_minutes":1,"overtime_approved_minutes":0,)"
                          R"("overtime_approved_observed_overlap_minutes":0,"pending_corrections":0,)"
                          R"("overtime_pending":0,"overtime_approved":0,"leave_pending":0,"leave_approved":0,)"
                          R"("leave_pending_units":0.00,"leave_approved_units":0.00,"leave_label":"",)"
                          R"("status":"已打卡","late_minutes":5,"early_minutes":null,"punches":[)"
                          R"({"date":"2025-02-03","time":"09:05","source":"live","direction":""},)"
                          R"({"date":"2025-02-03","time":"18:01","source":"live","direction":""}]})";
  EXPECT_NE(text.find(cat), std::string::npos) << text;
  const std::string eve = R"({"date":"2025-02-03","user_no":5,"name":"Eve","day_type":"尚未指派班表","source":"",)"
                          R"("shift":null,"schedule_warnings":[],"first":"","last":"","punch_count":0,)"
                          R"("observed_minutes":0,"overtime_observed_minutes":0,"overtime_approved_minutes":0,)"
                          R"("overtime_approved_observed_overlap_minutes":0,"pending_corrections":0,)"
                          R"("overtime_pending":0,"overtime_approved":0,"leave_pending":1,"leave_approved":1,)"
                          R"("leave_pending_units":1.00,"leave_approved_units":0.50,"leave_label":"其他、病假",)"
                          R"("status":"未排班","record_mode":"first_last","punches":[]})";
  EXPECT_NE(text.find(eve), std::string::npos) << text;
}

TEST_F(DayBoardTest, FiltersDepartmentsSearchesAndPages) {
  struct Case {
    std::string search, filter, department;
    std::vector<std::string> rows;
    int matched_total;
  };
  const Case cases[] = {
      {"", "late", "", {"2:已打卡", "3:已打卡"}, 7},
      {"", "unassigned", "", {"4:未排班有打卡", "5:未排班", "6:未排班有打卡"}, 7},
      {"", "unassigned_punches", "", {"4:未排班有打卡", "6:未排班有打卡"}, 7},
      {"", "leave_pending", "", {"5:未排班"}, 7},
      {"", "  completed ", "", {"1:已打卡", "2:已打卡", "3:已打卡"}, 7},
      {"", "nonsense", "", {"1:已打卡", "2:已打卡", "3:已打卡", "12:休息日"}, 7},
      {"", "all", "研發", {"1:已打卡", "2:已打卡"}, 2},
      {"", "all", "未分部門", {"4:未排班有打卡", "5:未排班", "6:未排班有打卡", "12:休息日"}, 4},
      {"#12", "all", "", {"12:休息日"}, 1},
      {" #+12 ", "all", "", {"12:休息日"}, 1},
      {"12 W", "all", "", {"12:休息日"}, 1},
      {"wan", "all", "", {"12:休息日"}, 1},
      {"2 w", "all", "", {"12:休息日"}, 1},
      {"13", "all", "", {}, 0},
      {"#12x", "all", "", {}, 0},
      {"#-1", "all", "", {}, 0},
      {"   ", "all", "", {"1:已打卡", "2:已打卡", "3:已打卡", "4:未排班有打卡", "5:未排班", "6:未排班有打卡", "12:休息日"}, 7},
  };
  for (const Case& c : cases) {
    const json b = board(c.search, c.filter, 1, c.department);
    EXPECT_EQ(people(b), c.rows) << c.search << "|" << c.filter << "|" << c.department;
    EXPECT_EQ(b.at("matched_total"), c.matched_total) << c.search << "|" << c.filter;
    EXPECT_EQ(b.at("total"), c.rows.size()) << c.search << "|" << c.filter;
  }
  // Page 0 is page 1, a page beyond the last the last; no match shows page 1 with no rows.
  EXPECT_EQ(board("", "all", 0).at("page"), 1);
  EXPECT_EQ(board("", "all", 9).at("page"), 1);
  const json none = board("nobody");
  EXPECT_EQ(none.at("total"), 0);
  EXPECT_EQ(none.at("rows"), json::array());
}

TEST_F(DayBoardTest, PagesOfAHundredAndTheApprovalTeam) {
  for (int i = 100; i < 230; ++i) add_person(static_cast<std::uint32_t>(i), "P" + std::to_string(i));
  json b = board("", "all", 2);
  EXPECT_EQ(b.at("total"), 137);
  EXPECT_EQ(b.at("rows").size(), 37);
  EXPECT_EQ(b.at("page"), 2);
  EXPECT_EQ(board("", "all", 5).at("page"), 2);
  // An account that may approve nobody sees an empty board.
  auto r = day_board_with_options(db(), "2025-02-03", "", "all", 1, 999, false);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(json::parse(*r).at("matched_total"), 0);
}

// The pages of a range are the boards' own pages, date by date, for pages inside and beyond the last, with and
// without a search, over past dates (which take in people who left), today and future dates.
TEST_F(DayBoardTest, PagesOfARangeAreTheBoardsPages) {
  for (int i = 100; i < 330; ++i) {
    const auto user = static_cast<std::uint32_t>(i);
    const std::int64_t person = add_person(user, (i % 3 ? "P" : "Q") + std::to_string(i));
    if (i % 4 == 0) publish(person, "2025-02-26", write_arrangement_json(off_day()));
    if (i % 5 == 0) {
      ASSERT_TRUE(events::insert_punch(db(), user, "2025-02-26", "08:0" + std::to_string(i % 10), "live").value());
    }
  }
  exec("UPDATE users SET employment_status='inactive' WHERE user_no IN (150,151)");
  ASSERT_TRUE(events::insert_punch(db(), 150, "2025-02-27", "09:00", "live").value());
  const web::CivilDate first = parse_ymd("2025-02-25").value(), last = parse_ymd("2025-03-03").value();
  for (const auto& [search, page] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"", 1}, {"", 2}, {"", 3}, {"", 9}, {"q1", 1}, {"#150", 1}, {"nobody", 1}}) {
    SCOPED_TRACE(search + " page " + std::to_string(page));
    const auto pages = day_board_pages(db(), first, last, search, page);
    ASSERT_TRUE(pages) << pages.error().message;
    ASSERT_EQ(pages->size(), 7u);
    web::CivilDate date = first;
    for (const DayBoardPage& shown : *pages) {
      const json b = json::parse(build_day_board(db(), format_ymd(date), search, "all", page, std::nullopt, false, "").value());
      EXPECT_EQ(shown.total, b.at("total").get<std::uint64_t>()) << format_ymd(date);
      ASSERT_EQ(shown.rows.size(), b.at("rows").size()) << format_ymd(date);
      for (std::size_t i = 0; i < shown.rows.size(); ++i) EXPECT_EQ(json::parse(shown.rows[i]), b.at("rows").at(i));
      date = add_days(date, 1).value();
    }
  }
  EXPECT_EQ(day_board_pages(db(), parse_ymd("9999-12-31").value(), parse_ymd("9999-12-31").value(), "", 1)
                .error()
                .message,
            "日期超出範圍");
}

// A board of thousands is evaluated in parts beside each other; inside a transaction it is evaluated in turn on
// the one connection. Both give the same text, for every filter, page, search and department tried.
TEST_F(DayBoardTest, ABoardInPartsIsTheBoardInTurn) {
  const std::int64_t plan = add_plan(weekday_plan("日班", work_day({make_shift("日班", {{480, 1020}}, {{720, 780}})})));
  exec("BEGIN");  // one commit for the whole site
  for (int i = 1000; i < 3050; ++i) {
    const auto user = static_cast<std::uint32_t>(i);
    const std::int64_t person = add_person(user, "P" + std::to_string(i % 700), "", i % 3 ? "研發" : "業務");
    if (i % 7) assign(person, plan, "2024-01-01");
    if (i % 5) {
      ASSERT_TRUE(events::insert_punch(db(), user, "2025-02-03", i % 4 ? "07:58" : "08:20", "live").value());
    }
    if (i % 5 && i % 6) {
      ASSERT_TRUE(events::insert_punch(db(), user, "2025-02-03", "17:05", "live").value());
    }
  }
  exec("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by) "
       "VALUES(3000,'2025-02-03','2025-02-03','17:00','out','r',1)");
  exec("COMMIT");
  struct Case {
    const char* search;
    const char* filter;
    std::uint64_t page;
    const char* department;
  };
  for (const Case& c : {Case{"", "all", 17, ""}, Case{"", "late", 2, ""}, Case{"p1", "review", 3, ""},
                        Case{"", "correction_pending", 1, "業務"}}) {
    SCOPED_TRACE(std::string(c.search) + "/" + c.filter + "/" + std::to_string(c.page) + "/" + c.department);
    const std::string parts = build_day_board(db(), "2025-02-03", c.search, c.filter, c.page, std::nullopt, false,
                                              c.department).value();
    exec("BEGIN");
    const std::string in_turn = build_day_board(db(), "2025-02-03", c.search, c.filter, c.page, std::nullopt, false,
                                                c.department).value();
    exec("COMMIT");
    EXPECT_EQ(parts, in_turn);
  }
  EXPECT_EQ(board().at("matched_total"), 2057);
  // The parts ran on kept threads, which now wait for their next body.
  EXPECT_GE(platform::idle_kept_threads(), 1u);
}

TEST_F(DayBoardTest, TracesAndBadDates) {
  // Today takes in people who left only with the option.
  ASSERT_TRUE(events::insert_punch(db(), 6, "2025-03-01", "09:00", "live").value());
  EXPECT_EQ(people(board("#6", "all", 1, "", "2025-03-01")).size(), 0u);
  auto r = day_board_with_options(db(), "2025-03-01", "#6", "all", 1, std::nullopt, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(*r).at("rows").size(), 1u);
  EXPECT_EQ(day_board(db(), "", "", "all", 1).error().message, "日期格式請使用 YYYY-MM-DD");
  EXPECT_EQ(day_board(db(), "9999-12-31", "", "all", 1).error().message, "日期超出範圍");
  close_month("2025-02");
  // A closed month whose snapshot fails its check refuses the board.
  EXPECT_EQ(day_board(db(), "2025-02-03", "", "all", 1).error().message,
            "已結算考勤快照完整性核對失敗，停止顯示計算結果");
}

// The roster row's status chain on a shift of 09:00-18:00 with a 12:00-13:00 break, at moments of the pinned day.
TEST_F(DayBoardTest, RosterStatusChain) {
  exec("UPDATE attendance_shifts SET break_start_minute=720,break_end_minute=780,late_grace=5,early_grace=5");
  exec("DELETE FROM punches WHERE user_no=3");
  struct Case {
    const char* now;  // local time on 2025-03-03 (a Monday)
    std::vector<const char*> punches;
    double approved_units, pending_units;
    const char* status;
    bool late, early;
  };
  const Case cases[] = {
      {"08:00", {}, 0, 0, "尚未上班", false, false},
      {"10:00", {"09:10"}, 0, 0, "進行中", true, false},
      {"12:30", {"09:00"}, 0, 0, "休息中", false, false},
      {"12:30", {}, 0, 0, "進行中", false, false},
      {"19:00", {}, 0, 0, "未打卡", false, false},
      {"19:00", {"09:00"}, 0, 0, "缺下班卡", false, false},
      {"19:00", {"09:00", "17:30"}, 0, 0, "已打卡", false, true},
      {"19:00", {"09:00", "17:56"}, 0, 0, "已打卡", false, false},
      {"19:00", {}, 1, 0, "請假", false, false},
      {"19:00", {"09:00"}, 1, 0, "請假日有打卡", false, false},
      {"19:00", {}, 0.5, 0, "部分請假", false, false},
      {"19:00", {}, 0, 0.5, "部分請假待覆核", false, false},
      {"19:00", {"09:00"}, 0, 0.5, "缺下班卡", false, false},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM punches WHERE user_no=3");
    for (const char* t : c.punches) ASSERT_TRUE(events::insert_punch(db(), 3, "2025-03-03", t, "live").value());
    std::tm t{};
    t.tm_year = 125, t.tm_mon = 2, t.tm_mday = 3, t.tm_isdst = -1;
    t.tm_hour = std::stoi(std::string(c.now).substr(0, 2));
    t.tm_min = std::stoi(std::string(c.now).substr(3, 2));
    clock_.set_unix_ms(platform::local_to_unix(t) * 1000);
    BoardDay day{ymd("2025-03-03"), ymd("2025-03-04"), "2025-03-03", "2025-03-04", "03:59", 660, 6};
    LeaveSummary leave;
    leave.approved_units = c.approved_units;
    leave.pending_units = c.pending_units;
    RosterDayCache cache;
    auto row = roster_day_row(db(), day, 3, "Cat", leave, 1, cache);
    ASSERT_TRUE(row) << row.error().message;
    EXPECT_EQ(row->status, c.status) << c.now << " " << c.punches.size();
    EXPECT_EQ(row->late, c.late) << c.now << " " << c.status;
    EXPECT_EQ(row->early, c.early) << c.now << " " << c.status;
  }
}

TEST_F(DayBoardTest, RosterWarningsAndSegments) {
  // Monday to Sunday on the roster; Sunday's shift of 14:00-23:00 leaves 9 hours before Monday's 08:00.
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace,early_grace) VALUES"
       "(2,'晚',840,1380,0,0),(3,'清早',480,1020,0,0),(4,'夜',1320,360,0,0);"
       "UPDATE attendance_roster_days SET workday_shift_id=3 WHERE roster_id=1;"
       "INSERT INTO attendance_roster_days VALUES(1,0,2,'same',NULL)");
  BoardDay day{ymd("2025-02-03"), ymd("2025-02-04"), "2025-02-03", "2025-02-04", "03:59", 660, 6};
  RosterDayCache cache;
  auto row = roster_day_row(db(), day, 3, "Cat", {}, 1, cache).value();
  const json v = json::parse(row.text);
  EXPECT_EQ(v.at("schedule_warnings"), json::array({"班表間隔 9 小時，低於管理提醒門檻 11 小時"}));
  // A threshold of one day: every day with a shift warns with its count.
  day.min_rest_minutes = 0;
  day.max_consecutive_days = 1;
  cache.clear();
  EXPECT_EQ(json::parse(roster_day_row(db(), day, 3, "Cat", {}, 1, cache).value().text).at("schedule_warnings"),
            json::array({"連續排班至少 1 天，已達管理提醒門檻 1 天"}));
  // A night shift of 22:00-06:00 before a 22:00 start leaves 16 hours: no warning.
  exec("UPDATE attendance_roster_days SET workday_shift_id=4");
  day.min_rest_minutes = 660;
  day.max_consecutive_days = 0;
  cache.clear();
  EXPECT_EQ(json::parse(roster_day_row(db(), day, 3, "Cat", {}, 1, cache).value().text).at("schedule_warnings"),
            json::array());
  EXPECT_EQ(shortest_number(10.333333333333334), "10.333333333333334");
  EXPECT_EQ(shortest_number(9.5), "9.5");
  EXPECT_EQ(shortest_number(11.0), "11");

  // A two-segment shift after its end with one punch is a segment review, before the missing clock-out.
  exec("INSERT INTO attendance_shift_segments VALUES(3,1,0,240),(3,2,300,540);"
       "UPDATE attendance_roster_days SET workday_shift_id=3");
  cache.clear();
  exec("DELETE FROM punches WHERE user_no=3");
  ASSERT_TRUE(events::insert_punch(db(), 3, "2025-02-03", "08:00", "live").value());
  row = roster_day_row(db(), day, 3, "Cat", {}, 1, cache).value();
  EXPECT_EQ(row.status, "多段打卡待覆核");
  EXPECT_EQ(json::parse(row.text).at("segments_expected"), 2);
}

TEST_F(DayBoardTest, WarningSettingsFallBackToTheirDefaults) {
  // Sunday 14:00-23:00 before Monday 09:00 leaves 10 hours: below the default 11, not below 10.
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace,early_grace) VALUES"
       "(2,'晚',840,1380,0,0);"
       "INSERT INTO attendance_roster_days VALUES(1,0,2,'same',NULL)");
  auto warnings = [&] { return board("#3").at("rows").at(0).at("schedule_warnings"); };
  const json rest_warning = json::array({"班表間隔 10 小時，低於管理提醒門檻 11 小時"});
  EXPECT_EQ(warnings(), rest_warning);
  auto set = [&](const char* key, const char* value) {
    ASSERT_TRUE(db().run("INSERT OR REPLACE INTO app_settings(key,value) VALUES(?1,?2)", key, value));
  };
  for (const char* bad : {"abc", "-1", "1441", " 600", "600 "}) {
    set("attendance_warning_min_rest_minutes", bad);
    EXPECT_EQ(warnings(), rest_warning) << bad;
  }
  set("attendance_warning_min_rest_minutes", "600");
  EXPECT_EQ(warnings(), json::array());
  set("attendance_warning_min_rest_minutes", "0");
  set("attendance_warning_max_consecutive_days", "2");
  EXPECT_EQ(warnings(), json::array({"連續排班至少 2 天，已達管理提醒門檻 2 天"}));
}

// A file that keeps its boards in memory answers each board as one evaluated afresh (inside a transaction nothing
// is kept or taken), and every write a kept row was read from changes the next reply: a punch, a request, a
// roster, a published day, a leave approval and a write of a connection the file's watch does not see.
class KeptDayBoardTest : public DayBoardTest {
 protected:
  void SetUp() override {
    DayBoardTest::SetUp();
    ASSERT_TRUE(keep_day_boards(sqlite3_db_filename(db().raw(), "main")));
  }
  std::string kept(std::string_view filter = "all", std::string_view date = "2025-02-03") {
    auto r = build_day_board(db(), date, "", filter, 1, std::nullopt, false, "");
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : "";
  }
  std::string fresh(std::string_view filter = "all", std::string_view date = "2025-02-03") {
    exec("BEGIN");
    std::string text = kept(filter, date);
    exec("COMMIT");
    return text;
  }
  // The rows of the date's first page as the month matrix takes them.
  std::vector<std::string> page_rows(std::string_view date = "2025-02-03") {
    auto pages = day_board_pages(db(), ymd(date), ymd(date), "", 1);
    EXPECT_TRUE(pages) << pages.error().message;
    return pages ? pages->at(0).rows : std::vector<std::string>{};
  }
  void set_local_time(int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = 125, t.tm_mon = 2, t.tm_mday = day, t.tm_hour = hour, t.tm_min = minute, t.tm_isdst = -1;
    clock_.set_unix_ms(platform::local_to_unix(t) * 1000);
  }
};

TEST_F(KeptDayBoardTest, EveryWriteItWasReadFromChangesTheNextReply) {
  const std::string first = kept();
  EXPECT_EQ(kept(), first);
  EXPECT_EQ(fresh(), first);
  EXPECT_EQ(kept("late"), fresh("late"));
  EXPECT_EQ(page_rows().size(), 7u);

  const std::string bob_plan = write_arrangement_json(work_day({make_shift("晚班", {{600, 1140}}, {})}));
  struct Step {
    const char* what;
    std::function<void()> write;
  };
  const Step steps[] = {
      {"punch", [&] { ASSERT_TRUE(events::insert_punch(db(), 4, "2025-02-03", "18:30", "live").value()); }},
      {"moved punch", [&] { exec("UPDATE punches SET time='08:40' WHERE user_no=2 AND time='08:10'"); }},
      {"correction request",
       [&] {
         exec("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
              "created_by) VALUES(1,'2025-02-03','2025-02-03','12:00','out','r',1)");
       }},
      {"leave approved", [&] { exec("UPDATE attendance_leave_requests SET status='approved' WHERE id=1"); }},
      {"roster", [&] { exec("UPDATE attendance_shifts SET start_minute=600 WHERE id=1"); }},
      {"roster day", [&] { exec("UPDATE attendance_roster_days SET workday_shift_id=NULL WHERE roster_id=1"); }},
      {"published day", [&] { publish(std::stoll(one("SELECT id FROM person_identity WHERE user_no=2")), "2025-02-03", bob_plan); }},
      {"another connection",
       [&] {
         auto other = core::Db::open_raw(path_, SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->exec("UPDATE punches SET time='16:00' WHERE user_no=1 AND time='17:00'"));
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string before = kept();
    const std::vector<std::string> before_rows = page_rows();
    step.write();
    const std::string after = kept();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, fresh());
    EXPECT_EQ(kept("late"), fresh("late"));
    const std::vector<std::string> rows = page_rows();
    EXPECT_NE(rows, before_rows);
    exec("BEGIN");
    EXPECT_EQ(rows, page_rows());
    exec("COMMIT");
  }
}

// A date's selection stays through the punches and requests of the people it lists as active, and follows those
// of people who are not: an inactive person is listed on a past date by a punch or a request of the date only.
TEST_F(KeptDayBoardTest, ASelectionFollowsThePunchesOfPeopleWhoAreNotActive) {
  EXPECT_EQ(page_rows().size(), 7u);
  struct Step {
    const char* what;
    std::function<void()> write;
    std::size_t listed;
  };
  const Step steps[] = {
      {"an active person's punch",
       [&] { ASSERT_TRUE(events::insert_punch(db(), 4, "2025-02-03", "18:00", "live").value()); }, 7},
      {"an inactive person's first punch",
       [&] { ASSERT_TRUE(events::insert_punch(db(), 7, "2025-02-03", "09:00", "live").value()); }, 8},
      {"an inactive person's punches removed", [&] { exec("DELETE FROM punches WHERE user_no=6"); }, 7},
      {"an inactive person's request",
       [&] {
         exec("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
              "created_by) VALUES(6,'2025-02-03','2025-02-03','12:00','out','r',1)");
       }, 8},
      {"an active person's request",
       [&] {
         exec("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,requested_by) "
              "VALUES(1,'2025-02-03','18:00','20:00','r',1)");
       }, 8},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.write();
    const std::vector<std::string> rows = page_rows();
    EXPECT_EQ(rows.size(), step.listed);
    EXPECT_EQ(kept(), fresh());
    exec("BEGIN");
    EXPECT_EQ(rows, page_rows());
    exec("COMMIT");
  }
}

// Today's kept rows hold only until the clock reaches a minute at which one of their answers changes.
TEST_F(KeptDayBoardTest, TodaysRowsFollowTheClock) {
  exec("DELETE FROM punches WHERE user_no=3");
  set_local_time(3, 8, 0);
  auto cat = [&] {
    const json b = json::parse(kept("all", "2025-03-03"));
    for (const json& row : b.at("rows"))
      if (row.at("user_no") == 3) return row.at("status").get<std::string>();
    return std::string("<none>");
  };
  EXPECT_EQ(cat(), "尚未上班");
  set_local_time(3, 8, 59);
  EXPECT_EQ(cat(), "尚未上班");
  set_local_time(3, 9, 0);
  EXPECT_EQ(cat(), "進行中");
  set_local_time(3, 18, 0);
  EXPECT_EQ(cat(), "未打卡");
  EXPECT_EQ(kept("all", "2025-03-03"), fresh("all", "2025-03-03"));
}

}  // namespace
}  // namespace vorn::attendance::test
