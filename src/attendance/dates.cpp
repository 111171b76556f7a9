#include "attendance/dates.h"

#include "core/text.h"
#include "platform/clock.h"

namespace vorn::attendance {

Result<web::CivilDate> parse_ymd(std::string_view text) {
  auto date = web::is_valid_ymd(text);
  if (!date) return fail(std::string(kDateFormatText));
  return *date;
}

std::string today_ymd() { return core::format_local_date(platform::unix_ms() / 1000); }

}  // namespace vorn::attendance
