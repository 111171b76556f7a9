/*
 * Stores the rules for punching by phone and applies them to each punch. The settings are written
 * as text and read back by company_location for every punch, so a change takes effect with the
 * next one. A punch passes the switch, the person and the position in turn before its single
 * insert, so a refusal writes nothing; the reply and the audit text are then built from the same
 * values. Distances and accuracies are shown in whole metres but compared unrounded.
 */
#include "attendance/mobile_punch.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <numbers>

#include <nlohmann/json.hpp>

#include "attendance/policy.h"
#include "core/parse.h"
#include "core/settings.h"
#include "platform/clock.h"

namespace vorn::attendance {

namespace {

// Converts degrees to the radians that the standard trigonometric functions take.
constexpr double kDegree = std::numbers::pi / 180.0;

bool valid_lat(double v) { return std::isfinite(v) && v >= -90.0 && v <= 90.0; }
bool valid_lng(double v) { return std::isfinite(v) && v >= -180.0 && v <= 180.0; }

// The sixth decimal of a degree of latitude is about 0.11 m, far finer than the whole-metre radius
// needs.
std::string six_decimals(double v) { return fmt::format("{:.6f}", v); }

// Rounded to whole metres, halves away from zero, saturating; 0 for a value that is not a number.
std::int64_t whole_metres(double d) {
  // llround has no defined result for NaN or a value outside the 64-bit range, so those are caught
  // first. The bound is 2^63, one more than the largest int64, hence >= and not >.
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return std::llround(d);
}

// The accuracy as whole metres for texts; none when not sent or not finite.
std::optional<std::int64_t> accuracy_metres(std::optional<double> accuracy) {
  if (!accuracy || !std::isfinite(*accuracy)) return std::nullopt;
  return whole_metres(*accuracy);
}

struct Location {
  std::optional<double> lat, lng;
  // Stands when the radius setting is missing or does not parse; a stored 0 replaces it and means
  // no limit.
  std::int64_t radius_m = 200;
  bool configured() const { return lat && lng; }
};

Result<Location> company_location(core::Db& db) {
  Location loc;
  // Pairs each key with the member it fills. A missing, unreadable or infinite value leaves that
  // member empty, and configured() then answers false for the whole location.
  for (auto [key, out] : {std::pair{"attendance_gps_lat", &loc.lat}, std::pair{"attendance_gps_lng", &loc.lng}}) {
    if (auto v = TRY(core::get_setting(db, key))) {
      if (auto d = read_decimal(*v); d && std::isfinite(*d)) *out = *d;
    }
  }
  if (auto v = TRY(core::get_setting(db, "attendance_gps_radius_m"))) {
    if (auto n = core::parse_int<std::int64_t>(*v)) loc.radius_m = *n;
  }
  return loc;
}

}  // namespace

double haversine_metres(double lat1, double lng1, double lat2, double lng2) {
  const double s_lat = std::sin((lat2 - lat1) * kDegree / 2);
  const double s_lng = std::sin((lng2 - lng1) * kDegree / 2);
  const double a = s_lat * s_lat + std::cos(lat1 * kDegree) * std::cos(lat2 * kDegree) * s_lng * s_lng;
  // The factor is the sphere's diameter, so the formula's doubling of the angle is already in it.
  // One degree of latitude along a meridian gives an angle of 0.0087266, times 12,742,000 about
  // 111,195 m.
  return std::atan2(std::sqrt(a), std::sqrt(1 - a)) * 12'742'000.0;
}

Result<void> save_mobile_punch_settings(core::Db& db, bool enabled, std::optional<double> lat,
                                        std::optional<double> lng, std::int64_t radius_m) {
  if (radius_m < 0 || radius_m > 50'000) return fail("GPS 允許半徑需介於 0 至 50,000 公尺");
  // One coordinate alone is treated like none: it is neither checked nor stored, so the saved pair
  // cannot mix an old and a new value. Every refusal comes before the first set_setting.
  if (lat && lng) {
    if (!valid_lat(*lat)) return fail("緯度需介於 -90 至 90");
    if (!valid_lng(*lng)) return fail("經度需介於 -180 至 180");
    TRY(core::set_setting(db, "attendance_gps_lat", six_decimals(*lat)));
    TRY(core::set_setting(db, "attendance_gps_lng", six_decimals(*lng)));
  } else if (enabled && radius_m > 0) {
    return fail("啟用 GPS 範圍限制時，請設定公司緯度與經度");
  }
  // mobile_punch compares with exactly "1", so a setting that was never stored counts as off.
  TRY(core::set_setting(db, "attendance_mobile_punch_enabled", enabled ? "1" : "0"));
  TRY(core::set_setting(db, "attendance_gps_radius_m", std::to_string(radius_m)));
  return {};
}

Result<MobilePunch> mobile_punch(core::Db& db, std::uint32_t user_no, std::string_view kind,
                                 std::optional<double> lat, std::optional<double> lng,
                                 std::optional<double> accuracy) {
  if (kind != "in" && kind != "out") return fail("打卡類型需為上班(in)或下班(out)");
  if (TRY(core::get_setting(db, "attendance_mobile_punch_enabled")) != "1") return fail("管理者尚未開啟手機網頁打卡功能");
  if (!TRY(db.query_int("SELECT 1 FROM users WHERE user_no=?1 AND employment_status='active'", user_no)))
    return fail("找不到在職人員");
  const Location loc = TRY(company_location(db));
  const auto accuracy_m = accuracy_metres(accuracy);

  std::optional<std::int64_t> distance_m;
  // Without a full position the punch is refused only when there is a limit to test against; with
  // radius 0 or no company location it goes on with no distance.
  if (!lat || !lng) {
    if (loc.radius_m > 0 && loc.configured()) return fail("請允許瀏覽器取得 GPS 定位後再進行手機打卡");
  } else {
    // Checked even when no company location is set, because the coordinates also go into the audit
    // text.
    if (!valid_lat(*lat) || !valid_lng(*lng)) return fail("GPS 座標格式無效");
    if (loc.configured()) {
      const double d = haversine_metres(*lat, *lng, *loc.lat, *loc.lng);
      distance_m = whole_metres(d);
      if (loc.radius_m > 0) {
        // The limit is the larger of the radius and 100 m: a radius of 50 still takes an accuracy
        // of 100, a radius of 300 takes up to 300. accuracy_m has a value here because the same
        // finite test fills it.
        if (accuracy && std::isfinite(*accuracy) && *accuracy > std::max<double>(static_cast<double>(loc.radius_m), 100.0))
          return fail(fmt::format("目前定位誤差約 {} 公尺，太大無法確認是否在公司範圍內；請到窗邊或室外、開啟 Wi-Fi 後再試",
                                  *accuracy_m));
        // Compares the unrounded distance, so with a radius of 200 a distance of 200.4 m is
        // refused although the message rounds it to 200.
        if (d > static_cast<double>(loc.radius_m))
          return fail(fmt::format("目前位置距離公司約 {} 公尺，超出允許打卡範圍（{} 公尺）", *distance_m, loc.radius_m));
      }
    }
  }

  // The server's own local minute, never the phone's.
  const std::tm now = platform::local_tm(platform::unix_ms() / 1000);
  // tm counts years from 1900 and months from 0.
  const std::string date = fmt::format("{:04}-{:02}-{:02}", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  const std::string time = fmt::format("{:02}:{:02}", now.tm_hour, now.tm_min);
  // The key is person, date and minute without the direction, so an "out" in the same minute as an
  // "in" is not stored either. The count of inserted rows, 0 or 1, picks the message.
  const int stored = TRY(db.run("INSERT INTO punches(user_no,date,time,source,direction) VALUES(?1,?2,?3,'mobile_gps',?4) "
                                "ON CONFLICT(user_no,date,time) DO NOTHING",
                                user_no, date, time, kind));
  std::string msg;
  if (stored == 0) {
    msg = "同一分鐘（" + date + " " + time + "）已有打卡紀錄";
  } else {
    const std::string label = kind == "in" ? "上班" : "下班";
    msg = distance_m ? fmt::format("手機{}打卡成功（{} {}，距離公司約 {} 公尺）", label, date, time, *distance_m)
                     : fmt::format("手機{}打卡成功（{} {}）", label, date, time);
  }

  MobilePunch out;
  out.distance_m = distance_m;
  const nlohmann::json reply = {
      {"ok", true},
      {"msg", msg},
      {"date", date},
      {"time", time},
      {"kind", kind},
      {"distance_m", distance_m ? nlohmann::json(*distance_m) : nlohmann::json(nullptr)},
      {"accuracy", accuracy_m ? fmt::format("±{}m", *accuracy_m) : std::string()},
  };
  // Compact output; the replace handler puts a substitute character in place of invalid UTF-8,
  // where the default would throw.
  out.reply_json = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Generic over the optional's type, so coordinates and whole metres share the rule that an
  // unknown value becomes an empty text.
  auto text = [](const auto& v, auto format) { return v ? format(*v) : std::string(); };
  out.audit_target = fmt::format("user={};kind={};lat={};lng={};dist={};accuracy={}", user_no, kind,
                                 text(lat, six_decimals), text(lng, six_decimals),
                                 text(distance_m, [](std::int64_t d) { return std::to_string(d); }),
                                 text(accuracy_m, [](std::int64_t d) { return std::to_string(d); }));
  return out;
}

}  // namespace vorn::attendance
