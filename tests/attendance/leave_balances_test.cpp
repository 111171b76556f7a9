// The statutory annual-leave figures in both modes, with the calendar-wise month arithmetic they stand on.
#include "attendance/leave_balances.h"

#include <gtest/gtest.h>

#include "attendance/dates.h"

namespace vorn::attendance {
namespace {

web::CivilDate d(const char* text) { return *web::is_valid_ymd(text); }

TEST(AnnualLeave, MonthsAddCalendarWiseWithTheDayClamped) {
  EXPECT_EQ(format_ymd(service_year_start(d("2024-08-31"), 0)), "2025-02-28");
  EXPECT_EQ(format_ymd(service_year_start(d("2023-08-31"), 0)), "2024-02-29");
  EXPECT_EQ(format_ymd(service_year_start(d("2024-02-29"), 1)), "2025-02-28");
  EXPECT_EQ(format_ymd(service_year_start(d("2020-03-01"), 4)), "2024-03-01");
  EXPECT_EQ(format_ymd(add_months(d("9999-10-15"), 6)), "9999-12-31");
}

TEST(AnnualLeave, BothModesOnTheExamples) {
  struct Case {
    const char* hire;
    int year;
    double anniversary;
    double calendar;
  } cases[] = {
      {"2020-03-01", 2024, 14, 14.03},  // 60/366 of 14 plus 306/365 of 14
      {"2024-03-01", 2024, 3, 2.02},    // 122 of the half-year segment's 181 days
      {"2024-01-01", 2024, 3, 3},       // the half-year segment lies wholly in the year
      {"2024-08-31", 2025, 7, 5.36},    // 3 from 2025-02-28, then 7 × 123 / 365
      {"2010-05-15", 2024, 20, 19.67},  // 135/366 of 19 plus 231/365 of 20
      {"2026-01-01", 2025, 0, 0},       // hired after the year
      {"2025-12-31", 2025, 0, 0},       // hired on the year's last day: under six months
      {"2014-12-31", 2024, 16, 15},     // ten years on the last day: 365/366 of 15 plus 1/365 of 16
      {"2000-01-01", 2024, 30, 30},     // 24 years
      {"1950-01-01", 2024, 30, 30},     // beyond 40 years still 30
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(annual_leave_entitlement(d(c.hire), web::CivilDate{c.year, 12, 31}), c.anniversary) << c.hire;
    EXPECT_DOUBLE_EQ(prorated_annual_days(d(c.hire), c.year), c.calendar) << c.hire;
  }
}

TEST(AnnualLeave, TheTableStepsOnTheAnniversary) {
  const web::CivilDate hire = d("2015-06-10");
  struct Case {
    const char* on;
    double days;
  } cases[] = {{"2015-06-09", 0},  {"2015-12-09", 0},  {"2015-12-10", 3},  {"2016-06-10", 7},  {"2017-06-10", 10},
               {"2018-06-10", 14}, {"2020-06-09", 14}, {"2020-06-10", 15}, {"2025-06-09", 15}, {"2025-06-10", 16},
               {"2038-06-10", 29}, {"2039-06-10", 30}, {"2060-06-10", 30}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(annual_leave_entitlement(hire, d(c.on)), c.days) << c.on;
}

}  // namespace
}  // namespace vorn::attendance
