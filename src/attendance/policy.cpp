#include "attendance/policy.h"

#include "core/hhmm.h"
#include "core/parse.h"
#include "core/settings.h"

namespace vorn::attendance {

namespace {

Result<int> int_setting(core::Db& db, const char* key, int fallback) {
  auto v = TRY(core::get_setting(db, key));
  if (!v) return fallback;
  auto n = core::parse_int<int>(*v);
  return n ? *n : fallback;
}

// The stored form: exactly "HH:MM", 00:00 to 23:59.
bool valid_hhmm(std::string_view t) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (t.size() != 5 || t[2] != ':' || !digit(t[0]) || !digit(t[1]) || !digit(t[3]) || !digit(t[4])) return false;
  int h = (t[0] - '0') * 10 + (t[1] - '0');
  int m = (t[3] - '0') * 10 + (t[4] - '0');
  return h <= 23 && m <= 59;
}

}  // namespace

Result<AttendancePolicy> load_attendance_policy(core::Db& db) {
  AttendancePolicy p;
  if (auto cut = TRY(core::get_setting(db, "attendance_day_cutoff")); cut && valid_hhmm(*cut)) p.cutoff = *cut;
  p.leave_day_minutes = TRY(int_setting(db, "attendance_leave_day_minutes", 480));
  p.warning_min_rest_minutes = TRY(int_setting(db, "attendance_warning_min_rest_minutes", 0));
  p.warning_max_consecutive_days = TRY(int_setting(db, "attendance_warning_max_consecutive_days", 0));
  return p;
}

Result<void> save_attendance_policy(core::Db& db, const AttendancePolicy& p) {
  auto cutoff = core::parse_hhmm(p.cutoff);
  if (!cutoff) return fail("換日時間請使用 00:00 至 23:59");
  if (p.leave_day_minutes < 60 || p.leave_day_minutes > 1440) return fail("假別額度換算工時需介於 60 至 1440 分鐘");
  if (p.warning_min_rest_minutes < 0 || p.warning_min_rest_minutes > 1440)
    return fail("班表間隔提醒門檻需介於 0 至 1440 分鐘");
  if (p.warning_max_consecutive_days < 0 || p.warning_max_consecutive_days > 31)
    return fail("連續排班提醒門檻需介於 0 至 31 天");
  // Stored zero-padded, so the cut-off compares with "HH:MM" punch times as text.
  TRY(core::set_setting(db, "attendance_day_cutoff", core::format_hhmm(*cutoff)));
  TRY(core::set_setting(db, "attendance_leave_day_minutes", std::to_string(p.leave_day_minutes)));
  TRY(core::set_setting(db, "attendance_warning_min_rest_minutes", std::to_string(p.warning_min_rest_minutes)));
  TRY(core::set_setting(db, "attendance_warning_max_consecutive_days",
                        std::to_string(p.warning_max_consecutive_days)));
  return {};
}

}  // namespace vorn::attendance
