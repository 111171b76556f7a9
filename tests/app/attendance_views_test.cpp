// The read side of attendance over real HTTP with the program's routes: the staff's overtime and correction lists,
// a manager's queue, day and month limited to the people the account approves, the month matrix, the employee's
// own month, requests and balances, and the leave balances with the annual-leave grant and the company report.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../auth/auth_server.h"
#include "attendance/self_views.h"
#include "attendance/workbench_records.h"
#include "core/settings.h"
#include "events/punches.h"
#include "local_time.h"
#include "platform/clock.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;
using nlohmann::json;
using test::taipei_ms;

// Segments count minutes from midnight, so 540 to 1080 is 09:00 to 18:00. The lateness of 20
// minutes for a 09:20 punch in the matrix test is measured from this start.
attendance::Arrangement nine_to_six() {
  attendance::Shift s;
  s.name = "日班";
  s.segments = {{540, 1080}};
  s.color = "blue";
  return attendance::Arrangement{"work", {s}, ""};
}

// The fixture seeds rows straight into the database that the server reads, then asks for the views
// over HTTP and compares the replies. Members are built in declaration order: the server first,
// then the database handle taken from it, then the accounts inserted through that handle. SetUp
// runs after that, so it can use the account ids.
class AttendanceViews : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock_);
    // The clock stands at Thursday, March 20th 2025, 10:00 in Taipei. The expectations hang on it:
    // the 20th is today, the 21st is the first future day, and a request without a usable year
    // falls back to 2025.
    clock_.set_unix_ms(taipei_ms(2025, 3, 20, 10, 0));
    // The numbers overlap on purpose of the searches: 12 is also part of 112 and 1200, and
    // employee ids take the form E-12. Changing a number or a name moves the search results and
    // the name order expected further down.
    const std::initializer_list<std::pair<int, const char*>> people = {
        {7, "王經理"}, {12, "員工甲"}, {112, "Amy Chen"}, {1200, "外部丙"}, {14, "獨立丁"}};
    for (auto [no, name] : people) {
      exec(fmt::format("INSERT INTO users(user_no,name,emp_id) VALUES({},'{}','E-{}')", no, name, no));
      exec(fmt::format("INSERT INTO person_identity(user_no) VALUES({})", no));
    }
    // 業務部 is managed by 7, so the manager's account approves 12 and 112; 1200 and 14 have no department.
    exec("INSERT INTO hr_departments(name,manager_user_no) VALUES('業務部',7)");
    // The literal department id 1 relies on the department above being the first row of a fresh
    // table. The assignment starts before the dates used by the tests, so it holds throughout
    // them.
    exec("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) SELECT id,1,'2024-01-01' "
         "FROM person_identity WHERE user_no IN (12,112)");
    // The department names user 7 as its manager, not an account, so this link is what lets the
    // manager's account approve. The staff, admin and outsider accounts stay without a linked
    // person, which is why the staff's calls to the self endpoints are answered with 403.
    link(manager, 7);
    link(employee, 12);
    link(loner, 14);
    // The second way to become an approver: the account takes one person into its scope directly,
    // with no department and no linked person involved.
    exec(fmt::format("INSERT INTO approval_people(account_id,user_no,mode) VALUES({},1200,'include')", outsider.id));
  }
  // The clock installed in SetUp is a member of this fixture, so the global pointer has to be
  // cleared before the members are destroyed.
  void TearDown() override { platform::set_clock(nullptr); }

  // A failed ASSERT returns from this helper only; the test body carries on after it. The SQL text
  // is printed so that the first broken statement can be found among the follow-up failures.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  std::string one(const std::string& sql) {
    auto v = db.query_text(sql);
    EXPECT_TRUE(v) << sql;
    return v && *v ? **v : "<none>";
  }
  void link(const Caller& c, int user_no) {
    EXPECT_TRUE(db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", c.id, user_no));
  }
  // The INSERT takes the person's id from a SELECT on user_no. A user_no without a person_identity
  // row therefore inserts nothing and raises no error. The payload is pasted between single
  // quotes, so the arrangement must not contain one.
  void publish(int user_no, const std::string& date, const attendance::Arrangement& a) {
    exec(fmt::format("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) SELECT id,"
                     "'{}','{}','',1 FROM person_identity WHERE user_no={}",
                     date, attendance::write_arrangement_json(a), user_no));
  }
  void punch(int no, const char* date, const char* time) {
    ASSERT_TRUE(events::insert_punch(db, no, date, time, "live").value());
  }
  void overtime(int id, int no, const char* date, const char* from, const char* to, const char* status,
                int stage = 1) {
    // The reason holds a double quote so that the replies must escape it. The created_at is the
    // same for each row, which leaves the id to decide "newest first". A row that is not pending
    // gets account 1 as its reviewer, and the list test expects that account to be staff.
    exec(fmt::format("INSERT INTO attendance_overtime_requests(id,user_no,work_date,start_time,end_time,reason,status,"
                     "requested_by,reviewed_by,stage,created_at) VALUES({},{},'{}','{}','{}','趕工\"件',"
                     "'{}',{},{},{},'2025-03-18 20:00:00')",
                     id, no, date, from, to, status, staff.id, status == std::string("pending") ? "NULL" : "1", stage));
  }
  void correction(int id, int no, const char* date, const char* time, const char* kind, const char* status,
                  int stage = 1) {
    // The one date serves as both work date and punch date. No reviewer and no creation time are
    // given, so a test that compares a whole row has to take created_at from the reply.
    exec(fmt::format("INSERT INTO attendance_corrections(id,user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                     "status,created_by,stage) VALUES({},{},'{}','{}','{}','{}','忘打卡','{}',{},{})",
                     id, no, date, date, time, kind, status, staff.id, stage));
  }
  // A leave request with one leave-day row of `units` per date from start to end (dates of one month).
  void leave(int id, int no, const char* type, const char* start, const char* end, const char* status, int stage = 1,
             double units = 1) {
    exec(fmt::format("INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,"
                     "requested_by,stage) VALUES({},{},'{}','{}','{}','家事','{}',{},{})",
                     id, no, start, end, type, status, staff.id, stage));
    // The day numbers are cut from position 8 of the dates, and stoi reads "08" as decimal 8. For
    // 2025-03-17 to 2025-03-19 this adds rows for 17, 18 and 19. When the end day is smaller than
    // the start day the loop adds no rows, only the request itself exists.
    for (int day = std::stoi(std::string(start).substr(8)); day <= std::stoi(std::string(end).substr(8)); ++day)
      exec(fmt::format("INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units) VALUES("
                       "{},{},'{}','{}-{:02}',{})",
                       id, no, type, std::string(start).substr(0, 7), day, units));
  }
  // The status is checked with EXPECT, so the body is still parsed and returned after a mismatch.
  // Refusals go through here too: the caller passes the expected status line and reads "msg" from
  // the result.
  json get_json(const std::string& target, const Caller& as, const char* status = "200 OK") {
    auto r = server.get(target, as.headers(false));
    EXPECT_EQ(r.status, status) << target << " " << r.body;
    return json_of(r);
  }
  // Hands back the raw response, because callers compare the status line and sometimes the exact
  // body text.
  vorn::test::HttpResponse post(const std::string& target, const std::string& form, const Caller& as) {
    return server.post(target, form, as.headers(true));
  }

  platform::ManualClock clock_;
  AuthServer server;
  core::Db db = server.db();
  // Staff has to stay the first account created: the overtime helper writes the literal id 1 as
  // reviewer and the list is expected to show "staff" for it.
  Caller staff = make_caller(db, "staff", "attendance");
  // The extra "system" word is what separates this account from staff: admin may save leave
  // balances, while the same post from staff is refused.
  Caller admin = make_caller(db, "admin", "system,attendance");
  Caller manager = make_caller(db, "boss", "");
  Caller outsider = make_caller(db, "outer", "");
  Caller employee = make_caller(db, "emp12", "");
  Caller loner = make_caller(db, "emp14", "");
};

