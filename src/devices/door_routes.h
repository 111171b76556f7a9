#pragma once
// Remote door commands (POST /api/door/open: pulse, hold, close, arm, disarm) and the live door status (GET
// /api/door/status). Every command is stored in door_commands before its frame goes out and its outcome written to
// the same row afterwards; a command whose effect cannot be proven is answered ok true with confirmed false and is
// never sent again by the system.
#include <string>
#include <vector>

#include "controller/device_addresses.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::devices {

Result<std::optional<web::HttpReply>> handle_door_open(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_door_status(web::RouteCall& call);

// The reply body of one door command for the account (id, login name) that asks.
std::string door_open_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                           const web::FormFields& f, std::int64_t actor_id, const std::string& actor_name);
// The reply body of one status read.
std::string door_status_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                             const web::FormFields& f);

}  // namespace vorn::devices
