#pragma once
// What an E-series controller keeps and runs by its own clock, written from the browser one item at a time: the
// duty records (POST /api/params/duty), the timed bell (GET/POST /api/params/bell) and the auto-open table with its
// six option flags (GET/POST /api/params/auto-open). Each write carries the token of what the browser read, is
// refused when the controller now holds something else, and is proven by reading it back, all under one hold of
// the controller's lock. Also the one-controller clock sync (POST /api/clock/sync).
#include <string>
#include <vector>

#include "controller/device_addresses.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::devices {

Result<std::optional<web::HttpReply>> handle_params_duty_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_params_bell(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_params_auto_open(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_clock_sync(web::RouteCall& call);

// The reply bodies, for the router's controller list and the request's fields.
std::string duty_save_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                           const web::FormFields& f);
std::string bell_read_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                           const web::FormFields& f);
std::string bell_write_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                            const web::FormFields& f);
std::string auto_open_read_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                                const web::FormFields& f);
std::string auto_open_write_json(const std::string& db_path,
                                 const std::vector<controller::DeviceAddressNode>& controllers, const web::FormFields& f);
// Sets the controller's clock to the host's local time once and proves it by reading it back.
std::string clock_sync_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                            const web::FormFields& f);

}  // namespace vorn::devices
