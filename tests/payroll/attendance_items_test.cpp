// Payroll items suggested from a closed attendance month, on a real database file: one month whose people each
// carry one case (overtime by day kind, pay types, leave of every kind and duration, people left out, an item
// already stored), the remarks that depend on the whole snapshot, the leave-day length, the refusals of a month
// that cannot be read; and the import over real HTTP with the program's routes, its stored rows and audit.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "../auth/auth_server.h"
#include "attendance/period_close.h"
#include "payroll/attendance_items.h"
#include "support/db_fixture.h"
#include "web/reply.h"

namespace vorn::payroll {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;

// One snapshot day row; a null member is left out.
std::string row(std::int64_t user_no, std::int64_t minutes, const char* day_kind, const char* engine,
                const char* day_type) {
  // The name is a marker: the reply test expects 人員1 from the users table, so a name taken from
  // the snapshot would fail there.
  nlohmann::json r = {{"user_no", user_no}, {"overtime_approved_minutes", minutes}, {"name", "不讀"}};
  // A null pointer leaves the member out, but an empty text is stored as one: workbench(1, 90, "")
  // writes an empty day_kind, and the day then has to be told by its day_type.
  if (day_kind) r["day_kind"] = day_kind;
  if (engine) r["engine"] = engine;
  if (day_type) r["day_type"] = day_type;
  return r.dump();
}
// A row with an engine, whose day_type says workday whatever day_kind says. Person 3's rest_day
// row still has to be paid at rest-day rates, so a filled day_kind goes before day_type.
std::string workbench(std::int64_t user_no, std::int64_t minutes, const char* day_kind) {
  return row(user_no, minutes, day_kind, "workbench_v1", "workday");
}

// Closes the month with these rows the way the month close stores them; gives the snapshot text.
std::string close_month(core::Db& db, const std::string& month, const std::vector<std::string>& rows,
                        int version = 1, const char* status = "closed") {
  attendance::PeriodSnapshot s;
  s.month = month;
  s.from = month + "-01";
  // The 28th stands for the end of every month here. Person 19's leave of 30 May is still expected
  // among the suggestions, so leave must not be cut off at this date.
  s.to = month + "-28";
  s.closed_at = "2025-06-02T09:00:00+08:00";
  s.day_cutoff = "04:00";
  s.daily_rows = rows;
  const std::string text = attendance::write_period_snapshot(s);
  auto stmt = db.prepare(
      "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
      "VALUES(?1,?2,?3,?4,?5,1)");
  EXPECT_TRUE(stmt);
  // The digest is taken from the very text that is stored, so the integrity check passes and a
  // test reaches the code behind it. Cases that need a broken digest change the row afterwards.
  EXPECT_TRUE(stmt->bind_all(month, version, status, text, attendance::snapshot_digest(text)));
  EXPECT_TRUE(stmt->run());
  return text;
}

// "user|label|amount|hours|imported" per suggestion.
std::vector<std::string> lines(const AttendanceSuggestions& found) {
  std::vector<std::string> out;
  // The amount is left out of nothing and the hours go through the JSON dump, which keeps the
  // fraction of a whole number: three hours read "3.0", as in the reply.
  for (const auto& s : found.suggestions)
    out.push_back(fmt::format("{}|{}|{}|{}|{}", s.user_no, s.label, s.amount, nlohmann::json(s.hours).dump(),
                              s.already_imported ? "imported" : "new"));
  return out;
}
std::string note_of(const AttendanceSuggestions& found, std::int64_t user_no, std::string_view label) {
  for (const auto& s : found.suggestions)
    if (s.user_no == user_no && s.label == label) return s.note;
  // A missing suggestion gives a text no note can equal, so the comparison fails with a readable
  // value.
  return "<none>";
}

// These labels have to match the suggestions letter for letter: a stored item counts as imported
// by its label, and the import finds its suggestion by user and label.
constexpr const char* kOvertime = "加班費（考勤試算）";
constexpr const char* kSickHalf = "病假半薪扣款（考勤試算）";
constexpr const char* kSickUnpaid = "病假逾 30 日不支薪扣款（考勤試算）";
constexpr const char* kPersonal = "事假不支薪扣款（考勤試算）";

// Each test closes a month with close_month, adds leave and reads the suggestions back. People are
// told apart by number, and the numbers with a special profile are set in SetUp, so a new case
// should take a number whose settings suit it.
class AttendanceItems : public vorn::test::DbTest {
 protected:
  // People 1 to 20, all monthly at 48,000 (an hourly rate of 200) from 2025-01-01 unless a case changes it.
  void SetUp() override {
    DbTest::SetUp();
    std::string users = "INSERT INTO users(user_no,name,employment_status,employment_start) VALUES";
    std::string profiles =
        "INSERT INTO payroll_profiles(user_no,effective_from,base_salary,pay_type,daily_rate,hourly_rate,labor_wage,"
        "health_wage,pension_wage,tax_residency,included,created_by) VALUES";
    // The comma leads each row instead of ending it, so skipping person 8 in the profiles leaves
    // the list valid. Person 1 must stay in both lists, as the one row without a comma.
    for (int u = 1; u <= 20; ++u) {
      users += fmt::format("{}({},'人員{}','active','2020-01-01')", u > 1 ? "," : "", u, u);
      if (u == 8) continue;  // no settings at all
      // Not included in payroll: neither the overtime nor the personal leave of person 9 may be
      // suggested.
      const bool excluded = u == 9;
      // The daily rate of 1,600 over 8 hours gives person 7 the same 200 an hour as 48,000 / 30 /
      // 8 gives the monthly people. Person 10 is hourly with both base and rate at 0 and gets no
      // suggestion.
      const char* type = u == 7 ? "daily" : u == 10 ? "hourly" : "monthly";
      // Person 11's settings begin on 2 May, one day after the month does, and the 90 approved
      // minutes give no suggestion.
      profiles += fmt::format("{}({},'{}',{},'{}',{},0,45800,45800,45800,'resident',{},1)", u > 1 ? "," : "", u,
                              u == 11 ? "2025-05-02" : "2025-01-01", u == 7 || u == 10 ? 0 : 48000, type,
                              u == 7 ? 1600 : 0, excluded ? 0 : 1);
    }
    exec(users + ";" + profiles + ";");
  }
  // An approved (or other) request with its leave days, one unit each.
  void leave(std::int64_t user_no, const char* type, const char* from, const char* to, const char* duration,
             std::vector<std::string> days = {}, const char* start_time = "", const char* end_time = "",
             const char* status = "approved") {
    exec(fmt::format(
        "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by,"
        "duration_kind,start_time,end_time) VALUES({},'{}','{}','{}','r','{}',1,'{}','{}','{}')",
        user_no, from, to, type, status, duration, start_time, end_time));
    // MAX(id) is the request inserted just above, so the days must follow their request before
    // another one is added. With an empty list the request has no day rows, and its length has to
    // come from its dates, duration and times.
    for (const auto& d : days)
      exec(fmt::format("INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units) VALUES("
                       "(SELECT MAX(id) FROM attendance_leave_requests),{},'{}','{}',1)",
                       user_no, type, d));
  }
  // Both ends are included: dates("2025-05", 5, 7) gives three days.
  std::vector<std::string> dates(const char* month, int from, int to) {
    std::vector<std::string> out;
    for (int d = from; d <= to; ++d) out.push_back(fmt::format("{}-{:02}", month, d));
    return out;
  }
};

// All cases share one month, and the list is compared as a whole. That also proves who is absent:
// 8 to 11 and 17 have no line, and 12 has none for overtime.
TEST_F(AttendanceItems, EachPersonOfAClosedMonthGetsTheSuggestionsOfTheirCase) {
  // Rows of the wrong shape stand between good ones: they must be passed over without refusing the
  // month or adding to person 2, whose 180 minutes stay 3.0 hours.
  close_month(db(), "2025-05",
              {workbench(1, 90, ""),               // weekday by its day_type, 1.5 × 4/3 × 200
               workbench(2, 180, "weekday"),       // 4/3 × 2 + 5/3 × 1 of 200
               "{\"user_no\":2,\"overtime_approved_minutes\":\"90\"}",  // minutes as text: no overtime
               "{\"user_no\":\"2\",\"overtime_approved_minutes\":90}",  // user as text: skipped
               "{\"user_no\":-2,\"overtime_approved_minutes\":90}", "5",
               workbench(3, 600, "rest_day"),                            // 18 × 200
               row(4, 60, nullptr, nullptr, "國定假日（勞動節）"),        // a holiday by its words
               workbench(5, 660, "holiday"),                             // 8 + 8/3 + 5/3
               workbench(6, 60, "rest"), workbench(6, 60, "holiday"), workbench(6, 60, "regular_off"),
               workbench(7, 90, "weekday"), workbench(8, 90, "weekday"), workbench(9, 90, "weekday"),
               workbench(10, 90, "weekday"), workbench(11, 90, "weekday"), workbench(12, 0, "weekday")});
  // The stored amount of 1 differs from the computed 400, yet person 1 is marked as imported, so
  // the amount plays no part in the match. Person 2's item has the same label but belongs to April
  // and marks nothing.
  exec("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) VALUES('2025-05',1,'earning','" +
       std::string(kOvertime) + "',1,1),('2025-04',2,'earning','" + kOvertime + "',1,1)");
  // 28 sick days earlier this year and 5 last year, then 3 this month.
  leave(12, "sick", "2025-01-01", "2025-01-28", "full_day", dates("2025-01", 1, 28));
  leave(12, "sick", "2024-12-01", "2024-12-05", "full_day", dates("2024-12", 1, 5));
  // 28 + 3 = 31 days this year: two fall within the 30 at half pay, 16 × 200 × 0.5 = 1,600, and
  // one lies beyond, 8 × 200 = 1,600. If the five days of 2024 counted, all three would be unpaid.
  leave(12, "sick", "2025-05-05", "2025-05-07", "full_day", dates("2025-05", 5, 7));
  // Menstrual leave goes under the half-pay sick label: 8 × 200 × 0.5 = 800. Its note names both
  // kinds of leave.
  leave(13, "menstrual", "2025-05-06", "2025-05-06", "full_day", {"2025-05-06"});
  // Without day rows the clock times decide: 09:00 to 12:30 is 3.5 hours, 3.5 × 200 = 700.
  leave(14, "personal", "2025-05-08", "2025-05-08", "hours", {}, "09:00", "12:30");
  leave(15, "personal", "2025-04-28", "2025-05-02", "full_day");  // no leave days: the month's part, 2 days
  leave(16, "personal", "2025-05-09", "2025-05-09", "half_day");
  // Person 17 must get nothing: the sick leave is still pending, and the approved leave is annual,
  // which has no deduction.
  leave(17, "sick", "2025-05-09", "2025-05-09", "full_day", {"2025-05-09"}, "", "", "pending");
  leave(17, "annual", "2025-05-12", "2025-05-12", "full_day", {"2025-05-12"});
  leave(18, "personal", "2025-05-13", "2025-05-13", "hours", {}, "12:00", "09:00");  // a full leave day
  // A request across the month's end counts only its days inside the month.
  leave(19, "sick", "2025-05-30", "2025-06-02", "full_day", {"2025-05-30", "2025-06-02"});
  leave(9, "personal", "2025-05-09", "2025-05-09", "full_day");

  auto found = compute_attendance_suggestions(db(), "2025-05");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->close_version, 1);
  // In order of person, then overtime, half pay and unpaid. Amounts are rounded to whole dollars:
  // person 2 has 13/3 × 200 = 866.67, so 867. Person 6 has 4/3 × 200 for the rest day plus a full
  // day of 1,600 each for the holiday and the regular day off, 3,466.67 in all, so 3,467.
  EXPECT_EQ(lines(*found), (std::vector<std::string>{
                               std::string("1|") + kOvertime + "|400|1.5|imported",
                               std::string("2|") + kOvertime + "|867|3.0|new",
                               std::string("3|") + kOvertime + "|3600|10.0|new",
                               std::string("4|") + kOvertime + "|1600|1.0|new",
                               std::string("5|") + kOvertime + "|2467|11.0|new",
                               std::string("6|") + kOvertime + "|3467|3.0|new",
                               std::string("7|") + kOvertime + "|400|1.5|new",
                               std::string("12|") + kSickHalf + "|1600|16.0|new",
                               std::string("12|") + kSickUnpaid + "|1600|8.0|new",
                               std::string("13|") + kSickHalf + "|800|8.0|new",
                               std::string("14|") + kPersonal + "|700|3.5|new",
                               std::string("15|") + kPersonal + "|3200|16.0|new",
                               std::string("16|") + kPersonal + "|800|4.0|new",
                               std::string("18|") + kPersonal + "|1600|8.0|new",
                               std::string("19|") + kSickHalf + "|800|8.0|new",
                           }));
  EXPECT_EQ(note_of(*found, 1, kOvertime),
            "考勤月結 v1 核准加班 90 分鐘，依時薪 200.0 元（依平日前2h×4/3、第3h起×5/3）試算；僅供試算");
  // A month with rest-day overtime names the rest-day rates in place of the weekday ones. The 10
  // hours make 2 × 4/3 + 6 × 5/3 + 2 × 8/3 = 18 hourly wages.
  EXPECT_EQ(note_of(*found, 3, kOvertime),
            "考勤月結 v1 核准加班 600 分鐘，依時薪 200.0 元（含休息日 4/3、5/3、8/3）試算；僅供試算");
  EXPECT_EQ(note_of(*found, 4, kOvertime),
            "考勤月結 v1 核准加班 60 分鐘，依時薪 200.0 元（含國假 8h 內加發 1 日薪）試算；僅供試算");
  // One person's days of different kinds end in one note: the minutes are added up, and each kind
  // gives its remark once, with the legal warning last.
  EXPECT_EQ(note_of(*found, 6, kOvertime),
            "考勤月結 v1 核准加班 180 分鐘，依時薪 200.0 元（含休息日 4/3、5/3、8/3、含國假 8h 內加發 1 日薪、"
            "【法規警示：含例假日加班，僅限天災事變突發事件】）試算；僅供試算");
  EXPECT_EQ(note_of(*found, 12, kSickHalf),
            "考勤月結 v1 核准病假 16.00 小時，依時薪 200.0 元半薪（×0.5）試算；僅供試算");
  // The two sick-leave lines split the hours between them: this note covers the 8 hours past the
  // limit at full deduction, the one above the 16 within it.
  EXPECT_EQ(note_of(*found, 12, kSickUnpaid),
            "考勤月結 v1 本年度病假已逾 30 日，超過的 8.00 小時依時薪 200.0 元（×1.0）試算；僅供試算");
  EXPECT_EQ(note_of(*found, 13, kSickHalf),
            "考勤月結 v1 核准病假／生理假 8.00 小時，依時薪 200.0 元半薪（×0.5）試算；僅供試算");
  EXPECT_EQ(note_of(*found, 14, kPersonal),
            "考勤月結 v1 核准事假 3.50 小時，依時薪 200.0 元（×1.0）試算；僅供試算");

