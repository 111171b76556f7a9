// Attendance requests over real HTTP with the program's routes: an employee and the staff file leave, overtime
// and corrections (the database read back after each case), managers and staff decide them through the one- and
// two-level machine, and a loopback receiver catches the submit and review notices.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../auth/auth_server.h"
#include "attendance/webhook.h"
#include "attendance/workbench_records.h"
#include "core/settings.h"
#include "support/http_fixture.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::make_caller;

// The reply tests compare whole response bodies as text, so key order and spacing count. msg is
// pasted in unescaped: a quote or backslash in it would have to be written here the way the server
// escapes it in JSON.
std::string refused(const std::string& msg) { return R"({"ok":false,"msg":")" + msg + "\"}"; }
std::string done(const std::string& msg) { return R"({"ok":true,"msg":")" + msg + "\"}"; }

// Each test gets its own server, database, receiver and four accounts, because googletest builds a
// new fixture object per test. SetUp then adds people, a department, account links and settings.
// Tests drive the routes with post() and read the effects back with one(), count(), last_id() and
// events().
class RequestsHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four people with different standing: 7 will manage the department, 12 and 13 will belong to
    // it, and 14 stays without one, which puts 14 outside the manager's reach in the review test.
    const std::initializer_list<std::pair<int, const char*>> people = {{7, "王經理"}, {12, "員工甲"}, {13, "考勤乙"}, {14, "外部丙"}};
    for (auto [no, name] : people) {
      exec(fmt::format("INSERT INTO users(user_no,name) VALUES({},'{}')", no, name));
      exec(fmt::format("INSERT INTO person_identity(user_no) VALUES({})", no));
    }
    exec("INSERT INTO hr_departments(name,manager_user_no) VALUES('業務部',7)");
    // Department 1 is written as a literal, so this relies on the department inserted just before
    // being the first row of its table. The insert above has to come first.
    exec("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) SELECT id,1,'2024-01-01' "
         "FROM person_identity WHERE user_no IN (12,13)");
    // The plain staff account is left unlinked on purpose of the rules under test: linked_staff is
    // person 13 and can therefore meet the ban on reviewing one's own request, while staff acts
    // for others without being one of the people.
    link_person(employee, 12);
    link_person(manager, 7);
    link_person(linked_staff, 13);
    // The three request kinds are switched on here, and the notice address is pointed at the local
    // receiver. Without the address events() would have nothing to report. EXPECT rather than
    // ASSERT lets the remaining setup run even if one setting fails.
    for (const char* key : {"self_service_leave", "self_service_overtime", "self_service_correction"})
      EXPECT_TRUE(core::set_setting(db, key, "1"));
    EXPECT_TRUE(core::set_setting(db, "attendance_notify_webhook_url", receiver.base() + "/hook"));
  }
  // Notices are delivered in the background, so the test waits for them here. TearDown runs before
  // the fixture's members are destroyed, which keeps the receiver alive until outstanding
  // deliveries are finished.
  void TearDown() override { attendance::wait_for_attendance_notices(); }

  // ASSERT_TRUE leaves only this helper when the statement fails. The test is marked as failed but
  // its following lines still run, so a later mismatch may just be the result of an earlier failed
  // insert.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  std::string one(const std::string& sql) {
    auto v = db.query_text(sql);
    EXPECT_TRUE(v) << sql << ": " << v.error().message;
    return v && *v ? **v : "<none>";
  }
  void link_person(const Caller& c, int user_no) {
    EXPECT_TRUE(db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", c.id, user_no));
  }
  // Expects 200 OK even for refusals, since these request routes report a broken rule through
  // "ok":false in the body. A route that answers 400 or 403 has to be called through server.post
  // directly, as the self-service test does.
  std::string post(const std::string& path, const std::string& form, const Caller& as) {
    auto r = server.post(path, form, as.headers(true));
    EXPECT_EQ(r.status, "200 OK") << path << " " << r.body;
    return r.body;
  }
  // The events the receiver got so far, in order.
  std::vector<std::string> events() {
    // Waiting first makes the list complete for the requests posted so far; reading straight away
    // could miss a notice still on its way.
    attendance::wait_for_attendance_notices();
    std::vector<std::string> out;
    for (const auto& r : receiver.requests()) {
      // Parsing with exceptions off turns an unreadable body into a "?" entry, so a bad notice
      // still counts and keeps its place in the order instead of ending the test with a throw.
      auto doc = nlohmann::json::parse(r.body, nullptr, false);
      out.push_back(doc.is_discarded() ? "?" : doc.value("event", "?") + ":" + doc.value("message", ""));
    }
    return out;
  }
  // A published workbench day of the person.
  void publish(int user_no, const std::string& date, const attendance::Arrangement& a) {
    // The person is looked up by user number, so an unknown number inserts no row and still
    // succeeds. The JSON is set between single quotes unescaped, which means an arrangement with
    // an apostrophe in it would break the statement.
    exec(fmt::format("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) SELECT id,"
                     "'{}','{}','',1 FROM person_identity WHERE user_no={}",
                     date, attendance::write_arrangement_json(a), user_no));
  }
  std::string count(const std::string& table) { return one("SELECT count(*) FROM " + table); }
  // Gives the newest row's id, not the id of the last post: after a refused request it still names
  // an earlier row. On an empty table there is no number to read and std::stoll throws.
  std::int64_t last_id(const std::string& table) { return std::stoll(one("SELECT max(id) FROM " + table)); }

  // Members are built in the order they are declared, and the order matters: db comes from server,
  // and the callers need db. They are destroyed in reverse, so the receiver outlives the server
  // that posts to it. The receiver answers 204 to whatever arrives.
  vorn::test::HttpFixture receiver{[](const std::string&) { return vorn::test::status_only(204); }};
  AuthServer server;
  core::Db db = server.db();
  Caller staff = make_caller(db, "staff", "attendance");
  Caller linked_staff = make_caller(db, "linkedstaff", "attendance");
  Caller employee = make_caller(db, "emp12", "");
  Caller manager = make_caller(db, "boss", "");
};

