#pragma once
// The payroll month: every payroll operation names its month as "YYYY-MM" and binds the month's first and last
// day, both "YYYY-MM-DD", in its queries. Payroll compares dates as texts, so the fixed zero-padded form matters.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::payroll {

inline constexpr std::string_view kMonthFormatText = "月份格式必須為 YYYY-MM";

// Exactly 7 bytes: four ASCII digits, "-", two ASCII digits from 01 to 12 (any year, 0000 included).
Result<void> validate_payroll_month(std::string_view month);

struct MonthDays {
  std::string first;  // "YYYY-MM-01"
  std::string last;   // the month's last day
};
// The month's first and last day; the texts of validate_payroll_month unchanged.
Result<MonthDays> parse_payroll_month(std::string_view month);

}  // namespace vorn::payroll