  // The reply: members in name order, the fixed disclaimer, the same suggestions.
  auto text = suggest_attendance_items(db(), "2025-05");
  ASSERT_TRUE(text);
  // Only the beginning is compared, up to the opening of the first note, as the notes are checked
  // above. The members must come in exactly this order, since the text is compared and not parsed.
  EXPECT_TRUE(text->starts_with(R"({"close_version":1,"disclaimer":")" + std::string(kAttendanceDisclaimer) +
                                R"(","month":"2025-05","ok":true,"suggestions":[{"already_imported":true,)"
                                R"("amount":400,"hours":1.5,"kind":"earning","label":")" +
                                kOvertime + R"(","name":"人員1","note":")"))
      << *text;
}

TEST_F(AttendanceItems, RemarksOfTheWholeSnapshotAndTheLengthOfALeaveDay) {
  // One rest day of the older roster model (no engine) marks every person's rest days as worded by it.
  close_month(db(), "2025-06", {row(1, 60, nullptr, nullptr, "休息日"), workbench(3, 60, "rest"),
                                workbench(2, 60, "weekday"), row(4, 30, nullptr, "other", "例假")});
  // A leave day of 30 minutes is not taken as it stands: the expected line below has 1.0 hour and
  // 1 × 200 = 200, so the length is raised to 60 minutes. The update needs the setting's row to
  // exist; without it the day would be 8 hours.
  exec("UPDATE app_settings SET value='30' WHERE key='attendance_leave_day_minutes'");
  leave(5, "personal", "2025-06-03", "2025-06-03", "full_day");
  auto found = compute_attendance_suggestions(db(), "2025-06");
  ASSERT_TRUE(found) << found.error().message;
  const std::string legacy = "含休息日 4/3、5/3、8/3、舊式班表不區分例假與休息日，不上班的日子一律以休息日計，請自行核對";
  EXPECT_EQ(note_of(*found, 1, kOvertime), "考勤月結 v1 核准加班 60 分鐘，依時薪 200.0 元（" + legacy + "）試算；僅供試算");
  EXPECT_EQ(note_of(*found, 3, kOvertime), "考勤月結 v1 核准加班 60 分鐘，依時薪 200.0 元（" + legacy + "）試算；僅供試算");
  // Person 2 worked on a weekday only, so the remark about the older roster stays out although the
  // snapshot contains such a row.
  EXPECT_EQ(note_of(*found, 2, kOvertime),
            "考勤月結 v1 核准加班 60 分鐘，依時薪 200.0 元（依平日前2h×4/3、第3h起×5/3）試算；僅供試算");
  // The words of day_type alone mark a regular day off here, as the row has no day_kind. Only the
  // warning is looked for, not the rest of the note.
  EXPECT_NE(note_of(*found, 4, kOvertime).find("【法規警示"), std::string::npos);
  EXPECT_EQ(lines(*found).back(), std::string("5|") + kPersonal + "|200|1.0|new");  // a leave day of one hour

  // Without the setting a leave day is 8 hours; a half day without days 4.
  exec("DELETE FROM app_settings WHERE key='attendance_leave_day_minutes'");
  leave(6, "personal", "2025-06-04", "2025-06-04", "half_day");
  found = compute_attendance_suggestions(db(), "2025-06");
  ASSERT_TRUE(found);
  const auto all = lines(*found);
  // Person 5's leave is the same request as before and now gives 8 × 200 = 1,600, so the length of
  // a day is read at each computation and not kept with the request.
  EXPECT_EQ(all[all.size() - 2], std::string("5|") + kPersonal + "|1600|8.0|new");
  EXPECT_EQ(all.back(), std::string("6|") + kPersonal + "|800|4.0|new");

  // A month closed again uses its new version in every note.
  exec("UPDATE attendance_period_closes SET status='reopened' WHERE month='2025-06'");
  // The first close is set to reopened beforehand, which leaves version 2 as the one closed row of
  // the month.
  close_month(db(), "2025-06", {workbench(2, 60, "weekday")}, 2);
  found = compute_attendance_suggestions(db(), "2025-06");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->close_version, 2);
  // substr counts bytes: four characters of three bytes, a blank and "v2" make 15.
  EXPECT_EQ(note_of(*found, 2, kOvertime).substr(0, 15), "考勤月結 v2");
}