// A published working day with one segment. Times are minutes after midnight, so 540 is 09:00 and
// 1080 is 18:00; the correction tests derive their allowed punch times from these two ends.
attendance::Arrangement nine_to_six(std::int64_t flex = 0) {
  attendance::Shift s;
  s.name = "日班";
  s.segments = {{540, 1080}};
  s.flex = flex;
  s.color = "blue";
  return attendance::Arrangement{"work", {s}, ""};
}

TEST_F(RequestsHttp, LeaveCreationChecksAndSpreadsItsDays) {
  // The rest day has to be published before the three-day leave further down is filed, because the
  // cost of each leave day is fixed in attendance_leave_days when the request is created.
  publish(12, "2025-03-08", attendance::Arrangement{"rest", {}, ""});
  const std::string base = "user_no=12&leave_type=annual&reason=%E5%AE%B6%E4%BA%8B";  // 家事
  // Several cases sit just past a limit. 2024-01-01 to 2025-01-01 is 367 days counting both ends,
  // one over 366, and 09:00 to 17:01 is 481 minutes, one over the 480 of a leave day. Leaving
  // duration_kind out means a full day, which is why part=am alone is refused, but sending it
  // empty is an error of its own.
  struct Case {
    std::string form;
    std::string reply;  // empty: accepted
  } cases[] = {
      {"user_no=13&start_date=2025-03-03&end_date=2025-03-03&leave_type=annual&reason=ab", refused("只能為本人提交請假申請")},
      {"user_no=x", refused("人員編號無效")},
      {base + "&start_date=2025-03-03&end_date=2025-03-02", refused("結束日期不可早於開始日期")},
      {base + "&start_date=2024-01-01&end_date=2025-01-01", refused("單次請假期間最多 366 天")},
      {base + "&start_date=2025-3-03&end_date=2025-03-03", refused("日期格式請使用 YYYY-MM-DD")},
      {"user_no=12&leave_type=holiday&reason=ab&start_date=2025-03-03&end_date=2025-03-03", refused("請假類別無效")},
      {base + "&start_date=2025-03-03&end_date=2025-03-03&duration_kind=", refused("請選擇整日、半日或時數")},
      {base + "&start_date=2025-03-03&end_date=2025-03-04&duration_kind=half_day&part=am", refused("半日或時數請假只能選擇同一天")},
      {base + "&start_date=2025-03-03&end_date=2025-03-03&part=am", refused("整日請假不需要填寫時段")},
      {"user_no=12&leave_type=annual&reason=a&start_date=2025-03-03&end_date=2025-03-03", refused("請假原因請填 2 至 300 個字")},
      {base + "&start_date=2025-03-03&end_date=2025-03-03&duration_kind=hours&start_time=09:00&end_time=17:01",
       refused("單次時數請假不可超過額度換算工作日")},
      {base + "&start_date=2025-03-03&end_date=2025-03-03&duration_kind=hours&start_time=13:00&end_time=13:00",
       refused("時數請假需在同一天，結束時間要晚於開始時間")},
      {base + "&start_date=2025-03-03&end_date=2025-03-03&duration_kind=half_day&part=noon", refused("請選擇上午或下午")},
  };
  for (const auto& c : cases) EXPECT_EQ(post("/api/attendance/leave/create", c.form, employee), c.reply) << c.form;
  // A refusal must leave nothing behind, neither the request nor any of its day rows.
  EXPECT_EQ(count("attendance_leave_requests"), "0");
  EXPECT_EQ(count("attendance_leave_days"), "0");

  // 9:00 to 17:00 of 480 leave-day minutes is one day; the time is stored zero-padded.
  auto r = post("/api/attendance/leave/create",
                base + "&start_date=2025-03-03&end_date=2025-03-03&duration_kind=hours&start_time=9:0&end_time=17:00",
                employee);
  const std::int64_t id = last_id("attendance_leave_requests");
  EXPECT_EQ(r, fmt::format(R"({{"ok":true,"id":{},"msg":"請假申請已送出，等待管理者覆核"}})", id));
  // The day row holds the slot in minutes after midnight: 9 * 60 = 540 and 17 * 60 = 1020. The
  // difference of 480 divided by 480 gives the 1.0 units.
  EXPECT_EQ(one("SELECT group_concat(work_date||' '||units||' '||slot_start||'-'||slot_end) FROM attendance_leave_days"),
            "2025-03-03 1.0 540-1020");
  EXPECT_EQ(one("SELECT start_time||'-'||end_time||' '||status||' '||stage||' '||requested_by FROM "
                "attendance_leave_requests"),
            "09:00-17:00 pending 1 " + std::to_string(employee.id));
  // The audit entry keeps the start time as it was typed, 9:0, whereas the request row above holds
  // the padded 09:00. Changing where the padding happens would show up here.
  EXPECT_EQ(one("SELECT target||' '||outcome FROM auth_audit WHERE action='attendance_leave_create'"),
            fmt::format("id={};user=12;range=2025-03-03..2025-03-03;duration=hours;part=;time=9:0-17:00 pending", id));

  // An overlapping full day is refused; a full day over a rest day of the workbench costs nothing that day.
  EXPECT_EQ(post("/api/attendance/leave/create", base + "&start_date=2025-03-03&end_date=2025-03-03", employee),
            refused("2025-03-03 已有時段重疊的待覆核或已核准請假"));
  // The reply is not checked here; the next query does it. Had this request been refused, last_id
  // would point at the earlier hourly leave and return a single "1.0".
  post("/api/attendance/leave/create", base + "&start_date=2025-03-07&end_date=2025-03-09", employee);
  // The inner query sorts by date so that the units are joined in day order. The 7th costs 1.0,
  // the published rest day on the 8th costs 0.0, and the 9th, a Sunday with nothing published,
  // still costs 1.0: the arrangement decides, not the weekday.
  EXPECT_EQ(one("SELECT group_concat(units,',') FROM (SELECT units FROM attendance_leave_days WHERE request_id=" +
                std::to_string(last_id("attendance_leave_requests")) + " ORDER BY work_date)"),
            "1.0,0.0,1.0");

  // A leap year is one request of 366 rows; a closed month refuses before the reason is read.
  r = post("/api/attendance/leave/create",
           "user_no=14&leave_type=personal&reason=%E9%95%B7%E5%81%87&start_date=2024-01-01&end_date=2024-12-31", staff);
  EXPECT_NE(r.find(R"("ok":true)"), std::string::npos) << r;
  // Counting both ends, 2024-01-01 to 2024-12-31 is exactly the 366 days allowed. Staff file it
  // for person 14, which an employee could not do for somebody else.
  EXPECT_EQ(one("SELECT count(*) FROM attendance_leave_days WHERE user_no=14"), "366");
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
       "VALUES('2025-05',1,'closed','{}','',1)");
  // Only the last day of this range falls in the closed month, and that is enough to refuse all of
  // it. The form carries no reason, so getting the lock message proves which check comes first.
  EXPECT_EQ(post("/api/attendance/leave/create", "user_no=12&leave_type=annual&start_date=2025-04-30&end_date=2025-05-01",
                 employee),
            refused("2025-05 已完成月結並鎖定；請由系統管理者重開後再更正資料"));
}

