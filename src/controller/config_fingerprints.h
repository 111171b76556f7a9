#pragma once
// Fingerprints of what a controller's configuration tables should hold. The apply worker records the fingerprint
// of a table it has written and read back, per controller; a table whose current fingerprint differs from the
// recorded one has still to reach that controller, and a retired time-zone number stays blocked until every
// controller in use holds the current zone table.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "controller/holidays.h"
#include "controller/zone.h"

namespace vorn::controller {

// "TimeZone { holiday_pass: false, link: 2, level: 0, days: [(0, 0), (480, 720), ...] }".
std::string time_zone_text(const controller::TimeZone& zone);

// The first 12 bytes of the SHA-256 of "tz-v1|[(1, TimeZone { ... }), (2, TimeZone { ... })]" (the slots in the
// order given, which is index order), as 24 lower-case hexadecimal characters.
std::string time_zone_fingerprint(std::span<const controller::TimeZoneSlot> slots);

// The first 12 bytes of the SHA-256 of "hol-v2|[(1, 1), (2, 28)]" (every (month, day) of the controller window, not
// cut to a controller's capacity), as 24 lower-case hexadecimal characters.
std::string holiday_fingerprint(std::span<const controller::HolidayEntry> days);

}  // namespace vorn::controller