TEST_F(AttendanceItems, AMonthThatCannotBeReadIsRefused) {
  // A reopened close must count as no close at all: this month gets the same message as 2025-02,
  // which has no row.
  close_month(db(), "2025-03", {}, 1, "reopened");
  const std::string april = close_month(db(), "2025-04", {workbench(1, 60, "weekday")});
  struct Case {
    const char* month;
    std::string sql;  // run before the read
    std::string message;
  };
  // The cases run in order on one database, and the last two build on each other. The first of
  // them only changes the digest to capitals, so the digest is compared as exact text. The second
  // turns it back to small letters and changes 60 minutes to 61, so that the changed text alone is
  // the cause of the refusal.
  const Case cases[] = {
      {"2025-13", "", "月份格式必須為 YYYY-MM"},
      {"2025-5", "", "月份格式必須為 YYYY-MM"},
      {"2025-02", "", "請先完成並鎖定同月份考勤月結，再從考勤帶入加班與請假試算"},
      {"2025-03", "", "請先完成並鎖定同月份考勤月結，再從考勤帶入加班與請假試算"},
      {"2025-04", "UPDATE attendance_period_closes SET snapshot_sha256=upper(snapshot_sha256) WHERE month='2025-04'",
       "2025-04 考勤月結快照完整性驗證失敗；已停止帶入"},
      {"2025-04",
       "UPDATE attendance_period_closes SET snapshot_sha256=lower(snapshot_sha256),"
       "snapshot_json=replace(snapshot_json,'\"overtime_approved_minutes\":60','\"overtime_approved_minutes\":61') "
       "WHERE month='2025-04'",
       "2025-04 考勤月結快照完整性驗證失敗；已停止帶入"},
  };
  for (const Case& c : cases) {
    if (!c.sql.empty()) exec(c.sql);
    auto found = suggest_attendance_items(db(), c.month);
    ASSERT_FALSE(found) << c.month;
    EXPECT_EQ(found.error().message, c.message) << c.month << " " << c.sql;
  }
  // Texts that are hashed correctly but are no usable snapshot.
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"schema":2,"daily_rows":{}})", "考勤月結快照缺少 daily_rows"},
           {R"({"schema":2})", "考勤月結快照缺少 daily_rows"},
           {R"([{"daily_rows":[]}])", "考勤月結快照缺少 daily_rows"},
           {R"({"daily_rows":[],"daily_rows":7})", "考勤月結快照缺少 daily_rows"},
           {R"({"daily_rows":[{"user_no":1,)", "考勤月結快照不是有效的 JSON（第 29 個位元組附近）"}}) {
    // The row of the previous round goes first, so each text is the only close of April.
    exec("DELETE FROM attendance_period_closes WHERE month='2025-04'");
    auto stmt = db().prepare(
        "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
        "VALUES('2025-04',1,'closed',?1,?2,1)");
    ASSERT_TRUE(stmt);
    // With a matching digest the integrity check passes, and the refusal has to come from reading
    // the text. Of two members named daily_rows the later one counts, so the 7 hides the empty
    // array.
    ASSERT_TRUE(stmt->bind_all(text, attendance::snapshot_digest(text)));
    ASSERT_TRUE(stmt->run());
    auto found = suggest_attendance_items(db(), "2025-04");
    ASSERT_FALSE(found) << text;
    // The cut-off text is 28 bytes long, and the reported position 29 is the first byte past its
    // end.
    EXPECT_EQ(found.error().message, message) << text;
  }
  (void)april;
}