// Two halves of the same day do not overlap and add up to 0.5 + 0.5 = 1.0, which just meets the
// monthly limit. A third half would make 1.5 and is refused. None of these requests has been
// approved, so pending ones already use up the allowance.
TEST_F(RequestsHttp, MenstrualLeaveIsCappedAtOneDayAMonth) {
  const std::string half = "user_no=12&leave_type=menstrual&reason=%E4%B8%8D%E9%81%A9&duration_kind=half_day&";
  EXPECT_NE(post("/api/attendance/leave/create", half + "part=am&start_date=2025-03-03&end_date=2025-03-03", employee)
                .find(R"("ok":true)"),
            std::string::npos);
  EXPECT_NE(post("/api/attendance/leave/create", half + "part=pm&start_date=2025-03-03&end_date=2025-03-03", employee)
                .find(R"("ok":true)"),
            std::string::npos);
  EXPECT_EQ(post("/api/attendance/leave/create", half + "part=am&start_date=2025-03-10&end_date=2025-03-10", employee),
            refused("2025-03 生理假每月上限 1 日（超出部分請改請病假）"));
  // Another month has its own day.
  EXPECT_NE(post("/api/attendance/leave/create", half + "part=am&start_date=2025-04-01&end_date=2025-04-01", employee)
                .find(R"("ok":true)"),
            std::string::npos);
}