// What a queue reply lists: "kind id user_no date detail".
std::vector<std::string> queue_rows(const json& reply) {
  // The rows keep the order of the reply, so comparing the result checks the sorting as well as
  // the content.
  std::vector<std::string> out;
  for (const json& r : reply.at("rows"))
    out.push_back(fmt::format("{} {} {} {} {}", r.at("kind").get<std::string>(), r.at("id").get<int>(),
                              r.at("user_no").get<int>(), r.at("date").get<std::string>(),
                              r.at("detail").get<std::string>()));
  return out;
}

TEST_F(AttendanceViews, StaffListsAndTheManagersTeamViews) {
  // An end before the start means the next day: 22:00 to 06:00 is 2 + 6 hours, 480 minutes.
  overtime(1, 12, "2025-03-18", "22:00", "06:00", "pending");
  // Equal start and end times count as a full day of 1440 minutes, not as zero.
  overtime(2, 12, "2025-03-18", "09:00", "09:00", "approved");
  // Rejected overtime is listed for the day but stays out of the hour totals; with these two hours
  // the month would read 49 instead of 47.
  overtime(3, 12, "2025-03-18", "18:00", "20:00", "rejected");
  overtime(4, 112, "2025-03-18", "19:00", "21:00", "pending");
  overtime(5, 12, "2025-03-05", "08:00", "23:00", "approved");  // the month reaches 47 hours
  // User 1200 is outside the manager's department. This row must appear in the staff's list and in
  // the outsider's queue, and be absent from the manager's.
  overtime(6, 1200, "2025-03-18", "19:00", "20:00", "pending");
  correction(21, 12, "2025-03-18", "08:00", "in", "pending");
  correction(22, 12, "2025-03-18", "18:00", "out", "approved");
  leave(31, 112, "sick", "2025-03-17", "2025-03-19", "pending");
  leave(32, 12, "annual", "2025-03-24", "2025-03-24", "pending", 2);  // waiting for the staff: not the manager's
  leave(33, 1200, "personal", "2025-03-10", "2025-03-10", "pending");

  // The overtime list of the day: pending first, then approved, then the rest, newest first within each.
  json list = get_json("/api/attendance/overtime?date=2025-03-18", staff);
  std::vector<int> ids;
  for (const json& r : list.at("rows")) ids.push_back(r.at("id").get<int>());
  // Requests 6, 4 and 1 are pending, 2 is approved and 3 is rejected. Request 5 is missing because
  // its date is March 5th, although it does count in the month's hours.
  EXPECT_EQ(ids, (std::vector<int>{6, 4, 1, 2, 3}));
  const json& night = list.at("rows").at(2);
  EXPECT_EQ(night.at("cross_midnight"), true);
  EXPECT_EQ(night.at("minutes"), 480);
  EXPECT_EQ(list.at("rows").at(3).at("minutes"), 1440);
  EXPECT_EQ(list.at("rows").at(3).at("cross_midnight"), true);
  EXPECT_EQ(list.at("rows").at(4).at("cross_midnight"), false);
  // 480 + 1440 + 900 minutes of 12's pending and approved overtime in March: 47 hours.
  EXPECT_DOUBLE_EQ(night.at("month_hours").get<double>(), 47.0);
  // Equal to the month's figure because March is the only month with overtime here.
  EXPECT_DOUBLE_EQ(night.at("three_month_hours").get<double>(), 47.0);
  // 47 hours is above the 46 named in the text and below the 54, so the wording for passing the
  // first limit is expected.
  EXPECT_EQ(night.at("cap_warning"), "已超過單月 46 小時原則上限（須經工會或勞資會議同意始得放寬至 54 小時）");
  EXPECT_EQ(night.at("name"), "員工甲");
  EXPECT_EQ(night.at("reason"), "趕工\"件");
  EXPECT_EQ(night.at("requester"), "staff");
  // The pending row has NULL for its reviewer and no review time; the reply gives empty strings
  // for both rather than null.
  EXPECT_EQ(night.at("reviewer"), "");
  EXPECT_EQ(night.at("reviewed_at"), "");
  EXPECT_EQ(list.at("rows").at(3).at("reviewer"), "staff");
  auto raw = server.get("/api/attendance/overtime?date=2025-03-18", staff.headers(false));
  // Checked on the raw text, because parsing would hide it: the two decimals of 47.00 and the
  // order of the keys are part of the reply's format, and the parsed object keeps neither.
  EXPECT_NE(raw.body.find(R"("month_hours":47.00,"three_month_hours":47.00,"cap_warning":)"), std::string::npos);
  EXPECT_EQ(get_json("/api/attendance/overtime?date=2025-03-19", staff).at("rows"), json::array());

  list = get_json("/api/attendance/corrections?date=2025-03-18", staff);
  ASSERT_EQ(list.at("rows").size(), 2u);
  // Comparing the whole object also fixes the set of fields, so an added or dropped key fails
  // here. The creation time comes from the database, so it is copied from the reply itself.
  EXPECT_EQ(list.at("rows").at(0),
            json({{"id", 21}, {"user_no", 12}, {"name", "員工甲"}, {"punch_date", "2025-03-18"}, {"time", "08:00"},
                  {"kind", "in"}, {"reason", "忘打卡"}, {"status", "pending"}, {"requester", "staff"},
                  {"reviewer", ""}, {"review_note", ""}, {"created_at", list.at("rows").at(0).at("created_at")},
                  {"reviewed_at", ""}}));

  // The manager's queue: the team's stage-1 requests by date then id, with the overtime figures.
  json queue = get_json("/api/attendance/manager/queue", manager);
  // Four of the seeded requests qualify. Correction 22 is already approved, leave 32 is at stage
  // 2, and overtime 6 and leave 33 belong to user 1200, whom this manager does not approve. The
  // leave sorts by its start date, the 17th, ahead of the items of the 18th.
  EXPECT_EQ(queue_rows(queue), (std::vector<std::string>{"leave 31 112 2025-03-17–2025-03-19 sick",
                                                          "overtime 1 12 2025-03-18 22:00–06:00",
                                                          "overtime 4 112 2025-03-18 19:00–21:00",
                                                          "correction 21 12 2025-03-18 08:00 上班卡"}));
  EXPECT_EQ(queue.at("total"), 4);
  EXPECT_EQ(queue.at("pending_total"), 4);
  EXPECT_EQ(queue.at("page"), 1);
  EXPECT_EQ(queue.at("page_size"), 50);
  EXPECT_DOUBLE_EQ(queue.at("rows").at(1).at("month_hours").get<double>(), 47.0);
  // The hour figures belong to overtime rows; on a leave row the keys are left out altogether
  // instead of being null.
  EXPECT_FALSE(queue.at("rows").at(0).contains("month_hours"));
  // An unknown kind such as "holiday" filters nothing. The search text is trimmed and matches part
  // of a name or of a user number: "12" finds leave 31 because it belongs to 112, while 12's own
  // leave is at stage 2 and so not in this queue.
  struct Filter {
    const char* query;
    std::vector<std::string> ids;  // "kind id"
  } filters[] = {
      {"kind=overtime", {"overtime 1", "overtime 4"}},
      {"kind=holiday", {"leave 31", "overtime 1", "overtime 4", "correction 21"}},
      {"q=112", {"leave 31", "overtime 4"}},
      {"q=%20%E5%93%A1%E5%B7%A5%20", {"overtime 1", "correction 21"}},  // " 員工 "
      {"kind=leave&q=12", {"leave 31"}},
  };
  for (const auto& f : filters) {
    json r = get_json(std::string("/api/attendance/manager/queue?") + f.query, manager);
    std::vector<std::string> got;
    for (const json& row : r.at("rows")) got.push_back(row.at("kind").get<std::string>() + " " + std::to_string(row.at("id").get<int>()));
    EXPECT_EQ(got, f.ids) << f.query;
    // The total follows the filter, while pending_total stays at the 4 items of the unfiltered
    // queue.
    EXPECT_EQ(r.at("total"), f.ids.size()) << f.query;
    EXPECT_EQ(r.at("pending_total"), 4) << f.query;
  }
  // Another approver sees only the person it took into its scope; an account that approves nobody sees nothing.
  EXPECT_EQ(queue_rows(get_json("/api/attendance/manager/queue", outsider)),
            (std::vector<std::string>{"leave 33 1200 2025-03-10–2025-03-10 personal",
                                      "overtime 6 1200 2025-03-18 19:00–20:00"}));
  // Staff holds the attendance word but approves nobody, and that alone decides this queue. Page 3
  // of an empty result is reported as page 1.
  EXPECT_EQ(get_json("/api/attendance/manager/queue?page=3", staff),
            json({{"ok", true}, {"rows", json::array()}, {"total", 0}, {"pending_total", 0}, {"page", 1},
                  {"page_size", 50}}));

  // Pages of 50: 60 requests read as two pages; page 0 is the first, page 99 the last.
  for (int i = 0; i < 56; ++i)
    correction(100 + i, 112, "2025-03-19", fmt::format("{:02}:{:02}", 8 + i / 60, i % 60).c_str(), "out", "pending");
  // The 56 corrections added above join the 4 earlier requests, giving 60. Their times run from
  // 08:00 to 08:55.
  queue = get_json("/api/attendance/manager/queue?page=0", manager);
  EXPECT_EQ(queue.at("rows").size(), 50u);
  EXPECT_EQ(queue.at("page"), 1);
  queue = get_json("/api/attendance/manager/queue?page=99", manager);
  EXPECT_EQ(queue.at("page"), 2);
  EXPECT_EQ(queue.at("rows").size(), 10u);
  EXPECT_EQ(queue.at("total"), 60);
  // The new corrections are on the 19th, after the older items, with ids 100 to 155. Page 1 holds
  // the 4 older items and ids 100 to 145, so page 2 holds 146 to 155.
  EXPECT_EQ(queue.at("rows").back().at("id"), 155);

  // The team's day board: the manager's two people only, the status filter applied to them.
  punch(12, "2025-03-19", "09:00");
  // This punch is for someone outside the team and must not bring 1200 onto the manager's board.
  punch(1200, "2025-03-19", "09:00");
  json board = get_json("/api/attendance/manager/day?date=2025-03-19", manager);
  std::vector<int> people;
  for (const json& r : board.at("rows")) people.push_back(r.at("user_no").get<int>());
  EXPECT_EQ(people, (std::vector<int>{112, 12}));  // the board's order: by name
  EXPECT_EQ(board.at("total"), 2);
  // Only 112 remains: the pending sick leave 31 runs from the 17th to the 19th and so covers this
  // day. The pending leave of 12 is on the 24th.
  board = get_json("/api/attendance/manager/day?date=2025-03-19&filter=leave_pending", manager);
  ASSERT_EQ(board.at("rows").size(), 1u);
  EXPECT_EQ(board.at("rows").at(0).at("user_no"), 112);
  // An account that approves nobody gets an empty board with status 200, not a refusal.
  EXPECT_EQ(get_json("/api/attendance/manager/day?date=2025-03-19", staff).at("rows"), json::array());
  // The date needs two-digit months; a month written as "3" is refused.
  EXPECT_EQ(get_json("/api/attendance/manager/day?date=2025-3-18", manager, "400 Bad Request").at("msg"),
            "日期格式請使用 YYYY-MM-DD");

  // The team's month: punches and pending items of the team only.
  json month = get_json("/api/attendance/manager/month?month=2025-03", manager);
  // The one team punch in March is that of 12 on the 19th. 112 has pending requests but no punch,
  // and gets no row.
  ASSERT_EQ(month.at("rows").size(), 1u);
  EXPECT_EQ(month.at("rows").at(0).at("user_no"), 12);
  // Overtime 1 and 4. Request 6, of user 1200, is pending in the same month and is not counted.
  EXPECT_EQ(month.at("summary").at("pending_overtime"), 2);
  EXPECT_EQ(get_json("/api/attendance/manager/month?month=2025-03", staff).at("rows"), json::array());
  EXPECT_EQ(get_json("/api/attendance/manager/month", manager, "400 Bad Request").at("msg"),
            "月份格式無效，請使用 YYYY-MM");
}