// The import through the program's routes on loopback.
class AttendanceImport : public ::testing::Test {
 protected:
  void SetUp() override {
    clerk_ = make_caller(db_, "clerk", "payroll");
    // Pay type and leave duration are left to the column defaults. The expected amounts show what
    // they amount to: a monthly 48,000 is 200 an hour, 36,000 is 150, and the leave is one full
    // day.
    ASSERT_TRUE(db_.exec(
        "INSERT INTO users(user_no,name,employment_status,employment_start) VALUES(1,'王小明','active','2020-01-01'),"
        "(2,'李美華','active','2020-01-01');"
        "INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
        "tax_residency,included,created_by) VALUES(1,'2025-01-01',48000,45800,45800,45800,'resident',1,1),"
        "(2,'2025-01-01',36000,45800,45800,45800,'resident',1,1);"
        "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by) "
        "VALUES(2,'2025-05-06','2025-05-06','personal','r','approved',1)"));
    close_month(db_, "2025-05", {workbench(1, 90, "weekday")});
  }
  vorn::test::HttpResponse import(const std::string& items) {
    // The text "\x01" stands for a request without the items parameter, which is answered
    // differently from an empty one. Everything else is percent-encoded, because the JSON goes
    // into a form body.
    return server_.post("/api/payroll/attendance-import",
                        "month=2025-05" + (items == "\x01" ? "" : "&items=" + web::percent_encode(items)),
                        clerk_.headers(true));
  }
  std::string one(const std::string& q) { return vorn::test::db_one(db_, q); }