// The daily and monthly rules differ in force: a second request for the same work day is refused,
// but passing a monthly hour limit only adds a warning to an accepted request. Since nothing is
// approved here, the totals include pending overtime.
TEST_F(RequestsHttp, OvertimeIsStoredAndWarnsOfTheLimits) {
  const std::string reason = "&reason=%E8%B6%95%E5%B7%A5%E4%B8%AD";  // 趕工中
  struct Case {
    std::string form;
    std::string reply;
  } cases[] = {
      {"user_no=13&work_date=2025-03-03&start_time=18:00&end_time=20:00" + reason, refused("只能為本人提交加班申請")},
      {"user_no=12&work_date=2025-03-03&start_time=25:00&end_time=20:00" + reason, refused("加班開始時間格式無效")},
      {"user_no=12&work_date=2025-03-03&start_time=18:00&end_time=x" + reason, refused("加班結束時間格式無效")},
      {"user_no=12&work_date=2025-03-03&start_time=18:00&end_time=18:00" + reason, refused("加班開始與結束時間不可相同")},
      {"user_no=12&work_date=2025-03-03&start_time=18:00&end_time=20:00&reason=ab", refused("加班原因請填 3 至 300 個字")},
  };
  for (const auto& c : cases) EXPECT_EQ(post("/api/attendance/overtime/create", c.form, employee), c.reply) << c.form;
  EXPECT_EQ(count("attendance_overtime_requests"), "0");

  // 960 + 960 + 958 minutes: 47.97 hours, the 46-hour warning.
  ASSERT_NE(post("/api/attendance/overtime/create", "user_no=12&work_date=2025-03-01&start_time=00:00&end_time=16:00" + reason,
                 employee).find(R"("ok":true)"),
            std::string::npos);
  post("/api/attendance/overtime/create", "user_no=12&work_date=2025-03-02&start_time=00:00&end_time=16:00" + reason, employee);
  // 08:00 to 23:58 is 958 minutes, bringing the month to 2878 minutes. Divided by 60 that is
  // 47.966…, shown as 47.97 in the number fields and as 48.0 in the message, which rounds to one
  // decimal.
  auto r = post("/api/attendance/overtime/create", "user_no=12&work_date=2025-03-03&start_time=8:0&end_time=23:58" + reason,
                employee);
  std::int64_t id = last_id("attendance_overtime_requests");
  const std::string w46 = "已超過單月 46 小時原則上限（須經工會或勞資會議同意始得放寬至 54 小時）";
  EXPECT_EQ(r, fmt::format(R"({{"ok":true,"id":{},"month_hours":47.97,"three_month_hours":47.97,"cap_warning":"{}",)"
                           R"("msg":"加班申請已送出，等待管理者覆核（注意：{}，當月累計 48.0 小時／近 3 月 48.0 小時）"}})",
                           id, w46, w46));
  EXPECT_EQ(one("SELECT start_time FROM attendance_overtime_requests WHERE id=" + std::to_string(id)), "08:00");
  // 01:00 to 02:00 does not touch the stored 08:00 to 23:58, yet it is refused: the limit is one
  // open or approved overtime request per person and work day, whatever the hours.
  EXPECT_EQ(post("/api/attendance/overtime/create", "user_no=12&work_date=2025-03-03&start_time=01:00&end_time=02:00" + reason,
                 employee),
            refused("這個出勤日已有待覆核或已核准的加班申請"));

  // Past midnight, beyond 54 hours: 22:00 to 06:00 adds 480 minutes.
  r = post("/api/attendance/overtime/create", "user_no=12&work_date=2025-03-04&start_time=22:00&end_time=06:00" + reason,
           employee);
  id = last_id("attendance_overtime_requests");
  const std::string w54 = "已超過單月 54 小時法定加班上限（勞基法第 32 條）";
  EXPECT_EQ(r, fmt::format(R"({{"ok":true,"id":{},"month_hours":55.97,"three_month_hours":55.97,"cap_warning":"{}",)"
                           R"("msg":"加班申請已送出，等待管理者覆核（注意：{}，當月累計 56.0 小時／近 3 月 56.0 小時）"}})",
                           id, w54, w54));
  EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='attendance_overtime_create' ORDER BY id DESC LIMIT 1"),
            fmt::format("id={};user=12;date=2025-03-04", id));

  // No warning: the plain text and an empty cap_warning.
  r = post("/api/attendance/overtime/create", "user_no=14&work_date=2025-03-04&start_time=18:00&end_time=19:30" + reason,
           staff);
  // Person 14 has a total of their own: 90 minutes are 1.50 hours, untouched by person 12's hours.
  // The trailing zero is part of the expected text because the bodies are compared as strings, not
  // as parsed numbers.
  EXPECT_EQ(r, fmt::format(R"({{"ok":true,"id":{},"month_hours":1.50,"three_month_hours":1.50,"cap_warning":"",)"
                           R"("msg":"加班申請已送出，等待管理者覆核"}})",
                           last_id("attendance_overtime_requests")));
}

