#pragma once
// The sync preview: for one controller, in one GET, how far it differs from what the system would write to it
// (its clock, every time zone, the holiday table, the first 500 people, and the positions it holds that belong to
// no person), with the tokens the apply steps compare later. It only reads, from the controller and the database.
//   GET /api/devices/sync-preview  device: the key of a configured controller in use
// The first read that fails at the transport level (no connection, no reply) ends the talking for the rest of
// the request: every later read is answered as a failed one without being sent, so a dead controller gets the
// same reply within seconds instead of hundreds of time-outs.
#include <string>
#include <string_view>
#include <vector>

#include "controller/device_addresses.h"
#include "core/db.h"
#include "web/router.h"

namespace vorn::sync {

inline constexpr std::size_t kPreviewPeople = 500;
inline constexpr int kMachineOnlyScanMinutes = 10;

// The preview's JSON, or json_ok_msg(false, "請選擇使用中的卡機") for a key outside the list; a database error
// otherwise.
Result<std::string> handle_devices_sync_preview(core::Db& db, const std::vector<controller::DeviceAddressNode>& controllers,
                                                std::string_view device_key);

Result<std::optional<web::HttpReply>> handle_devices_sync_preview_route(web::RouteCall& call);

}  // namespace vorn::sync