  // The order of these members matters: db_ is initialised from server_, so server_ has to be
  // declared first, and it is destroyed after db_.
  AuthServer server_;
  core::Db db_ = server_.db();
  Caller clerk_;
};

TEST_F(AttendanceImport, StoresTheRecomputedSuggestionOnceAndSkipsItAfterwards) {
  auto listed = server_.get("/api/payroll/attendance-import?month=2025-05", clerk_.headers(false));
  ASSERT_EQ(listed.status, "200 OK");
  EXPECT_EQ(listed.header("Content-Type").value_or(""), "application/json");
  auto doc = json_of(listed);
  // Person 1's overtime comes first and person 2's personal leave second; the indexes below depend
  // on that.
  ASSERT_EQ(doc["suggestions"].size(), 2u);
  EXPECT_EQ(doc["suggestions"][1]["amount"], 1200);  // 8 hours at 150

  // Refusals leave nothing behind.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"\x01", "請至少勾選一筆項目再寫入"},
      {"", "匯入項目格式不正確"},
      {"{}", "匯入項目格式不正確"},
      {"[]", "請至少勾選一筆項目再寫入"},
      {R"([{"label":"加班費（考勤試算）"}])", "項目缺少 user_no"},
      {R"([{"user_no":1,"label":"加班費（考勤試算）"},{"user_no":-1}])", "項目缺少 user_no"},
      {R"([{"user_no":1,"label":"加班費（考勤試算）"},{"user_no":2,"label":"加班費（考勤試算）"}])",
       "#2「加班費（考勤試算）」已不在目前的考勤試算結果裡，請重新整理後再帶入"},
  };
  // The last two cases put a good item before a bad one. The count of 0 after the loop shows that
  // the good one is not stored either: a request is taken whole or not at all.
  for (const auto& [items, message] : refused) {
    auto r = import(items);
    EXPECT_EQ(r.status, "400 Bad Request") << items;
    EXPECT_EQ(json_of(r).value("msg", ""), message) << items;
    EXPECT_EQ(json_of(r)["ok"], false);
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM payroll_items"), "0");
  // A refused request leaves no audit row, so the later checks see only successful imports.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit WHERE action='payroll_import_attendance'"), "0");

  // An edited amount is not read; the label is trimmed.
  auto first = import(R"([{"user_no":1,"label":" 加班費（考勤試算） ","kind":"earning","amount":99999,"note":"x"}])");
  ASSERT_EQ(first.status, "200 OK") << first.body;
  EXPECT_EQ(first.body, R"({"inserted":1,"msg":"已將 1 筆考勤試算項目帶入 2025-05 薪資變動項目（僅供試算，可於下方調整）",)"
                        R"("ok":true,"skipped":0})");
  // Only user and label choose the suggestion; the amount is the recomputed 400 and not the 99999
  // sent. The payment date falls on the first of the month, and the withholding and insurance
  // columns get these fixed values.
  EXPECT_EQ(one("SELECT month||'|'||user_no||'|'||kind||'|'||label||'|'||amount||'|'||payment_date||'|'||"
                "withholding_method||'|'||nhi_company_salary||'|'||nhi_employee_bonus||'|'||created_by FROM "
                "payroll_items"),
            fmt::format("2025-05|1|earning|加班費（考勤試算）|400|2025-05-01|monthly_table|0|0|{}", clerk_.id));
  // The note is the computed one as well; the "x" of the request is dropped.
  EXPECT_EQ(one("SELECT note FROM payroll_items"),
            "考勤月結 v1 核准加班 90 分鐘，依時薪 200.0 元（依平日前2h×4/3、第3h起×5/3）試算；僅供試算");
  EXPECT_EQ(one("SELECT actor_id||'|'||target||'|'||outcome FROM auth_audit WHERE action='payroll_import_attendance'"),
            fmt::format("{}|month=2025-05;count=1;skipped=0|imported", clerk_.id));
  // The listing now sees the stored row, which is the same mark that makes a second import skip
  // it.
  EXPECT_EQ(json_of(server_.get("/api/payroll/attendance-import?month=2025-05", clerk_.headers(false)))
                ["suggestions"][0]["already_imported"],
            true);

  // Again, with the other suggestion named twice: one inserted, two skipped.
  auto second = import(R"([{"user_no":1,"label":"加班費（考勤試算）"},{"user_no":2,"label":"事假不支薪扣款（考勤試算）"},)"
                       R"({"user_no":2,"label":"事假不支薪扣款（考勤試算）"}])");
  ASSERT_EQ(second.status, "200 OK") << second.body;
  // Person 1 was stored by the first request, and person 2's second mention repeats an item of
  // this very request; both count as skipped. The message names them only when there are any.
  EXPECT_EQ(json_of(second)["msg"],
            "已將 1 筆考勤試算項目帶入 2025-05 薪資變動項目，2 筆先前已帶入過所以略過（僅供試算，可於下方調整）");
  // 400 for the overtime and 1,200 for the leave. The deduction is stored as a positive amount.
  EXPECT_EQ(one("SELECT COUNT(*)||'|'||SUM(amount) FROM payroll_items"), "2|1600");
  // Newest first, as the helper gives one value and the first import has left a row of its own.
  EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='payroll_import_attendance' ORDER BY id DESC"),
            "month=2025-05;count=1;skipped=2");
}

}  // namespace
}  // namespace vorn::payroll
