// Leave labels, the yearly quota with menstrual days beyond three charged to sick leave, and the month-open
// guard, on a real database.
#include "attendance/leave_rules.h"

#include <gtest/gtest.h>

#include "support/db_fixture.h"

namespace vorn::attendance {
namespace {

// Runs the leave rules against a real database seeded through small helpers. Requests and their
// day rows go in first, a balance row sets the entitlement where a quota is wanted, and the rule
// under test then reads those tables. Person 7 and the year 2024 are fixed in the balance and
// quota helpers, so rows for another person or year serve as data that must not count. The quota
// and month helpers turn a result into "ok" or its error message, which lets a test compare the
// exact text.
class LeaveRules : public test::DbTest {
 protected:
  // One request of the person with one leave-day row per (date, units).
  void leave(const char* type, const char* status, std::vector<std::pair<const char*, double>> days,
             std::int64_t user_no = 7) {
    // The request's start and end come from the first and last entries, so days must not be empty
    // and should be in date order.
    exec("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by) "
         "VALUES(" + std::to_string(user_no) + ",'" + days.front().first + "','" + days.back().first + "','" + type +
         "','',  '" + status + "',1)");
    // The highest id is that of the request just inserted, so this must run before another request
    // is added; the day rows below are tied to it.
    const std::string id = one("SELECT MAX(id) FROM attendance_leave_requests");
    for (const auto& [date, units] : days)
      exec("INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units) VALUES(" + id + "," +
           std::to_string(user_no) + ",'" + type + "','" + date + "'," + std::to_string(units) + ")");
  }
  void balance(const char* type, double entitled, double carry = 0) {
    exec("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,updated_by) "
         "VALUES(7,2024,'" + std::string(type) + "'," + std::to_string(entitled) + "," + std::to_string(carry) + ",1)");
  }
  std::string quota(const char* type, double days) {
    auto r = check_leave_quota(db(), 7, 2024, type, days);
    return r ? "ok" : r.error().message;
  }
  std::string open(std::string_view date) {
    auto r = ensure_month_open(db(), date);
    return r ? "ok" : r.error().message;
  }
};

TEST(LeaveTypeLabel, SixTypesAndOther) {
  // The match is exact and case-sensitive: "Sick" and the empty key both fall to the label of
  // other.
  const std::pair<const char*, const char*> cases[] = {{"annual", "特休"},   {"sick", "病假"},   {"personal", "事假"},
                                                       {"menstrual", "生理假"}, {"official", "公假"}, {"other", "其他"},
                                                       {"", "其他"},         {"Sick", "其他"}};
  for (const auto& [key, label] : cases) EXPECT_EQ(leave_type_label(key), label) << key;
}

// Approved days add up to 1 + 0.5 = 1.5 and the pending day on 31 December still belongs to 2024.
// The rejected request, the 2023 day, person 8 and the annual leave must each drop out.
TEST_F(LeaveRules, DaysByStatusCountOnlyTheYearTypePersonAndLiveRequests) {
  leave("sick", "approved", {{"2024-01-01", 1}, {"2024-01-02", 0.5}});
  leave("sick", "pending", {{"2024-12-31", 1}});
  leave("sick", "rejected", {{"2024-03-01", 1}});
  leave("sick", "approved", {{"2023-12-31", 1}});
  leave("sick", "approved", {{"2024-03-02", 1}}, 8);
  leave("annual", "approved", {{"2024-03-03", 1}});
  EXPECT_EQ(leave_days_by_status(db(), 7, 2024, "sick").value(), (LeaveDays{1.5, 1}));
  EXPECT_EQ(leave_days_by_status(db(), 7, 2024, "personal").value(), (LeaveDays{0, 0}));
}

// Five approved days leave 5 - 3 = 2 charged to sick leave, while the menstrual figure itself
// still reports all five.
TEST_F(LeaveRules, MenstrualDaysBeyondThreeCountAsSick) {
  leave("menstrual", "approved", {{"2024-01-05", 1}, {"2024-02-05", 1}, {"2024-03-05", 1}, {"2024-04-05", 1},
                                  {"2024-05-05", 1}});
  EXPECT_EQ(leave_days_used(db(), 7, 2024, "sick").value(), (LeaveDays{2, 0}));
  EXPECT_EQ(leave_days_used(db(), 7, 2024, "menstrual").value(), (LeaveDays{5, 0}));
  EXPECT_EQ(leave_days_used(db(), 7, 2023, "sick").value(), (LeaveDays{0, 0}));
}

// Two approved days take two of the three free places and the first pending day takes the last, so
// only the second pending day is charged, and it is charged as pending.
TEST_F(LeaveRules, ApprovedMenstrualDaysUseUpTheThreeBeforePendingOnes) {
  leave("menstrual", "approved", {{"2024-01-05", 1}, {"2024-02-05", 1}});
  leave("menstrual", "pending", {{"2024-03-05", 1}, {"2024-04-05", 1}});
  EXPECT_EQ(leave_days_used(db(), 7, 2024, "sick").value(), (LeaveDays{0, 1}));
}

TEST_F(LeaveRules, QuotaTable) {
  // No balance row: no quota at all.
  leave("personal", "approved", {{"2024-02-01", 30}});
  EXPECT_EQ(quota("personal", 100), "ok");
  balance("sick", 10);
  leave("sick", "approved", {{"2024-02-02", 8.5}});
  leave("sick", "pending", {{"2024-02-20", 1}});
  // Pending days use up quota as approved ones do: 10 - 8.5 - 1 leaves 0.5, which one more day
  // exceeds.
  EXPECT_EQ(quota("sick", 1), "2024 年病假額度不足：剩餘 0.50 日，本次需要 1.00 日");
  EXPECT_EQ(quota("sick", 0.5), "ok");
  EXPECT_EQ(quota("sick", 0.50009), "ok");  // within the 0.0001-day tolerance
  // The excess of 0.0002 is beyond the tolerance, but the message rounds to two decimals, so both
  // figures read 0.50.
  EXPECT_EQ(quota("sick", 0.5002), "2024 年病假額度不足：剩餘 0.50 日，本次需要 0.50 日");
  EXPECT_EQ(quota("sick", 0), "ok");  // a review: the pending request is already counted
  leave("sick", "pending", {{"2024-03-01", 1}});
  // Usage is now 8.5 + 2 = 10.5 of 10, so even a request for zero days is refused.
  EXPECT_EQ(quota("sick", 0), "2024 年病假額度不足：剩餘 0.00 日，本次需要 0.00 日");  // below zero shows 0.00
}

TEST_F(LeaveRules, AMenstrualRequestBeyondThreeDaysMustFitTheSickQuota) {
  balance("sick", 1);
  leave("sick", "approved", {{"2024-01-10", 1}});  // the sick quota is used up
  leave("menstrual", "approved", {{"2024-01-05", 1}, {"2024-02-05", 1}});
  EXPECT_EQ(quota("menstrual", 1), "ok");  // the third day is free
  leave("menstrual", "approved", {{"2024-02-15", 0.5}});
  // With 2.5 days taken, one more makes 3.5. Only the 0.5 beyond three is charged to sick leave,
  // and that is the amount the message names.
  EXPECT_EQ(quota("menstrual", 1), "2024 年病假額度不足：剩餘 0.00 日，本次需要 0.50 日");
  EXPECT_EQ(quota("menstrual", 0.5), "ok");
  leave("menstrual", "approved", {{"2024-03-05", 0.5}});
  // The three free days are now used up, so the whole day is charged.
  EXPECT_EQ(quota("menstrual", 1), "2024 年病假額度不足：剩餘 0.00 日，本次需要 1.00 日");
}

TEST_F(LeaveRules, TheMonthOpenGuard) {
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) VALUES"
       "('2024-05',1,'closed','{}','x',1),('2024-06',1,'reopened','{}','x',1)");
  // A full date and a bare month are both accepted, since the guard looks at the month part. Only
  // the closed status locks it: a reopened month passes, and so does one with no row.
  EXPECT_EQ(open("2024-05-31"), "2024-05 已完成月結並鎖定；請由系統管理者重開後再更正資料");
  EXPECT_EQ(open("2024-05"), "2024-05 已完成月結並鎖定；請由系統管理者重開後再更正資料");
  EXPECT_EQ(open("2024-06-01"), "ok");
  EXPECT_EQ(open("2024-07-01"), "ok");
  EXPECT_EQ(open("2024-5"), "日期格式無效");
  EXPECT_EQ(open("2024-0\xC3\xA9"), "日期格式無效");  // the cut would split é
  // Without the table a lookup must fail, so the format message that follows shows that the text
  // is checked first. A well-formed date then reports the failed read and is not taken as open.
  exec("DROP TABLE attendance_period_closes");
  EXPECT_EQ(open("2024-5"), "日期格式無效");  // refused without reading the database
  EXPECT_NE(open("2024-05-01"), "ok");
}

}  // namespace
}  // namespace vorn::attendance
