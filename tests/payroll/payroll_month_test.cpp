// The payroll month text and the two days it binds.
#include "payroll/payroll_month.h"

#include <gtest/gtest.h>

namespace vorn::payroll {
namespace {

// Checks that both month functions refuse malformed texts with one shared message, and that
// parsing gives the month's bounds as dates.
TEST(PayrollMonth, RefusesEveryTextButYyyyMm) {
  for (const char* bad :
       {"2025-13", "2025-5", "2025/05", "2025-00", "", "2025-05-01", "２０２５-05", " 2025-05", "20a5-05"}) {
    EXPECT_EQ(validate_payroll_month(bad).error().message, "月份格式必須為 YYYY-MM") << bad;
    EXPECT_EQ(parse_payroll_month(bad).error().message, "月份格式必須為 YYYY-MM") << bad;
  }
  // The year has no lower limit: 0000 passes, while months 00 and 13 are refused.
  EXPECT_TRUE(validate_payroll_month("0000-01"));
}

TEST(PayrollMonth, GivesTheFirstAndLastDay) {
  struct Case {
    const char* month;
    const char* first;
    const char* last;
  };
  // February has 29 days in 2024, a leap year, and 28 in 2025; December must end within its own
  // year.
  for (const Case& c : {Case{"2024-02", "2024-02-01", "2024-02-29"}, Case{"2025-02", "2025-02-01", "2025-02-28"},
                        Case{"2025-12", "2025-12-01", "2025-12-31"}, Case{"2025-04", "2025-04-01", "2025-04-30"},
                        Case{"0000-01", "0000-01-01", "0000-01-31"}}) {
    auto days = parse_payroll_month(c.month);
    ASSERT_TRUE(days) << c.month;
    EXPECT_EQ(days->first, c.first);
    EXPECT_EQ(days->last, c.last);
  }
}

}  // namespace
}  // namespace vorn::payroll
