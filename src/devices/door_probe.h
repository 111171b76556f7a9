#pragma once
// Two small operations of the controller list: the door name and passage direction stored for a configured
// controller (nothing is written to the controller), and the station probe used before a controller is added,
// which finds the station that answers at an address and its model family (it touches no table).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::devices {

// Stores the trimmed door name (at most 60 characters) and the direction ("single", "in" or "out", exactly) of the
// controller of key, as sent. The refusal text or the database error otherwise.
Result<void> save_device_door(core::Db& db, std::string_view key, std::string_view door_name,
                              std::string_view direction);

// The stations the probe tries, in order: the preferred one (a decimal 1 to 254, an optional "+") first, then 1
// to 8 without it.
std::vector<std::uint8_t> probe_candidates(std::string_view preferred);

// {"ok":true,"node":N,"model":"M","info":"I"} of the first candidate that answers, each exchange bounded by the
// probe limit of reachability_limits(); the validator's text, or "未偵測到卡機：…" when none answers.
Result<std::string> probe_device(std::string_view branch, std::string_view host, std::string_view port,
                                 std::string_view preferred);

// The reply of a station that answered, as the probe and the connection test give it.
std::string detected_json(std::uint8_t node, std::string_view model, std::string_view info);

}  // namespace vorn::devices
