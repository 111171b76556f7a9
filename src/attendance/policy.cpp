/*
 * Moves the attendance settings between their stored text, one typed record and the JSON reply.
 * Reading is lenient, with defaults for most missing or unreadable values, while saving refuses
 * anything out of range. The reply is built from the record alone, so a caller can read it, blank
 * fields and only then serialise it; load_attendance_policy joins the two steps for callers with
 * nothing to change. Nothing here opens a transaction, so a save that must be all or nothing needs
 * the caller's.
 */
#include "attendance/policy.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/hhmm.h"
#include "core/parse.h"
#include "core/settings.h"

namespace vorn::attendance {

namespace {

// A signed 64-bit decimal read from the stored text as it is; the fallback for a missing row or another text.
Result<std::int64_t> int_setting(core::Db& db, const char* key, std::int64_t fallback) {
  auto v = TRY(core::get_setting(db, key));
  if (!v) return fallback;
  auto n = core::parse_int<std::int64_t>(*v);
  return n ? *n : fallback;
}

// A missing row, unreadable text and a value that is not finite all come back as none, so the
// caller sees either a usable number or no coordinate.
Result<std::optional<double>> coordinate_setting(core::Db& db, const char* key) {
  auto v = TRY(core::get_setting(db, key));
  if (!v) return std::optional<double>();
  auto d = read_decimal(*v);
  // read_decimal accepts "inf" and "nan", which JSON cannot express as numbers, so they are
  // dropped here.
  if (!d || !std::isfinite(*d)) return std::optional<double>();
  return d;
}

}  // namespace

std::optional<double> read_decimal(std::string_view text) {
  // from_chars takes a '-' but no '+': one leading '+' is dropped, and a sign after it refused.
  std::string_view digits = text;
  const bool plus = digits.starts_with('+');
  if (plus) digits.remove_prefix(1);
  // "+24.5" reads as 24.5 and "-3" as -3, while "", "+", "++3" and "+-3" are refused.
  if (digits.empty() || digits.front() == '+' || (plus && digits.front() == '-')) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  // The number must end where the text ends, so "12m" and "12 " are refused. A value too large for
  // a double is refused through ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

Result<AttendancePolicySettings> read_attendance_policy(core::Db& db) {
  AttendancePolicySettings s;
  AttendancePolicy& p = s.policy;
  if (auto cut = TRY(core::get_setting(db, "attendance_day_cutoff"))) p.cutoff = *cut;
  auto leave = TRY(core::get_setting(db, "attendance_leave_day_minutes"));
  // The one setting whose missing row fails the whole read; a row with unreadable text still gives
  // 480 below.
  if (!leave) return core::no_rows();
  p.leave_day_minutes = core::parse_int<std::int64_t>(*leave).value_or(480);
  p.warning_min_rest_minutes = TRY(int_setting(db, "attendance_warning_min_rest_minutes", 660));
  p.warning_max_consecutive_days = TRY(int_setting(db, "attendance_warning_max_consecutive_days", 6));
  // A missing row compares unequal to any text. Testing for "1" therefore makes this switch off by
  // default, while the notify switches below, tested against "0", are on by default.
  s.mobile_punch_enabled = TRY(core::get_setting(db, "attendance_mobile_punch_enabled")) == "1";
  s.gps_lat = TRY(coordinate_setting(db, "attendance_gps_lat"));
  s.gps_lng = TRY(coordinate_setting(db, "attendance_gps_lng"));
  s.gps_radius_m = TRY(int_setting(db, "attendance_gps_radius_m", 200));
  s.notify_last_error = TRY(core::get_setting(db, "attendance_notify_last_error")).value_or("");
  s.notify_webhook_url = TRY(core::get_setting(db, "attendance_notify_webhook_url")).value_or("");
  s.notify_on_submit = TRY(core::get_setting(db, "attendance_notify_on_submit")) != "0";
  s.notify_on_review = TRY(core::get_setting(db, "attendance_notify_on_review")) != "0";
  return s;
}

std::string attendance_policy_json(const AttendancePolicySettings& s) {
  // An unset coordinate is written as null, so its member is still present in the reply.
  auto coordinate = [](const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  const nlohmann::json doc = {
      {"cutoff", s.policy.cutoff},
      {"gps_lat", coordinate(s.gps_lat)},
      {"gps_lng", coordinate(s.gps_lng)},
      {"gps_radius_m", s.gps_radius_m},
      {"leave_day_minutes", s.policy.leave_day_minutes},
      {"mobile_punch_enabled", s.mobile_punch_enabled},
      {"notify_last_error", s.notify_last_error},
      {"notify_on_review", s.notify_on_review},
      {"notify_on_submit", s.notify_on_submit},
      {"notify_webhook_url", s.notify_webhook_url},
      {"ok", true},
      {"record_mode", "direction_or_first_last"},
      {"warning_max_consecutive_days", s.policy.warning_max_consecutive_days},
      {"warning_min_rest_minutes", s.policy.warning_min_rest_minutes},
  };
  // The cut-off, URL and last error come back as stored. Bytes that are not valid UTF-8 would make
  // the default dump throw; here they become replacement characters.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> load_attendance_policy(core::Db& db) {
  return attendance_policy_json(TRY(read_attendance_policy(db)));
}

Result<void> save_attendance_policy(core::Db& db, const AttendancePolicy& p) {
  // All four checks come before the first write, so a refused value leaves every setting as it
  // was.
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