// Two regimes are tested. With a published shift, the window around that shift decides which
// punches fit the day; without one, the 03:59 cut-off assigns a punch to a work day.
TEST_F(RequestsHttp, CorrectionsKeepToTheShiftWindowOrTheCutoff) {
  publish(12, "2025-03-05", nine_to_six());
  const std::string reason = "&reason=%E5%BF%98%E8%A8%98%E6%89%93%E5%8D%A1";  // 忘記打卡
  const std::string day = "user_no=12&work_date=2025-03-05&punch_date=2025-03-05&kind=in" + reason;
  // For a shift from 09:00 to 18:00 the window reaches two hours out on both sides: 06:59 is one
  // minute too early, 07:00 below is accepted, and 20:01 is one minute too late.
  EXPECT_EQ(post("/api/attendance/correction/create", day + "&punch_time=06:59", employee),
            refused("補登時間不在該日班次的允許打卡範圍內"));
  EXPECT_EQ(post("/api/attendance/correction/create", day + "&punch_time=20:01", employee),
            refused("補登時間不在該日班次的允許打卡範圍內"));
  const std::string accepted = post("/api/attendance/correction/create", day + "&punch_time=7:00", employee);
  EXPECT_EQ(accepted, fmt::format(R"({{"ok":true,"id":{},"msg":"補登申請已送出，等待管理者覆核"}})",
                                  last_id("attendance_corrections")));
  EXPECT_EQ(one("SELECT punch_time||' '||punch_kind||' '||status||' '||stage FROM attendance_corrections"), "07:00 in pending 1");
  // The first request was typed as 7:00 and this one as 07:00. They count as the same punch, so
  // the comparison is made on the padded time.
  EXPECT_EQ(post("/api/attendance/correction/create", day + "&punch_time=07:00", employee), refused("相同補登申請已存在"));
  // Several of one kind on a workbench day are allowed.
  EXPECT_NE(post("/api/attendance/correction/create", day + "&punch_time=08:00", employee).find(R"("ok":true)"),
            std::string::npos);
  EXPECT_EQ(post("/api/attendance/correction/create",
                 "user_no=12&work_date=2025-03-05&punch_date=2025-03-07&kind=in&punch_time=08:00" + reason, employee),
            refused("補登日期只能是出勤日當天或隔日"));
  // This form names kind twice, "in" from day and then "both". Only the first 12 characters of the
  // reply are compared, which settles that it is refused but not with which message.
  EXPECT_EQ(post("/api/attendance/correction/create", day + "&punch_time=08:00&kind=both", employee).substr(0, 12),
            R"({"ok":false,)");

  // A person without an arrangement: the cut-off 03:59 decides the work day, and one "in" per day.
  const std::string roster = "user_no=14&work_date=2025-03-03&kind=in" + reason;
  // The cut-off minute itself still belongs to the day before. 04:00 on the 4th is the 4th's own
  // punch, 03:59 on the 3rd belongs to the 2nd, and 03:59 on the 4th belongs to the 3rd, so only
  // that last one is accepted for work day 2025-03-03.
  EXPECT_EQ(post("/api/attendance/correction/create", roster + "&punch_date=2025-03-04&punch_time=04:00", staff),
            refused("打卡時間不屬於出勤日 2025-03-03；換日規則為 03:59（含）以前歸前一日"));
  EXPECT_EQ(post("/api/attendance/correction/create", roster + "&punch_date=2025-03-03&punch_time=03:59", staff),
            refused("打卡時間不屬於出勤日 2025-03-03；換日規則為 03:59（含）以前歸前一日"));
  EXPECT_NE(post("/api/attendance/correction/create", roster + "&punch_date=2025-03-04&punch_time=03:59", staff)
                .find(R"("ok":true)"),
            std::string::npos);
  EXPECT_EQ(post("/api/attendance/correction/create", roster + "&punch_date=2025-03-03&punch_time=09:00", staff),
            refused("這個出勤日已有待覆核或已核准的上班卡補登"));
  // The device punch is inserted after the "in" cases and has the direction out, so the request
  // below can only fail on this identical time, not on the one-per-day rule for "in".
  exec("INSERT INTO punches(user_no,date,time,source,direction) VALUES(14,'2025-03-03','18:00','device','out')");
  EXPECT_EQ(post("/api/attendance/correction/create",
                 "user_no=14&work_date=2025-03-03&kind=out&punch_date=2025-03-03&punch_time=18:00" + reason, staff),
            refused("這個時間已有原始打卡，不需要補登"));
  // Three requests got through, two for person 12 and one for person 14, and the audit log must
  // hold the same number of pending entries.
  EXPECT_EQ(count("attendance_corrections"), "3");
  EXPECT_EQ(one("SELECT count(*) FROM auth_audit WHERE action='attendance_correction_create' AND outcome='pending'"), "3");
}

