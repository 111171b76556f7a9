#pragma once
// Retired time-zone numbers: a number a time-zone plan removed stays blocked until no controller in use may still
// refer to it for any person.
//
// Stand-in until the retired numbers land (retired_zones_stand_in.cpp): it releases nothing, which is exact on a
// database that holds no retired number.
#include <cstdint>
#include <string_view>

#include "core/db.h"

namespace vorn::access {

// After a person's record (with zone and zone2) was verified on a controller, or the person's emptied position
// was (zone 0, zone2 0): drops the person's references to retired numbers there except the two it now holds, and
// frees the numbers no controller in use refers to any more. The database error's text on failure.
Result<void> release_retired_zone_refs(core::Db& db, std::uint32_t user_no, std::string_view device_key,
                                       std::uint8_t zone, std::uint8_t zone2);

}  // namespace vorn::access
