#pragma once
// The date texts of attendance: "YYYY-MM-DD", zero-padded, so that text order is date order (SQL compares date
// columns as text), and today's local date.
#include <string>
#include <string_view>

#include "platform/result.h"
#include "web/form.h"

namespace vorn::attendance {

inline constexpr std::string_view kDateFormatText = "日期格式請使用 YYYY-MM-DD";

// A real calendar date written exactly YYYY-MM-DD: one-digit parts, blanks around it or anything after the day
// are refused, all with "日期格式請使用 YYYY-MM-DD".
Result<web::CivilDate> parse_ymd(std::string_view text);

// Today's local date (the process clock) as "YYYY-MM-DD".
std::string today_ymd();

}  // namespace vorn::attendance
