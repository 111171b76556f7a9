#pragma once
// A controller's parameters read back for the parameter page and for a stored snapshot, as one JSON object
// written by hand without blanks, members in a fixed order. Reading never fails: a controller that cannot be
// read gives {"device":"<key>","node":N,"ok":false,"msg":"<error>"}.
//
//   H series: device, node, ok, family "H", relay_main, relay_alarm, close_delay (seconds, one decimal), op_mode,
//             edit_password, clock, clock_drift.
//   E series: device, node, ok, ctrl_type, main_door, wg_door, relay_main, relay_wg, relay_alarm, relay_lift,
//             access_mode, capacity_mode, biometric_mode, free_main, free_wg, black_uid, antipassback_main,
//             egress_main, edit_password, general_password, masters, clock, clock_drift, options.
// Each block of the E series is read on its own under the controller's lock; only the option block's read
// decides whether the whole read failed.
#include <cstdint>
#include <string>
#include <string_view>

#include "controller/option_block.h"

namespace vorn::devices {

// With the passwords (edit_password, general_password) and the duress code: what the page shows and edits.
std::string params_snapshot_json(const std::string& db_path, std::string_view address, std::uint8_t node);
// The same without the passwords and without options.duress_code: what a stored snapshot keeps.
std::string params_snapshot_json_without_secrets(const std::string& db_path, std::string_view address,
                                                 std::uint8_t node);

// {"antipassback":..,...,"egress_beep":..}: the ten flags of one door in their fixed order.
std::string door_flags_json(const controller::DoorFlags& flags);

}  // namespace vorn::devices