// The codes of a person's cells, "day:code" for the days given.
std::string codes(const json& person, std::initializer_list<int> days) {
  // Cells are found by the day in their date, not by their position. A day that the reply lacks is
  // simply absent from the string, so the comparison with the expected text fails.
  std::string out;
  for (int day : days)
    for (const json& cell : person.at("days"))
      if (std::stoi(cell.at("date").get<std::string>().substr(8)) == day) {
        if (!out.empty()) out += ' ';
        out += fmt::format("{}:{}", day, cell.at("code").get<std::string>());
      }
  return out;
}

// Days up to the 20th are judged by their punches, leave and overtime, and later ones by what is
// published. Each day given to user 12 aims at one code.
TEST_F(AttendanceViews, TheMonthMatrixFoldsTheDayBoards) {
  // 12 on the workbench: worked, late, absent, on leave, overtime, rest, and future days after the 20th.
  for (const char* date : {"2025-03-03", "2025-03-04", "2025-03-05", "2025-03-06", "2025-03-07", "2025-03-25"})
    publish(12, date, nine_to_six());
  // One rest day lies in the past and one in the future, because "rest" is expected for both while
  // a future workday reads "future".
  for (const char* date : {"2025-03-08", "2025-03-29"}) publish(12, date, attendance::Arrangement{"rest", {}, ""});
  punch(12, "2025-03-03", "08:55");
  punch(12, "2025-03-03", "18:05");
  punch(12, "2025-03-04", "09:20");
  punch(12, "2025-03-04", "18:00");
  // The 6th is a published workday without punches, like the 5th. The approved leave is what turns
  // "absent" into "leave".
  leave(41, 12, "annual", "2025-03-06", "2025-03-06", "approved");
  punch(12, "2025-03-07", "08:58");
  punch(12, "2025-03-07", "18:00");
  overtime(42, 12, "2025-03-07", "18:00", "20:00", "approved");
  // No arrangement is published for the 10th, so this shows that a pending item is flagged on an
  // unassigned day too.
  correction(43, 12, "2025-03-10", "09:00", "in", "pending");

  json m = get_json("/api/attendance/month-matrix?month=2025-03", staff);
  EXPECT_EQ(m.at("month"), "2025-03");
  EXPECT_EQ(m.at("page"), 1);
  EXPECT_EQ(m.at("page_size"), 100);
  // The five people of the fixture, including those with nothing scheduled.
  EXPECT_EQ(m.at("total"), 5);
  ASSERT_EQ(m.at("days").size(), 31u);
  EXPECT_EQ(m.at("days").at(0), json({{"date", "2025-03-01"}, {"day", 1}, {"weekday", "六"}, {"weekend", true},
                                      {"future", false}}));
  EXPECT_EQ(m.at("days").at(2).at("weekday"), "一");
  // Index 20 is March 21st. The day after the clock's date is the first marked as future; the 20th
  // itself, at index 19, is not.
  EXPECT_EQ(m.at("days").at(20).at("future"), true);
  EXPECT_EQ(m.at("days").at(19).at("future"), false);
  std::vector<int> order;
  for (const json& p : m.at("people")) order.push_back(p.at("user_no").get<int>());
  // The names sort by character code: "Amy Chen" comes first, then 員, 外, 獨 and 王, which gives 112,
  // 12, 1200, 14 and 7.
  EXPECT_EQ(order, (std::vector<int>{112, 12, 1200, 14, 7}));  // as the first board lists them
  const json& p12 = m.at("people").at(1);
  EXPECT_EQ(p12.at("name"), "員工甲");
  ASSERT_EQ(p12.at("days").size(), 31u);
  // The 20th and the 30th have nothing published and read "unassigned", the 30th even though it
  // lies ahead. "future" needs a published workday, as on the 25th.
  EXPECT_EQ(codes(p12, {1, 3, 4, 5, 6, 7, 8, 20, 25, 29, 30}),
            "1:unassigned 3:ok 4:late 5:absent 6:leave 7:ot 8:rest 20:unassigned 25:future 29:rest 30:unassigned");
  const json& late = p12.at("days").at(3);
  EXPECT_EQ(late.at("late"), 20);
  EXPECT_EQ(late.at("first"), "09:20");
  EXPECT_EQ(late.at("last"), "18:00");
  EXPECT_EQ(p12.at("days").at(5).at("leave_label"), "特休");
  EXPECT_EQ(p12.at("days").at(9).at("pending"), true);
  // The 20 late minutes come from the 4th, the absence from the 5th, the leave unit from the 6th
  // and the 120 overtime minutes from 18:00 to 20:00 on the 7th. The pending item is correction
  // 43. The 3 ok_days equal the number of days with punches, the late one among them.
  EXPECT_EQ(p12.at("summary"), json({{"ok_days", 3}, {"late_minutes", 20}, {"early_minutes", 0}, {"absent_days", 1},
                                      {"ot_minutes", 120}, {"pending_count", 1}, {"leave_units", 1.0}}));
  // Someone on neither the workbench nor a roster has an unassigned month.
  EXPECT_EQ(codes(m.at("people").at(4), {3, 25}), "3:unassigned 25:unassigned");

  // The board's search and page: one person, and a page beyond the last reads the last.
  m = get_json("/api/attendance/month-matrix?month=2025-03&q=amy", staff);
  // The lower-case "amy" finds "Amy Chen", and the total counts the matches instead of the whole
  // staff.
  ASSERT_EQ(m.at("people").size(), 1u);
  EXPECT_EQ(m.at("people").at(0).at("user_no"), 112);
  EXPECT_EQ(m.at("total"), 1);
  EXPECT_EQ(get_json("/api/attendance/month-matrix?month=2025-03&page=0", staff).at("page"), 1);
  // 2025-13 has the right shape but names no month, so the value is checked as well as the format.
  for (const char* bad : {"2025-13", "", "2025/03"})
    EXPECT_EQ(get_json(std::string("/api/attendance/month-matrix?month=") + bad, staff, "400 Bad Request").at("msg"),
              "月份格式無效，請使用 YYYY-MM")
        << bad;
}

