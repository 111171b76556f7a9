#pragma once
// The statutory overtime limits: 54 hours in a calendar month, 138 hours in three consecutive months, and the
// 46-hour monthly ceiling that holds unless the union or a labour-management meeting raised it to 54. The check
// only measures and warns; it never refuses a request.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::attendance {

struct OvertimeLimitStatus {
  double month_hours = 0;
  double three_month_hours = 0;
  std::string message;  // the one warning that applies, or empty
};

// The person's pending and approved overtime of the work date's month and of that month with the two before it.
// Minutes are compared as integers (more than 3,240 / 8,280 / 2,760), so exactly 54:00 warns of 46 hours only.
Result<OvertimeLimitStatus> check_overtime_limits(core::Db& db, std::uint32_t user_no, std::string_view work_date);

}  // namespace vorn::attendance