// The approval machine driven through the routes as one table of steps.
TEST_F(RequestsHttp, ReviewsFollowTheOneAndTwoLevelMachine) {
  // Builds a one-day full-day leave for person 12. Different dates keep l1 and l2 from being
  // refused as overlapping.
  auto leave_on = [](const std::string& date) {
    return "user_no=12&leave_type=personal&reason=%E5%AE%B6%E4%BA%8B&start_date=" + date + "&end_date=" + date;
  };
  const std::string ot = "user_no=12&start_time=18:00&end_time=20:00&reason=%E8%B6%95%E5%B7%A5%E4%B8%AD&work_date=";
  post("/api/attendance/leave/create", leave_on("2025-03-10"), employee);
  const auto l1 = std::to_string(last_id("attendance_leave_requests"));
  post("/api/attendance/leave/create", leave_on("2025-03-11"), employee);
  const auto l2 = std::to_string(last_id("attendance_leave_requests"));
  post("/api/attendance/overtime/create", ot + "2025-03-10", employee);
  const auto o1 = std::to_string(last_id("attendance_overtime_requests"));
  post("/api/attendance/overtime/create", ot + "2025-03-11", employee);
  const auto o2 = std::to_string(last_id("attendance_overtime_requests"));
  post("/api/attendance/overtime/create", "user_no=14&start_time=18:00&end_time=20:00&reason=abc&work_date=2025-03-10", staff);
  const auto outsider = std::to_string(last_id("attendance_overtime_requests"));
  post("/api/attendance/overtime/create", "user_no=13&start_time=18:00&end_time=20:00&reason=abc&work_date=2025-03-10",
       linked_staff);
  // Person 13 files this through the linked staff account. It later serves both to refuse that
  // account's own review and to let the other staff account reject it.
  const auto own = std::to_string(last_id("attendance_overtime_requests"));
  // Six submissions give six notices. The number is kept as an offset so that the end of the test
  // can look at the review notices alone.
  const std::size_t submitted = events().size();
  EXPECT_EQ(submitted, 6u);

  const std::string mgr = "/api/attendance/manager/review";
  // The steps depend on their order, each starting from what earlier ones left. l1 shows the main
  // path: with two levels the manager's approval moves it to pending 2. Switching to one level
  // afterwards does not hand it back to the manager; it still waits for staff, who end it at
  // approved 2. A rejection is final at once, so o2 stops at rejected 1 even with two levels.
  struct Step {
    std::string levels;  // approval_levels before the step
    std::string path;
    const Caller* as;
    std::string form;
    std::string reply;
    std::string state;  // the request's status and stage after the step, "" to skip
  } steps[] = {
      {"2", mgr, &manager, "kind=leave&decision=approved&note=ok&id=" + l1, done("已核准，送交考勤人員最後審核"), "pending 2"},
      {"2", mgr, &manager, "kind=leave&decision=approved&id=" + l1, refused("主管已核准，正等待考勤人員最後審核"), "pending 2"},
      {"1", mgr, &manager, "kind=leave&decision=approved&id=" + l1, refused("主管已核准，正等待考勤人員最後審核"), "pending 2"},
      {"1", "/api/attendance/leave/review", &staff, "decision=approved&id=" + l1, done("請假已核准；請假額度與薪資尚未計算"),
       "approved 2"},
      {"1", "/api/attendance/leave/review", &staff, "decision=approved&id=" + l1, refused("申請已處理或不存在，請重新整理"), ""},
      {"1", mgr, &manager, "kind=leave&decision=rejected&note=x&id=" + l2, refused("退回原因至少 2 個字"), "pending 1"},
      {"1", mgr, &manager, "kind=overtime&decision=rejected&note=ab&id=" + o1, refused("退回原因至少 3 個字"), ""},
      {"1", mgr, &manager, "kind=holiday&decision=approved&id=" + o1, refused("申請類型無效"), ""},
      {"1", mgr, &manager, "kind=overtime&decision=ok&id=" + o1, refused("審核結果無效"), ""},
      {"1", mgr, &manager, "kind=overtime&decision=approved&id=abc", refused("申請編號無效"), ""},
      {"1", mgr, &manager, "kind=overtime&decision=approved&id=" + o1, done("已核准"), "approved 1"},
      {"2", mgr, &manager, "kind=overtime&decision=rejected&note=%E4%B8%8D%E9%9C%80%E8%A6%81&id=" + o2, done("已退回"),
       "rejected 1"},
      {"1", mgr, &manager, "kind=overtime&decision=approved&id=" + outsider, refused("這筆申請不在你的負責人員範圍內"), ""},
      {"1", "/api/attendance/leave/review", &staff, "decision=rejected&id=" + l2, refused("退回申請請填寫原因"), ""},
      {"1", "/api/attendance/overtime/review", &staff, "decision=approved&id=abc", refused("加班申請編號無效"), ""},
      {"1", "/api/attendance/correction/review", &staff, "decision=approved&id=99", refused("申請已處理或不存在，請重新整理"), ""},
      {"1", "/api/attendance/overtime/review", &linked_staff, "decision=approved&id=" + own, refused("不可覆核自己的申請"), ""},
      {"1", "/api/attendance/overtime/review", &staff, "decision=rejected&note=%E9%87%8D%E8%A4%87%E7%94%B3%E8%AB%8B&id=" + own,
       done("加班申請已退回"), ""},
  };
  for (const auto& s : steps) {
    // The level is set again before each step because the server reads it when a decision arrives.
    // ASSERT stops the test here, since later replies would make no sense under the wrong level.
    ASSERT_TRUE(core::set_setting(db, "approval_levels", s.levels));
    EXPECT_EQ(post(s.path, s.form, *s.as), s.reply) << s.path << " " << s.form;
    if (s.state.empty()) continue;
    // The manager route serves both kinds and names the kind in the form, while the staff routes
    // carry it in the path, so both places have to be searched.
    const bool is_leave = s.form.find("kind=leave") != std::string::npos || s.path.find("/leave/") != std::string::npos;
    // Takes the text after the last equals sign, so a step that checks a state must put id at the
    // end of its form.
    const std::string id = s.form.substr(s.form.rfind('=') + 1);
    EXPECT_EQ(one(std::string("SELECT status||' '||stage FROM ") +
                  (is_leave ? "attendance_leave_requests" : "attendance_overtime_requests") + " WHERE id=" + id),
              s.state)
        << s.form;
  }
  // Five decisions took effect and five rows exist; refused steps add none. l1 has two rows, stage
  // 1 by the manager with by_staff 0 and stage 2 by staff with 1. An empty note leaves the blank
  // before the separator.
  EXPECT_EQ(one("SELECT group_concat(kind||' '||request_id||' '||stage||' '||decision||' '||by_staff||' '||note,'|') FROM "
                "(SELECT * FROM attendance_request_approvals ORDER BY id)"),
            "leave " + l1 + " 1 approved 0 ok|leave " + l1 + " 2 approved 1 |overtime " + o1 +
                " 1 approved 0 |overtime " + o2 + " 1 rejected 0 不需要|overtime " + own + " 1 rejected 1 重複申請");
  EXPECT_EQ(one("SELECT reviewed_by FROM attendance_leave_requests WHERE id=" + l1), std::to_string(staff.id));
  // For manager decisions the audit target also tells what became of the request: stage=1→2 when
  // it was passed on to staff, stage=final when the manager's word ended it.
  EXPECT_EQ(one("SELECT group_concat(target||' '||outcome,'|') FROM (SELECT * FROM auth_audit WHERE action IN "
                "('attendance_manager_review','attendance_leave_review','attendance_overtime_review') ORDER BY id)"),
            "kind=leave;id=" + l1 + ";reviewer=boss;stage=1→2 approved|id=" + l1 + ";reviewer=staff approved|kind=overtime;id=" +
                o1 + ";reviewer=boss;stage=final approved|kind=overtime;id=" + o2 +
                ";reviewer=boss;stage=final rejected|id=" + own + ";reviewer=staff rejected");
  // Only the staff decisions sent a notice.
  auto all = events();
  ASSERT_EQ(all.size(), submitted + 2);
  EXPECT_EQ(all[submitted], "leave_review:請假申請 #" + l1 + " 已由 staff 核准");
  EXPECT_EQ(all[submitted + 1], "overtime_review:加班申請 #" + own + " 已由 staff 退回");
}

