#pragma once
// The device sync request: the people a sync preview marked for one controller, queued as one apply job for that
// controller only, once every person has proven that the preview still holds (the token is current, the
// controller is still a target and in use, no unfinished work exists there, and a fresh read of the slot still
// differs). The first failed check ends the request and no job is created for anyone; the route itself writes
// nothing to the controller.
//   POST /api/devices/sync  device, users, preview_tokens ("user:token" pairs, 16 hexadecimal digits each)
//   → {"ok":true,"id":J,"msg":"已建立只針對此卡機的同步工作 #J"}
// The route gate admits it to the word access; the router's result audit records the outcome.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/device_addresses.h"
#include "core/db.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::devices {

inline constexpr std::size_t kMaxSyncRequestPeople = 5000;

// The reply text of one request (json_ok_msg on any refusal).
std::string handle_devices_sync(const web::FormFields& fields, core::Db& db,
                                std::optional<std::int64_t> actor_id,
                                const std::vector<controller::DeviceAddressNode>& controllers);

Result<std::optional<web::HttpReply>> handle_devices_sync_route(web::RouteCall& call);

}  // namespace vorn::devices
