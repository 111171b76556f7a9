#pragma once
// Retired time-zone numbers. Controllers keep each person's zone and zone2 as plain numbers, and their own zone
// tables keep the old rule until the next time-zone write, so a number that leaves the site's slots is not
// reused at once: it is retired (timezone_retired, reusable 0, with a closed placeholder slot), and every
// (number, person, controller) where it may still be in use is remembered (timezone_retired_refs). It becomes
// reusable only when every controller in use holds the current zone table and no remembered reference on a
// controller in use is left. References of retired or deleted controllers count nowhere.
//
// The write operations run in the caller's transaction when one is open, else in an immediate transaction of
// their own (rolled back on failure), so the count-then-update of a refresh is atomic against other writers.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::access {

// After a person's record (with zone and zone2) was verified on a controller, or the person's emptied position
// was (zone 0, zone2 0): drops the person's references there except those to the two numbers it now holds, then
// refresh_retired_zones. Nothing to do on a database without the reference table. The database error's text on
// failure.
Result<void> release_retired_zone_refs(core::Db& db, std::uint32_t user_no, std::string_view device_key,
                                       std::uint8_t zone, std::uint8_t zone2);

// Frees every retired number without a reference on a controller in use, once every controller in use has the
// current zone table proven (device_config_applied of kind 'timezones' with the time-zone fingerprint of the
// slots); otherwise changes nothing.
Result<void> refresh_retired_zones(core::Db& db);

// Whether zone or zone2 is a retired number, blocked or reusable (false on a database without the table).
Result<bool> any_zone_retired(core::Db& db, std::uint8_t zone, std::uint8_t zone2);

// The retired state of a number: none when it is not retired, else whether it is reusable.
Result<std::optional<bool>> retired_zone_reusable(core::Db& db, std::uint8_t idx);

// Gives a retired number back to live use: its retired row and all its reference rows are deleted.
Result<void> forget_retired_zone(core::Db& db, std::uint8_t idx);

// The people with a reference on a controller in use who still exist, ascending and each once.
Result<std::vector<std::uint32_t>> pending_zone_people(core::Db& db);

}  // namespace vorn::access
