#pragma once
// The controller parameter routes: the reads across every active controller (GET /api/params, GET
// /api/fingerprint/devices), one controller's user table beside the people (GET /api/params/users), the verified
// parameter write (POST /api/params/apply), the 00H template (POST /api/params/template/apply), snapshots (GET
// /api/params/snapshots, POST /api/params/snapshot/save and /delete), the user import (POST
// /api/params/users/import), the duty read (GET /api/params/duty) and the doors held open (GET /api/door/held).
// The handlers use the router's controller list; every refusal is decided before anything is sent.
#include <string>
#include <vector>

#include "controller/device_addresses.h"
#include "core/db.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::devices {

Result<std::optional<web::HttpReply>> handle_params_read(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_fingerprint_devices(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_params_users(web::RouteCall& call);
// Marks every stored user-table read outdated first (mark_all_scans_dirty), then handle_params_apply.
Result<std::optional<web::HttpReply>> handle_params_apply_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_params_template_apply(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_params_snapshots(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_params_snapshot_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_params_snapshot_delete(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_params_users_import(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_params_duty_read(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_door_held(web::RouteCall& call);

// The router's controller list of the call; empty where the call carries none.
const std::vector<controller::DeviceAddressNode>& route_controllers(const web::RouteCall& call);

// "UPDATE device_scans SET state='dirty' WHERE state IN ('reading','complete')": a later sync preview must not
// rest on a user table read before the parameters changed.
Result<void> mark_all_scans_dirty(core::Db& db);

// The write of one parameter group to one controller with its read-back: the json_ok_msg text of the outcome.
std::string handle_params_apply(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                                const web::FormFields& f);

// The reply bodies of the two parallel reads: one worker per controller, results in list order.
std::string params_read_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers);
std::string fingerprint_devices_json(const std::string& db_path,
                                     const std::vector<controller::DeviceAddressNode>& controllers);
// The reply body of GET /api/params/users for the field device.
std::string params_users_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                              const web::FormFields& f);

}  // namespace vorn::devices
