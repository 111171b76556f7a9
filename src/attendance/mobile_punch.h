#pragma once
// The punch of an employee's own phone: the switch, the company location and the allowed radius (settings of the
// attendance policy), and the punch itself, stored as an ordinary punch with the source 'mobile_gps' at the
// server's local date and minute (never a time the phone sends). The work-day cut-off is applied later, when the
// punch is evaluated.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::attendance {

// Checks and stores the settings on the caller's connection (its transaction): a radius of 0 to 50,000 metres
// (0: no limit); both coordinates stored with 6 decimals when both are given, the stored ones kept when either is
// missing, which is refused while the switch is on with a radius above 0.
Result<void> save_mobile_punch_settings(core::Db& db, bool enabled, std::optional<double> lat,
                                        std::optional<double> lng, std::int64_t radius_m);

struct MobilePunch {
  std::string reply_json;               // ok, msg, date, time, kind, distance_m (or null), accuracy ("±35m" or "")
  std::optional<std::int64_t> distance_m;  // when the company location was known and a position sent
  std::string audit_target;             // "user=…;kind=…;lat=…;lng=…;dist=…;accuracy=…", empty values when unknown
};

// One punch of kind "in" or "out" for the person, on the caller's connection inside its BEGIN IMMEDIATE: the
// switch, an active users row, the position against the company location and radius, then the insert (a second
// punch in the same minute is not stored again, and still answers ok). A refusal is the user's message.
Result<MobilePunch> mobile_punch(core::Db& db, std::uint32_t user_no, std::string_view kind,
                                 std::optional<double> lat, std::optional<double> lng,
                                 std::optional<double> accuracy);

// The great-circle distance in metres on a sphere of radius 6,371 km.
double haversine_metres(double lat1, double lng1, double lat2, double lng2);

}  // namespace vorn::attendance