TEST_F(RequestsHttp, DecisionsRecheckTheBalanceTheMonthAndDevicePunches) {
  // 2.5 days are granted and three days are asked for. At creation each 1.0 is compared with the
  // balance alone and passes; on approval the sum of 3.0 is compared and exceeds it. The failed
  // approval leaves the request pending, so it can still be rejected afterwards.
  exec("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,updated_by) VALUES(12,2025,'annual',2.5,0,1)");
  post("/api/attendance/leave/create", "user_no=12&leave_type=annual&reason=ab&start_date=2025-03-10&end_date=2025-03-12",
       employee);
  const auto leave = std::to_string(last_id("attendance_leave_requests"));
  EXPECT_EQ(one("SELECT status FROM attendance_leave_requests WHERE id=" + leave), "pending");  // each day alone fits
  auto r = post("/api/attendance/leave/review", "decision=approved&id=" + leave, staff);
  EXPECT_NE(r.find("年特休額度不足"), std::string::npos) << r;
  EXPECT_EQ(post("/api/attendance/leave/review", "decision=rejected&note=%E9%A1%8D%E5%BA%A6&id=" + leave, staff),
            done("請假申請已退回"));

  publish(12, "2025-03-05", nine_to_six());
  const std::string c = "user_no=12&work_date=2025-03-05&punch_date=2025-03-05&kind=in&reason=abc&punch_time=";
  post("/api/attendance/correction/create", c + "08:00", employee);
  const auto first = std::to_string(last_id("attendance_corrections"));
  post("/api/attendance/correction/create", c + "08:30", employee);
  const auto second = std::to_string(last_id("attendance_corrections"));
  post("/api/attendance/correction/create", c + "08:45", employee);
  const auto third = std::to_string(last_id("attendance_corrections"));
  // Three "in" corrections may be pending for one workbench day, but only one may be approved.
  // Once the 08:00 request is accepted, the 08:30 one is blocked.
  EXPECT_EQ(post("/api/attendance/correction/review", "decision=approved&id=" + first, staff), done("補登已核准，已納入出勤核對"));
  EXPECT_EQ(post("/api/attendance/correction/review", "decision=approved&id=" + second, staff),
            refused("同類型補登已核准，不能重複核准"));
  // The device punch turns up after the 08:45 correction was filed, so only a check at decision
  // time can find it. The "in" at 08:00 is already approved too, and the reply names the device
  // punch, which shows that this check comes first.
  exec("INSERT INTO punches(user_no,date,time,source,direction) VALUES(12,'2025-03-05','08:45','device','in')");
  EXPECT_EQ(post("/api/attendance/correction/review", "decision=approved&id=" + third, staff),
            refused("卡機已收到相同時間的原始打卡，請退回這筆重複補登"));

  // A closed month refuses both decisions until it is reopened.
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
       "VALUES('2025-03',1,'closed','{}','',1)");
  EXPECT_EQ(post("/api/attendance/correction/review", "decision=rejected&note=abc&id=" + third, staff),
            refused("2025-03 已完成月結並鎖定；請由系統管理者重開後再更正資料"));
  exec("UPDATE attendance_period_closes SET status='reopened'");
  EXPECT_EQ(post("/api/attendance/correction/review", "decision=rejected&note=abc&id=" + third, staff),
            done("補登申請已退回"));
  // One row each for the rejected leave, the approved 08:00 correction and the rejected 08:45 one.
  // The refused attempts left no trace, and the 08:30 request is still undecided.
  EXPECT_EQ(one("SELECT count(*) FROM attendance_request_approvals"), "3");
}

