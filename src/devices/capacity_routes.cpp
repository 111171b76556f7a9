/*
 * Reads and saves the controllers' user capacity over HTTP, leaving the work to the controller
 * module and turning its outcome into a reply. A failed read answers 200 with ok false, a failed
 * save 400.
 */
#include "controller/capacity.h"
#include "devices/device_routes.h"
#include "web/form.h"

namespace vorn::devices {

Result<std::optional<web::HttpReply>> handle_settings_capacity_route(web::RouteCall& call) {
  auto doc = controller::handle_settings_capacity(call.db);
  if (!doc) return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", false, doc.error().message));
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", *doc});
}

Result<std::optional<web::HttpReply>> handle_settings_capacity_save_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  // A value that cannot be used becomes 0 and still goes to the save, which decides on it.
  const std::uint32_t value = web::form_u32_or(f, "value", 0);
  // Returning here keeps a failed save out of the audit log.
  if (auto saved = controller::handle_settings_capacity_save(call.db, value); !saved)
    return std::optional<web::HttpReply>(web::json_msg_reply("400 Bad Request", false, saved.error().message));
  (void)web::auth_hooks()->write_audit(call.db, call.session ? std::optional<std::int64_t>(call.session->id)
                                                             : std::nullopt,
                                       "user_capacity_save", std::to_string(value), "saved");
  return std::optional<web::HttpReply>(
      web::json_msg_reply("200 OK", true, "卡機人數上限已設為 " + std::to_string(value)));
}

}  // namespace vorn::devices
