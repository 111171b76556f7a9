/*
 * Answers two read requests, the device list and the slot overview, with JSON built from the
 * database; a failed read becomes an error reply.
 */
#include "controller/devices.h"
#include "controller/slot_scan.h"
#include "devices/device_routes.h"

namespace vorn::devices {

Result<std::optional<web::HttpReply>> handle_devices_route(web::RouteCall& call) {
  return std::optional<web::HttpReply>(web::json_reply_or_500(controller::handle_devices(call.db)));
}

Result<std::optional<web::HttpReply>> handle_ledger(web::RouteCall& call) {
  return std::optional<web::HttpReply>(web::json_reply_or_500(controller::device_slots_overview_json(call.db)));
}

}  // namespace vorn::devices
