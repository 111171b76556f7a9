#pragma once
// Routes over the controller registry: the device list (GET /api/devices), the slot-scan overview (GET
// /api/ledger), the rooms view and its editor (GET /api/rooms, POST /api/rooms/save) and the user capacity
// (GET /api/settings/capacity, POST /api/settings/capacity/save); and the controller administration: save, door,
// probe, retire and delete, the overview with its poll statistics, the pings, the connection test and the scan.
#include "web/router.h"

namespace vorn::devices {

Result<std::optional<web::HttpReply>> handle_devices_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_ledger(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_rooms(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_rooms_save_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_settings_capacity_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_settings_capacity_save_route(web::RouteCall& call);

Result<std::optional<web::HttpReply>> handle_device_save_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_device_door_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_device_probe_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_device_retire_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_device_delete_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_devices_overview_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_devices_loss_clear_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_devices_ping_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_device_ping_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_device_test_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_devices_scan_route(web::RouteCall& call);

// While at least this many of the 64 connection slots are taken, a rooms request does not park its slot.
inline constexpr std::uint64_t kRoomsWaitSlotLimit = 32;

}  // namespace vorn::devices
