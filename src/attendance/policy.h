#pragma once
// The attendance policy: the site-wide attendance settings of app_settings in one record and one reply. The
// work-day cut-off (a punch at or before it belongs to the day before), the minutes of one leave day and the two
// roster warning thresholds are written here; the mobile punch location and the webhook settings are read here
// and written by their own saves (mobile_punch.h, webhook.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::attendance {

// The four values save_attendance_policy writes.
struct AttendancePolicy {
  std::string cutoff = "03:59";
  std::int64_t leave_day_minutes = 480;
  std::int64_t warning_min_rest_minutes = 660;
  std::int64_t warning_max_consecutive_days = 6;
};

// Everything the policy reply shows.
struct AttendancePolicySettings {
  AttendancePolicy policy;
  bool mobile_punch_enabled = false;
  std::optional<double> gps_lat;
  std::optional<double> gps_lng;
  std::int64_t gps_radius_m = 200;
  std::string notify_last_error;
  std::string notify_webhook_url;
  bool notify_on_submit = true;
  bool notify_on_review = true;
};

// The stored settings. A missing row gives its default, but for attendance_leave_day_minutes, which the schema
// seeds: without it the read fails. A stored value that does not read gives the default too, except the cut-off,
// the URL and the last error, which come back as stored. Numbers are not range-checked on reading.
Result<AttendancePolicySettings> read_attendance_policy(core::Db& db);
// The reply object, compact, members in ascending name order, with ok true and record_mode
// "direction_or_first_last".
std::string attendance_policy_json(const AttendancePolicySettings& settings);
// attendance_policy_json of read_attendance_policy.
Result<std::string> load_attendance_policy(core::Db& db);

// Checks and stores the four values on the caller's connection (its transaction; nothing is committed here),
// the first failure returned and nothing written: a cut-off that parse_hhmm reads ("換日時間請使用 00:00 至
// 23:59"), stored zero-padded ("7:5" as "07:05"), a leave day of 60 to 1440 minutes, a rest warning of 0 to 1440
// minutes and a consecutive-days warning of 0 to 31.
Result<void> save_attendance_policy(core::Db& db, const AttendancePolicy& policy);

// The stored text of a decimal number read as the settings and forms read coordinates: the whole text, an
// optional sign, "inf" and "nan" included; none when it does not read.
std::optional<double> read_decimal(std::string_view text);

}  // namespace vorn::attendance
