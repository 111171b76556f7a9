/*
 * Adds up a person's pending and approved overtime in minutes, for the work date's month and for
 * the three months ending with it, and picks at most one warning. One query covers the whole
 * window, and each row of the last month counts in both sums.
 */
#include "attendance/overtime_limits.h"

#include <fmt/format.h>

#include "attendance/dates.h"
#include "core/hhmm.h"

namespace vorn::attendance {

Result<OvertimeLimitStatus> check_overtime_limits(core::Db& db, std::uint32_t user_no, std::string_view work_date) {
  const web::CivilDate d = TRY(parse_ymd(work_date));
  const std::string month_start = fmt::format("{:04}-{:02}-01", d.year, d.month);
  // Dates are compared as text, so day 31 serves as the upper bound of shorter months too.
  const std::string month_end = fmt::format("{:04}-{:02}-31", d.year, d.month);
  // January 2024 starts at 2023-11 (1 + 10), February at 2023-12.
  const std::string window_start = d.month >= 3 ? fmt::format("{:04}-{:02}-01", d.year, d.month - 2)
                                                : fmt::format("{:04}-{:02}-01", d.year - 1, d.month + 10);
  auto s = TRY(db.prepare("SELECT work_date,start_time,end_time FROM attendance_overtime_requests WHERE user_no=?1 "
                          "AND status IN ('pending','approved') AND work_date>=?2 AND work_date<=?3"));
  TRY(s.bind_all(user_no, window_start, month_end));
  std::int64_t month = 0, three = 0;
  while (TRY(s.step())) {
    const auto start = core::parse_hhmm(s.text(1));
    const auto end = core::parse_hhmm(s.text(2));
    if (!start || !end) continue;
    // An end not after the start falls on the next day: 22:00 to 01:30 is 90 - 1320 + 1440 = 210
    // minutes. Equal times count as 24 hours.
    const std::int64_t minutes = *start < *end ? *end - *start : *end - *start + 1440;
    three += minutes;
    if (s.text(0) >= month_start) month += minutes;
  }
  OvertimeLimitStatus out{static_cast<double>(month) / 60.0, static_cast<double>(three) / 60.0, {}};
  // The order decides which warning wins when several limits are passed: 54 hours, then 138, then
  // 46.
  if (month > 54 * 60) out.message = "已超過單月 54 小時法定加班上限（勞基法第 32 條）";
  else if (three > 138 * 60) out.message = "已超過連續 3 個月 138 小時法定加班上限（勞基法第 32 條）";
  else if (month > 46 * 60) out.message = "已超過單月 46 小時原則上限（須經工會或勞資會議同意始得放寬至 54 小時）";
  return out;
}

}  // namespace vorn::attendance