// Two sources feed the same view: user 14 follows a weekly roster, and user 12 has days published
// on the workbench. The first part checks the roster's statuses and counts, the second the
// evaluated rows.
TEST_F(AttendanceViews, TheEmployeesMonthOnTheRosterAndOnTheWorkbench) {
  EXPECT_EQ(get_json("/api/attendance/self/month?month=2025-1", employee, "400 Bad Request").at("msg"),
            "月份格式無效，請使用 YYYY-MM");
  EXPECT_EQ(get_json("/api/attendance/self/month", employee, "400 Bad Request").at("msg"),
            "月份格式無效，請使用 YYYY-MM");
  // The staff account may read the lists but has no linked person, so there is no month to show.
  EXPECT_EQ(get_json("/api/attendance/self/month?month=2025-03", staff, "403 Forbidden").at("msg"),
            "此帳號尚未綁定員工");

  // 14 works the weekly roster: Monday to Friday 09:00–18:00, weekends off.
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace,early_grace) VALUES"
       "(1,'早班',540,1080,0,0)");
  exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'週班')");
  for (int wd = 0; wd < 7; ++wd)
    exec(fmt::format("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1,{},{})", wd,
                     wd == 0 || wd == 6 ? "NULL" : "1"));
  // The roster applies from March 1st, the first day of the month that is read.
  exec("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) SELECT id,1,'2025-03-01' FROM "
       "person_identity WHERE user_no=14");
  punch(14, "2025-03-01", "02:00");  // the work date of February 28th: not in March
  punch(14, "2025-03-03", "09:00");
  punch(14, "2025-03-03", "18:00");
  punch(14, "2025-03-08", "10:00");  // a Saturday
  punch(14, "2025-03-08", "12:00");
  punch(14, "2025-04-01", "03:59");  // the cut-off minute: still March 31st
  punch(14, "2025-04-01", "04:00");
  // The 5th carries an approved and a pending sick leave. The day is expected to show the
  // approval, while the pending request still counts in the summary.
  leave(51, 14, "sick", "2025-03-05", "2025-03-05", "approved");
  leave(52, 14, "sick", "2025-03-05", "2025-03-05", "pending");
  leave(53, 14, "personal", "2025-03-06", "2025-03-06", "pending");
  // Starts in February and ends on March 2nd; overlapping the month is enough for it to count as
  // pending there. The helper adds no leave-day rows for this range, so the count cannot come from
  // them.
  leave(54, 14, "personal", "2025-02-27", "2025-03-02", "pending");
  correction(55, 14, "2025-03-04", "09:00", "in", "pending");
  // Dated in April, hence the 0 under pending_overtime.
  overtime(56, 14, "2025-04-02", "18:00", "19:00", "pending");

  json v = get_json("/api/attendance/self/month?month=2025-03", loner);
  EXPECT_EQ(v.at("from"), "2025-03-01");
  EXPECT_EQ(v.at("to"), "2025-03-31");
  // The five punches are two on the 3rd, two on the 8th and the one at 03:59 that belongs to the
  // 31st, which makes three active days. The pending leaves are 52, 53 and 54; with correction 55
  // the total is 4.
  EXPECT_EQ(v.at("summary"), json({{"raw_punches", 5}, {"active_days", 3}, {"pending_corrections", 1},
                                   {"pending_overtime", 0}, {"pending_leave", 3}, {"pending_total", 4}}));
  const json& days = v.at("days");
  ASSERT_EQ(days.size(), 31u);
  EXPECT_EQ(days.at(0).at("date"), "2025-03-31");
  EXPECT_EQ(days.at(30).at("date"), "2025-03-01");
  // The list runs from the newest day to the oldest, so day d is at index 31 - d: March 3rd is at
  // 28.
  const auto day = [&](int d) -> const json& { return days.at(31 - d); };
  EXPECT_EQ(day(3).at("status"), "有打卡");
  EXPECT_EQ(day(3).at("punch_count"), 2);
  // The span from the first to the last punch, 09:00 to 18:00, with no break taken off.
  EXPECT_EQ(day(3).at("observed_minutes"), 540);
  EXPECT_EQ(day(3).at("first"), "09:00");
  EXPECT_EQ(day(3).at("last"), "18:00");
  EXPECT_EQ(day(3).at("source"), "週表");
  EXPECT_EQ(day(3).at("shift").at("name"), "早班");
  // A past workday without punches. The pending correction for the same day does not change its
  // status.
  EXPECT_EQ(day(4).at("status"), "尚無打卡");
  EXPECT_EQ(day(5).at("status"), "請假已核准");
  EXPECT_EQ(day(6).at("status"), "請假待覆核");
  // The name of the day type is taken from the reply, so this checks only how the status is built:
  // the type followed by the words for "has punches". The 9th, a Sunday without punches, shows the
  // type alone.
  EXPECT_EQ(day(8).at("status"), day(8).at("day_type").get<std::string>() + "有打卡");
  EXPECT_EQ(day(8).at("shift"), nullptr);
  EXPECT_EQ(day(9).at("status"), day(9).at("day_type"));
  // Today still awaits a punch, while the 21st, a workday ahead, reads as not yet due.
  EXPECT_EQ(day(20).at("status"), "待打卡");
  EXPECT_EQ(day(21).at("status"), "未到班");
  EXPECT_EQ(day(31).at("punch_count"), 1);
  EXPECT_EQ(day(31).at("first"), "03:59");
  auto raw = server.get("/api/attendance/self/month?month=2025-03", loner.headers(false));
  EXPECT_NE(raw.body.find(R"({"date":"2025-03-03","day_type":")"), std::string::npos) << raw.body;

  // 12 on the workbench gets the evaluated rows; February has 28 days.
  publish(12, "2025-02-10", nine_to_six());
  punch(12, "2025-02-10", "09:00");
  v = get_json("/api/attendance/self/month?month=2025-02", employee);
  ASSERT_EQ(v.at("days").size(), 28u);
  EXPECT_EQ(v.at("days").at(0).at("date"), "2025-02-28");
  // February is also listed newest first, so the 10th is at index 28 - 10 = 18.
  const json& worked = v.at("days").at(28 - 10);
  EXPECT_EQ(worked.at("engine"), "workbench_v1");
  // The day has a single punch at 09:00, so the evaluation finds the clock-out missing.
  EXPECT_EQ(worked.at("status"), "缺下班卡");
  EXPECT_EQ(v.at("summary").at("raw_punches"), 1);
  EXPECT_EQ(v.at("days").at(0).at("status"), "未排班");

  // A person no longer active has no month (their sign-in ends with it, so the call is made directly).
  exec("UPDATE users SET employment_status='inactive' WHERE user_no=14");
  EXPECT_EQ(attendance::self_month_view(db, 14, "2024-02").error().message, "此員工帳號目前無法使用");
}


