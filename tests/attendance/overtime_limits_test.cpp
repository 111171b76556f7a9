// The overtime limits over a real database: the minutes counted, the window of three months, and which warning
// applies at the edges (integer minutes, strictly greater).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "attendance/overtime_limits.h"
#include "support/db_fixture.h"

namespace vorn::attendance {
namespace {

class OvertimeLimits : public vorn::test::DbTest {
 protected:
  void add(const std::string& date, const std::string& start, const std::string& end,
           const std::string& status = "pending", int user_no = 5) {
    exec(fmt::format("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,"
                     "requested_by,status) VALUES({},'{}','{}','{}','abc',1,'{}')",
                     user_no, date, start, end, status));
  }
  // Requests of `minutes` in total on consecutive March days, of at most 23:59 each.
  void add_minutes(std::int64_t minutes, int first_day = 1, const std::string& month = "2025-03") {
    for (int day = first_day; minutes > 0; ++day) {
      const std::int64_t m = std::min<std::int64_t>(minutes, 1439);
      add(fmt::format("{}-{:02}", month, day), "00:00", fmt::format("{:02}:{:02}", m / 60, m % 60));
      minutes -= m;
    }
  }
  OvertimeLimitStatus check(const std::string& date = "2025-03-20") {
    auto r = check_overtime_limits(*db_, 5, date);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : OvertimeLimitStatus{};
  }
};

const std::string k54 = "已超過單月 54 小時法定加班上限（勞基法第 32 條）";
const std::string k138 = "已超過連續 3 個月 138 小時法定加班上限（勞基法第 32 條）";
const std::string k46 = "已超過單月 46 小時原則上限（須經工會或勞資會議同意始得放寬至 54 小時）";

TEST_F(OvertimeLimits, TheWarningAtTheEdges) {
  struct Case {
    std::int64_t march, earlier;  // minutes in March and in January
    std::string message;
  } cases[] = {
      {46 * 60, 0, ""},     {46 * 60 + 1, 0, k46}, {54 * 60, 0, k46},          {54 * 60 + 1, 0, k54},
      {54 * 60 + 1, 138 * 60, k54},                 {40 * 60, 98 * 60, ""},     {40 * 60, 98 * 60 + 1, k138},
      {47 * 60, 92 * 60, k138},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM attendance_overtime_requests");
    add_minutes(c.march);
    add_minutes(c.earlier, 1, "2025-01");
    const auto s = check();
    EXPECT_EQ(s.message, c.message) << c.march << " " << c.earlier;
    EXPECT_DOUBLE_EQ(s.month_hours, static_cast<double>(c.march) / 60.0);
    EXPECT_DOUBLE_EQ(s.three_month_hours, static_cast<double>(c.march + c.earlier) / 60.0);
  }
}

TEST_F(OvertimeLimits, WhatCountsAndTheWindow) {
  add("2024-02-10", "22:00", "02:00");               // past midnight: 240
  add("2024-02-11", "09:00", "09:00");               // equal: 1,440
  add("2024-02-12", "9:0", "10:00");                 // loose form: 60
  add("2024-02-13", "xx", "10:00");                  // unreadable: nothing
  add("2024-02-14", "08:00", "12:00", "rejected");   // rejected: nothing
  add("2024-02-15", "08:00", "12:00", "pending", 6);  // another person
  add("2023-12-01", "08:00", "09:00", "approved");   // the window's first day
  add("2023-11-30", "08:00", "09:00");               // before the window
  add("2024-02-31", "08:00", "09:00");               // the text bound "-31" counts it
  const auto s = check("2024-02-10");
  EXPECT_DOUBLE_EQ(s.month_hours, (240 + 1440 + 60 + 60) / 60.0);
  EXPECT_DOUBLE_EQ(s.three_month_hours, (240 + 1440 + 60 + 60 + 60) / 60.0);
  EXPECT_EQ(s.message, "");
  EXPECT_EQ(check_overtime_limits(*db_, 5, "2024-2-10").error().message, "日期格式請使用 YYYY-MM-DD");
}

}  // namespace
}  // namespace vorn::attendance
