/*
 * Turns a "YYYY-MM" text into the first and last day of that month. The parser runs the validator
 * first, so its conversions see digits and a month from 01 to 12 only.
 */
#include "payroll/payroll_month.h"

#include <fmt/format.h>

#include <chrono>

namespace vorn::payroll {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

Result<void> validate_payroll_month(std::string_view month) {
  if (month.size() != 7 || month[4] != '-') return fail(std::string(kMonthFormatText));
  for (std::size_t i = 0; i < 7; ++i)
    if (i != 4 && !is_digit(month[i])) return fail(std::string(kMonthFormatText));
  // Both characters are known digits here, so "13" gives 1 * 10 + 3 = 13 and is refused below.
  const int m = (month[5] - '0') * 10 + (month[6] - '0');
  if (m < 1 || m > 12) return fail(std::string(kMonthFormatText));
  return {};
}

Result<MonthDays> parse_payroll_month(std::string_view month) {
  TRY(validate_payroll_month(month));
  const int year = std::stoi(std::string(month.substr(0, 4)));
  const unsigned m = static_cast<unsigned>(std::stoi(std::string(month.substr(5, 2))));
  // A four-digit year always lies inside the calendar, so the month arithmetic cannot leave it.
  const std::chrono::year_month_day_last last{std::chrono::year(year) / std::chrono::month(m) / std::chrono::last};
  // Padding keeps the texts comparable as dates: "2024-02" gives "2024-02-01" and "2024-02-29".
  return MonthDays{fmt::format("{:04}-{:02}-01", year, m),
                   fmt::format("{:04}-{:02}-{:02}", year, m, static_cast<unsigned>(last.day()))};
}

}  // namespace vorn::payroll