TEST_F(AttendanceViews, TheEmployeesRequestsWithWhatTheyWaitFor) {
  EXPECT_EQ(get_json("/api/attendance/self/requests", staff, "403 Forbidden").at("msg"), "此帳號尚未綁定員工");
  // 12 is approved by the manager of 業務部 and by an account that took 12 into its scope.
  Caller co = make_caller(db, "co", "");
  exec(fmt::format("INSERT INTO approval_people(account_id,user_no,mode) VALUES({},12,'include')", co.id));
  // The reply labels this type as 其他 (other), in the list of leaves as well as in the pending
  // items.
  leave(61, 12, "menstrual", "2025-03-03", "2025-03-03", "pending");
  leave(62, 12, "annual", "2025-03-04", "2025-03-04", "pending", 2);
  leave(63, 12, "sick", "2025-03-05", "2025-03-05", "approved");
  overtime(64, 12, "2025-03-06", "18:00", "20:00", "pending");
  correction(65, 12, "2025-03-07", "18:00", "out", "rejected");
  correction(66, 12, "2025-03-08", "09:00", "in", "pending");

  json r = get_json("/api/attendance/self/requests", employee);
  // The manager's account is shown under the name of its linked person, 王經理, and the account
  // without a linked person under its own name, "co".
  EXPECT_EQ(r.at("approvers"), json({"王經理", "co"}));
  // No setting has been saved at this point, so 1 is the default.
  EXPECT_EQ(r.at("levels"), 1);
  const std::string both = "待主管審核（王經理、co）";
  ASSERT_EQ(r.at("leaves").size(), 3u);
  // The approved request carries neither a stage nor a waiting text; comparing the whole object
  // proves both keys absent.
  EXPECT_EQ(r.at("leaves").at(0), json({{"id", 63}, {"start_date", "2025-03-05"}, {"end_date", "2025-03-05"},
                                        {"leave_type", "病假"}, {"reason", "家事"}, {"status", "approved"},
                                        {"review_note", ""}, {"created_at", r.at("leaves").at(0).at("created_at")}}));
  EXPECT_EQ(r.at("leaves").at(1).at("waiting"), "主管已核准，待考勤人員最後審核");
  EXPECT_EQ(r.at("leaves").at(1).at("stage"), 2);
  EXPECT_EQ(r.at("leaves").at(2).at("leave_type"), "其他");
  EXPECT_EQ(r.at("leaves").at(2).at("waiting"), both);
  EXPECT_EQ(r.at("overtime").at(0).at("date"), "2025-03-06");
  EXPECT_EQ(r.at("overtime").at(0).at("waiting"), both);
  // Newest first puts correction 66 at index 0, so index 1 is the rejected 65, which waits for
  // nobody.
  EXPECT_FALSE(r.at("corrections").at(1).contains("waiting"));
  // The pending items are grouped as leaves, overtime and corrections, with the higher id first
  // among the leaves. The approved leave 63 and the rejected correction 65 are left out.
  EXPECT_EQ(r.at("pending"),
            json::parse(R"([
    {"kind":"leave","id":62,"date":"2025-03-04–2025-03-04","detail":"特休","reason":"家事","stage":2,
     "waiting":"主管已核准，待考勤人員最後審核"},
    {"kind":"leave","id":61,"date":"2025-03-03–2025-03-03","detail":"其他","reason":"家事","stage":1,
     "waiting":"待主管審核（王經理、co）"},
    {"kind":"overtime","id":64,"date":"2025-03-06","detail":"18:00–20:00","reason":"趕工\"件","stage":1,
     "waiting":"待主管審核（王經理、co）"},
    {"kind":"correction","id":66,"date":"2025-03-08","detail":"09:00 上班卡","reason":"忘打卡","stage":1,
     "waiting":"待主管審核（王經理、co）"}])"));

  // Two levels; a person nobody approves waits for the staff.
  ASSERT_TRUE(core::set_setting(db, "approval_levels", "2"));
  EXPECT_EQ(get_json("/api/attendance/self/requests", employee).at("levels"), 2);
  overtime(67, 14, "2025-03-06", "18:00", "20:00", "pending");
  r = get_json("/api/attendance/self/requests", loner);
  EXPECT_EQ(r.at("approvers"), json::array());
  EXPECT_EQ(r.at("pending").at(0).at("waiting"), "待考勤人員審核");

  // 60 leave requests: the 50 newest in the list, every pending one in pending.
  for (int i = 0; i < 60; ++i)
    leave(200 + i, 14, "other", "2025-05-01", "2025-05-01", i % 2 ? "pending" : "rejected");
  // Odd values of i are pending, which makes 30 of the 60. The ids run from 200 to 259, and
  // together with overtime 67 there are 31 pending items, so the limit of 50 applies to the list
  // alone.
  r = get_json("/api/attendance/self/requests", loner);
  EXPECT_EQ(r.at("leaves").size(), 50u);
  EXPECT_EQ(r.at("leaves").at(0).at("id"), 259);
  EXPECT_EQ(r.at("pending").size(), 31u);
}