// One form can carry switches and approval settings that need different permissions. It is stored
// whole or not at all, whether it fails on permission, on a value or on a database write.
TEST_F(RequestsHttp, TheSelfServiceSaveStoresSwitchesAndTheApprovalFlowTogether) {
  Caller system = make_caller(db, "sys", "system");
  Caller both = make_caller(db, "both", "attendance,people");
  // Joins the related settings into one sorted string, so that comparing two snapshots reveals a
  // change to any of these keys.
  auto state = [&] {
    return one("SELECT group_concat(key||'='||value,';') FROM (SELECT * FROM app_settings WHERE key LIKE "
               "'approval_%' OR key LIKE 'self_service_%' OR key='photos_enabled' ORDER BY key)");
  };
  // Returns the full response instead of using post(), because this route answers refusals with
  // 403 or 400 and post() would count those as failures.
  auto save = [&](const std::string& form, const Caller& as) { return server.post("/api/self-service/save", form, as.headers(true)); };
  const std::string before = state();
  struct Case {
    std::string form;
    const Caller* as;
    std::string status, body;
  } refusals[] = {
      {"approval_levels=2&approval_overdue_days=5", &system, "403 Forbidden",
       refused("員工自助與審核需要考勤權限；這次沒有儲存任何設定")},
      {"photos=1&leave=0", &staff, "403 Forbidden", refused("人員照片的開關需要人員權限；這次沒有儲存任何設定")},
      {"photos=1&approval_levels=1", &system, "403 Forbidden",
       refused("人員照片的開關需要人員權限、員工自助與審核需要考勤權限；這次沒有儲存任何設定")},
      {"approval_levels=3&approval_overdue_days=5&leave=0", &staff, "400 Bad Request", refused("審核層級只能是一層或兩層")},
      {"approval_levels=2&approval_overdue_days=31&leave=0", &staff, "400 Bad Request",
       refused("逾期提醒天數需介於 1～30 天")},
  };
  // Several of these forms also contain leave=0, which would be acceptable by itself. The
  // unchanged snapshot after the loop shows that the good part is not saved alongside a refused
  // one. Only the three permission refusals are audited as denied; the two bad values are not.
  for (const auto& c : refusals) {
    auto r = save(c.form, *c.as);
    EXPECT_EQ(r.status, c.status) << c.form;
    EXPECT_EQ(r.body, c.body) << c.form;
  }
  EXPECT_EQ(state(), before);
  EXPECT_EQ(one("SELECT count(*) FROM auth_audit WHERE action='self_service_save' AND outcome='denied'"), "3");

  auto r = save("approval_levels=2&approval_overdue_days=5&leave=0&overtime=1&photos=1&unknown=1", both);
  EXPECT_EQ(r.body, done("設定已儲存；立即生效"));
  // Approval settings and switches are audited as two separate entries, the approval one first.
  // The field named unknown is ignored: it neither fails the save nor appears in the entry.
  EXPECT_EQ(one("SELECT group_concat(action||' '||target,'|') FROM (SELECT * FROM auth_audit WHERE action IN "
                "('approval_flow_save','self_service_save') AND outcome='ok' ORDER BY id)"),
            "approval_flow_save levels=2;overdue_days=5|self_service_save leave=0,overtime=1,photos=1");
  // An employee without any permission may read the settings. leave was switched on in SetUp and
  // is now false, so the reply reflects the save straight away.
  EXPECT_EQ(server.get("/api/self-service", employee.headers(false)).body,
            R"({"approval_levels":2,"approval_overdue_days":5,"correction":true,"leave":false,"log":true,"ok":true,)"
            R"("overtime":true,"photo_upload":false,"photos":true,"view":true})");
  // The system word suffices for a switch; one approval value alone leaves the flow untouched.
  EXPECT_EQ(save("leave=1&approval_levels=1", staff).body, done("設定已儲存；立即生效"));
  EXPECT_EQ(save("view=0", system).body, done("設定已儲存；立即生效"));

  // A failing switch write takes the approval settings back with it.
  exec("CREATE TRIGGER fail_view BEFORE UPDATE ON app_settings WHEN NEW.key='self_service_view' BEGIN "
       "SELECT RAISE(ABORT,'寫入失敗'); END");
  const std::string saved = state();
  // Without a shared transaction the levels would go from 2 to 1 and the days from 5 to 9 before
  // the switch fails. The snapshot must equal the one taken before, and the trigger's own text is
  // what the caller gets as the message.
  r = save("approval_levels=1&approval_overdue_days=9&view=1", staff);
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_EQ(r.body, refused("寫入失敗"));
  EXPECT_EQ(state(), saved);
}

}  // namespace
}  // namespace vorn::app
