#pragma once
// The attendance policy settings: the work-day cut-off (a punch at or before it belongs to the day before),
// the minutes of one leave day, and the two roster warning thresholds. Stored in app_settings as
// attendance_day_cutoff, attendance_leave_day_minutes, attendance_warning_min_rest_minutes and
// attendance_warning_max_consecutive_days.
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::attendance {

struct AttendancePolicy {
  std::string cutoff = "03:59";
  int leave_day_minutes = 480;
  int warning_min_rest_minutes = 0;
  int warning_max_consecutive_days = 0;
};

// The stored policy with defaults for absent or unreadable values; a database error otherwise.
Result<AttendancePolicy> load_attendance_policy(core::Db& db);
// Checks and stores all four values on the caller's connection (its transaction): a cut-off that parse_hhmm
// reads ("換日時間請使用 00:00 至 23:59"), stored zero-padded ("7:5" as "07:05"), a leave day of 60 to 1440
// minutes, a rest warning of 0 to 1440 minutes and a consecutive-days warning of 0 to 31.
Result<void> save_attendance_policy(core::Db& db, const AttendancePolicy& policy);

}  // namespace vorn::attendance