TEST_F(AttendanceViews, BalancesSavedByHandAndRead) {
  // Posts as admin, the account that is allowed to save balances.
  const auto save = [&](const std::string& form) { return post("/api/attendance/leave-balances", form, admin); };
  struct Case {
    std::string form;
    std::string msg;
  } refused[] = {
      {"user_no=12&year=2025&leave_type=annual&entitled_days=366.5&carry_days=0", "額度與結轉需介於 0 至 366 日"},
      {"user_no=12&year=2025&leave_type=annual&carry_days=0", "額度與結轉需介於 0 至 366 日"},
      {"user_no=12&year=2025&leave_type=annual&entitled_days=-1&carry_days=0", "額度與結轉需介於 0 至 366 日"},
      {"user_no=12&year=2025&leave_type=annual&entitled_days=7x&carry_days=0", "額度與結轉需介於 0 至 366 日"},
      {"user_no=12&year=1999&leave_type=annual&entitled_days=7&carry_days=0", "年度需介於 2000 至 2100"},
      {"user_no=12&year=2025&leave_type=holiday&entitled_days=7&carry_days=0", "假別無效"},
      {"user_no=999&year=2025&leave_type=annual&entitled_days=7&carry_days=0", "找不到在職人員"},
  };
  // The cases cover a value just over the limit, a missing one, a negative one, trailing text
  // after a number, a year below the range, an unknown leave type and an unknown person.
  for (const auto& c : refused) {
    auto r = save(c.form);
    EXPECT_EQ(r.status, "400 Bad Request") << c.form;
    EXPECT_EQ(json_of(r).at("msg"), c.msg) << c.form;
  }
  // A refused form leaves nothing behind, neither a balance nor an audit entry.
  EXPECT_EQ(one("SELECT COUNT(*) FROM attendance_leave_balances"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit WHERE action='attendance_leave_balance_save'"), "0");

  // 366 itself is accepted, so the upper limit is inclusive.
  auto r = save("user_no=12&year=2025&leave_type=annual&entitled_days=366&carry_days=0");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"({"ok":true,"msg":"假別額度已儲存；已核准與待覆核申請均列入占用額度。"})");
  // A second save for the same person, year and leave type takes the place of the first, which the
  // next query shows by reading 7.5 and not 366.
  r = save("user_no=12&year=2025&leave_type=annual&entitled_days=7.5&carry_days=2");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(one("SELECT entitled_days||' '||carry_days||' '||updated_by FROM attendance_leave_balances"),
            "7.5 2.0 " + std::to_string(admin.id));
  // Both accepted saves are audited, so the query sorts by id to read the later one. The days are
  // written without padding: 7.5 and 2.
  EXPECT_EQ(one("SELECT target||' '||outcome FROM auth_audit WHERE action='attendance_leave_balance_save' ORDER BY "
                "id DESC"),
            "user=12;year=2025;kind=annual;days=7.5;carry=2 saved");
  // A staff account without the system or people word is turned away by the gate.
  EXPECT_NE(post("/api/attendance/leave-balances", "user_no=12", staff).status, "200 OK");

  // Used and pending days, the sick leave carrying the menstrual days beyond three.
  leave(71, 12, "annual", "2025-03-03", "2025-03-07", "approved");
  leave(72, 12, "annual", "2025-03-10", "2025-03-12", "pending");
  leave(73, 12, "menstrual", "2025-04-01", "2025-04-04", "approved");
  json b = get_json("/api/attendance/self/leave-balances?year=2025", employee);
  EXPECT_EQ(b.at("user_no"), 12);
  EXPECT_EQ(b.at("year"), 2025);
  ASSERT_EQ(b.at("rows").size(), 6u);
  auto text = server.get("/api/attendance/self/leave-balances?year=2025", employee.headers(false)).body;
  // Available is entitlement plus carry-over less used and pending days: 7.5 + 2 - 5 - 3 = 1.5.
  // Pending requests already take up the balance.
  EXPECT_NE(text.find(R"({"kind":"annual","label":"特休","configured":true,"entitled_days":7.50,"carry_days":2.00,)"
                      R"("available_days":1.50,"used_days":5.00,"pending_days":3.00})"),
            std::string::npos)
      << text;
  // Four menstrual days were approved, so one beyond the three counts as used sick leave. With no
  // balance saved, the entitlement, carry-over and available days are null instead of zero.
  EXPECT_NE(text.find(R"({"kind":"sick","label":"病假","configured":false,"entitled_days":null,"carry_days":null,)"
                      R"("available_days":null,"used_days":1.00,"pending_days":0.00})"),
            std::string::npos)
      << text;
  std::vector<std::string> kinds;
  for (const json& row : b.at("rows")) kinds.push_back(row.at("kind"));
  EXPECT_EQ(kinds, (std::vector<std::string>{"annual", "sick", "menstrual", "personal", "official", "other"}));
  // Entitled 7 with 5 used and 3 pending has nothing left, not minus one.
  save("user_no=12&year=2025&leave_type=annual&entitled_days=7&carry_days=0");
  EXPECT_EQ(get_json("/api/attendance/leave-balances?user_no=12&year=2025", admin).at("rows").at(0).at("available_days"), 0.0);
  // A year that is not a number is this year; no user number reads person 0.
  EXPECT_EQ(get_json("/api/attendance/self/leave-balances?year=abc", employee).at("year"), 2025);
  EXPECT_EQ(get_json("/api/attendance/leave-balances?year=2025", admin, "400 Bad Request").at("msg"), "找不到在職人員");
  // Only a linked person passes the gate to their own balances.
  EXPECT_EQ(server.get("/api/attendance/self/leave-balances", staff.headers(false)).status, "403 Forbidden");
}

TEST_F(AttendanceViews, TheAnnualGrantAndTheCompanyReport) {
  // Both inactive people must drop out, leaving 12, 14 and 112 for the grant and the report.
  exec("UPDATE users SET employment_status='inactive' WHERE user_no IN (7,1200)");
  exec("UPDATE users SET employment_start='2020-03-01' WHERE user_no=12");
  // The spaces around the date are trimmed, so 112 counts as hired. The slashes in the next date
  // are not accepted, and 14 is treated as having no hire date.
  exec("UPDATE users SET employment_start=' 2024-08-31 ' WHERE user_no=112");
  exec("UPDATE users SET employment_start='2024/01/01' WHERE user_no=14");
  const auto grant = [&](const std::string& form) {
    auto r = post("/api/attendance/leave-balances/auto-annual", form, admin);
    EXPECT_EQ(r.status, "200 OK") << form << " " << r.body;
    return json_of(r);
  };
  const auto balances = [&] {
    // The inner query sorts the rows before group_concat joins them, so the whole table can be
    // compared as one string.
    return std::vector<std::string>{
        one("SELECT group_concat(user_no||' '||leave_type||' '||entitled_days||' '||carry_days, ', ') FROM (SELECT * "
            "FROM attendance_leave_balances ORDER BY user_no,leave_type)")};
  };

  json g = grant("year=2025&mode=anniversary");
  EXPECT_EQ(g, json({{"ok", true}, {"year", 2025}, {"mode", "anniversary"}, {"updated_annual", 2},
                     {"skipped_existing", 0}, {"skipped_no_hire", 1}, {"updated_other", 0},
                     {"msg", "已依勞基法週年制為 2 位員工寫入 2025 年特休額度（僅供試算；略過已設定 0 位、未填到職日 1 位）"}}));
  // In 2025 user 12 completes five years of service, which gives 15 days, and user 112 completes
  // one year, which gives 7. User 14 gets no row.
  EXPECT_EQ(balances(), std::vector<std::string>{"12 annual 15.0 0.0, 112 annual 7.0 0.0"});
  EXPECT_EQ(one("SELECT target||' '||outcome FROM auth_audit WHERE action='attendance_leave_auto_annual'"),
            "year=2025;mode=anniversary;overwrite=false;sick_personal=false saved");
  // Again without overwrite: everything with a hire date is skipped, and so are sick and personal rows.
  grant("year=2025&include_sick_personal=1");
  // The run before this one added the sick and personal rows, also for 14, since they need no hire
  // date. This second run finds them in place and writes nothing.
  g = grant("year=2025&include_sick_personal=1");
  EXPECT_EQ(g.at("updated_annual"), 0);
  EXPECT_EQ(g.at("skipped_existing"), 2);
  EXPECT_EQ(g.at("updated_other"), 0);
  // Calendar is the mode when the form names none. The annual rows keep the days of the first
  // grant, because existing ones are skipped.
  EXPECT_EQ(g.at("mode"), "calendar");
  EXPECT_EQ(balances(), std::vector<std::string>{"12 annual 15.0 0.0, 12 personal 14.0 0.0, 12 sick 30.0 0.0, "
                                                 "14 personal 14.0 0.0, 14 sick 30.0 0.0, 112 annual 7.0 0.0, "
                                                 "112 personal 14.0 0.0, 112 sick 30.0 0.0"});
  // Overwrite in the calendar mode replaces the days and keeps the carry-over; "true" is not "1".
  exec("UPDATE attendance_leave_balances SET carry_days=2.5 WHERE user_no=112 AND leave_type='annual'");
  EXPECT_EQ(grant("year=2025&overwrite=true").at("updated_annual"), 0);
  // An unknown mode is granted as the calendar mode, as the message shows, while the audit entry
  // keeps the word that was sent.
  g = grant("year=2025&overwrite=1&mode=other");
  EXPECT_EQ(g.at("updated_annual"), 2);
  EXPECT_EQ(g.at("msg"), "已依勞基法曆年制（比例折算）為 2 位員工寫入 2025 年特休額度（僅供試算；略過已設定 0 位、未填到職日 1 位）");
  // User 112 reaches six months on 2025-02-28 and one year on 2025-08-31. The 3 days of the first
  // step fall wholly within 2025, and 123 of 365 days of the 7-day step do: 3 + 7 × 123 / 365 =
  // 5.36. The carry-over of 2.5 survives the overwrite.
  EXPECT_EQ(one("SELECT entitled_days||' '||carry_days FROM attendance_leave_balances WHERE user_no=112 AND "
                "leave_type='annual'"),
            "5.36 2.5");
  EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='attendance_leave_auto_annual' ORDER BY id DESC"),
            "year=2025;mode=other;overwrite=true;sick_personal=false");
  auto r = post("/api/attendance/leave-balances/auto-annual", "year=2101", admin);
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_EQ(json_of(r).at("msg"), "年度需介於 2000 至 2100");

  // The company report: 12 has a monthly pay profile (30,000 a month: 1,000 a day), 112 none.
  exec("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
       "created_by) VALUES(12,'2024-01-01',30000,0,0,0,1),(12,'2026-01-01',60000,0,0,0,1)");
  leave(81, 12, "annual", "2025-03-03", "2025-03-04", "approved");
  json c = get_json("/api/attendance/leave-balances/company?year=2025&mode=anniversary", admin);
  // The report looks at the last day of the requested year, not at the clock's date in March, so
  // the lengths of service below run to December 31st.
  EXPECT_EQ(c.at("as_of"), "2025-12-31");
  EXPECT_EQ(c.at("mode"), "anniversary");
  EXPECT_EQ(c.at("missing_hire_date"), 1);
  EXPECT_EQ(c.at("trial_notice"), "僅供試算（依目前剩餘特休與薪資設定之日薪換算，實際結算應依勞資雙方核定為準）");
  // The active people in order of user number: 12, 14 and 112.
  ASSERT_EQ(c.at("rows").size(), 3u);
  const json& p12 = c.at("rows").at(0);
  EXPECT_EQ(p12.at("tenure"), "5 年 9 個月");
  // The suggestion follows the mode of this request, 15 by anniversary, while the stored
  // entitlement is the 14.84 from the calendar grant.
  EXPECT_EQ(p12.at("suggested_annual"), 15.0);
  EXPECT_EQ(p12.at("hire_date"), "2020-03-01");
  // 30,000 divided by 30 days. The profile of 60,000 starts in 2026, after the report's date, and
  // must not be picked.
  EXPECT_EQ(p12.at("daily_wage_est"), 1000.0);
  // 14.84 granted in the calendar mode, 2 days taken; at 1,000 a day.
  EXPECT_EQ(p12.at("unused_annual_days"), 12.84);
  EXPECT_EQ(p12.at("unused_annual_pay_est"), 12840);
  EXPECT_EQ(p12.at("balances").at("sick"), json({{"configured", true}, {"entitled", 30.0}, {"carry", 0.0},
                                                 {"used", 0.0}, {"pending", 0.0}, {"available", 30.0}}));
  const json& p14 = c.at("rows").at(1);
  EXPECT_EQ(p14.at("tenure"), "未填到職日");
  EXPECT_EQ(p14.at("suggested_annual"), nullptr);
  // Without a saved balance the entitled and available days are null, but the carry-over is 0.
  EXPECT_EQ(p14.at("balances").at("annual"), json({{"configured", false}, {"entitled", nullptr}, {"carry", 0},
                                                  {"used", 0.0}, {"pending", 0.0}, {"available", nullptr}}));
  const json& p112 = c.at("rows").at(2);
  EXPECT_EQ(p112.at("tenure"), "1 年 4 個月");
  EXPECT_EQ(p112.at("suggested_annual"), 7.0);
  EXPECT_EQ(p112.at("daily_wage_est"), nullptr);
  EXPECT_EQ(p112.at("unused_annual_pay_est"), nullptr);
  // The stored 5.36 days plus the carry-over of 2.5, with nothing taken.
  EXPECT_EQ(p112.at("unused_annual_days"), 7.86);
  // 12.84 + 7.86. User 14 has no annual balance and adds nothing, and the pay total comes from 12
  // alone because 112 has no daily wage.
  EXPECT_DOUBLE_EQ(c.at("total_unused_annual_days").get<double>(), 20.7);
  EXPECT_EQ(c.at("total_unused_annual_pay_est"), 12840);
  // Without the pay table (an old database) the estimates are null and the days still add up.
  exec("DROP TABLE payroll_profiles");
  c = get_json("/api/attendance/leave-balances/company?year=2025", admin);
  EXPECT_EQ(c.at("rows").at(0).at("daily_wage_est"), nullptr);
  // With no mode in the request the calendar figure returns: 59 days of the year at 14 and 306 at
  // 15, each over 365, make 2.26 + 12.58 = 14.84.
  EXPECT_EQ(c.at("rows").at(0).at("suggested_annual"), 14.84);
  EXPECT_EQ(c.at("total_unused_annual_pay_est"), 0);

  // The search in any letter case, on names, employee ids and user numbers.
  const auto found = [&](const std::string& q) {
    std::vector<int> out;
    const json report = get_json("/api/attendance/leave-balances/company?year=2025&q=" + q, admin);
    for (const json& row : report.at("rows"))
      out.push_back(row.at("user_no").get<int>());
    return out;
  };
  EXPECT_EQ(found("AMY"), std::vector<int>{112});
  // Matches the employee ids E-12, E-14 and E-112 despite the lower-case letter.
  EXPECT_EQ(found("e-1"), (std::vector<int>{12, 14, 112}));
  // Part of a number is enough, so 112 is found too. 1200 also contains 12 but is inactive.
  EXPECT_EQ(found("12"), (std::vector<int>{12, 112}));
  EXPECT_EQ(found("nobody"), std::vector<int>{});
}

}  // namespace
}  // namespace vorn::app
