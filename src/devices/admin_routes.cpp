// The routes of the controller administration. Every write route answers 200 with its outcome as
// {"ok":...,"msg":...} or its own object; the overview and the poll-statistics clearing fail as a failed read.
#include "core/parse.h"
#include "core/text.h"
#include "devices/device_retire.h"
#include "devices/device_routes.h"
#include "devices/device_save.h"
#include "devices/devices_overview.h"
#include "devices/door_probe.h"
#include "devices/reachability.h"
#include "events/poll_stats.h"
#include "web/form.h"

namespace vorn::devices {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

// The body goes out exactly as given, so the caller must pass finished JSON text.
Reply json_text(std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}
// The status is 200 for a refusal too, so the browser must read ok, not the status, to learn the
// outcome.
Reply outcome_msg(bool ok, std::string_view text) {
  return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", ok, text));
}
// A JSON reply of the operation, or its refusal as ok false.
Reply json_or_refusal(const Result<std::string>& outcome) {
  // A refusal becomes ok false with its message, while a success is sent on as the operation's own
  // JSON object, without a msg wrapper.
  if (!outcome) return outcome_msg(false, outcome.error().message);
  return json_text(*outcome);
}
// A success text of the operation as ok true, or its refusal as ok false.
Reply text_or_refusal(const Result<std::string>& outcome) {
  return outcome ? outcome_msg(true, *outcome) : outcome_msg(false, outcome.error().message);
}

// The account id for the audit row, or none when the call carries no session.
std::optional<std::int64_t> actor(const web::RouteCall& call) {
  return call.session ? std::optional<std::int64_t>(call.session->id) : std::nullopt;
}

web::FormFields body_fields(const web::RouteCall& call) { return web::parse_form_fields(call.request.body_text); }

}  // namespace

Reply handle_device_save_route(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  // The members are filled by position and the first eight are all texts, so a swapped pair would
  // still compile; keep this order in step with DeviceSaveForm.
  DeviceSaveForm form{web::form_text(f, "branch"), web::form_text(f, "host"),     web::form_text(f, "port"),
                      web::form_text(f, "node"),   web::form_text(f, "original"), web::form_text(f, "name"),
                      web::form_text(f, "model"),  web::form_text(f, "area"),     std::nullopt};
  // Set only when the form carries the field, so save_device can tell a field left out from one
  // sent with an empty value.
  if (auto it = f.find("power_saver"); it != f.end()) form.power_saver = it->second;
  auto saved = save_device(call.db, form);
  if (!saved) return outcome_msg(false, saved.error().message);
  return json_text(device_saved_json(*saved));
}

Reply handle_device_door_route(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  const std::string key = web::form_text(f, "key");
  const std::string door_name = web::form_text(f, "door_name");
  const std::string direction = web::form_text(f, "direction");
  auto saved = save_device_door(call.db, key, door_name, direction);
  // A refused save returns here, before the audit call, so only a stored door leaves a row. Its
  // detail is the trimmed name, a space and the direction: " Gate " with "in" gives "Gate in".
  if (!saved) return outcome_msg(false, saved.error().message);
  // The door name stays saved when its audit row cannot be written.
  (void)web::auth_hooks()->write_audit(call.db, actor(call), "device_door_save", key,
                                       std::string(core::trim_unicode_space(door_name)) + " " + direction);
  return outcome_msg(true, "已儲存門名與方向；未寫入卡機");
}

Reply handle_device_probe_route(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  return json_or_refusal(probe_device(web::form_text(f, "branch"), web::form_text(f, "host"), web::form_text(f, "port"),
                                      web::form_text(f, "node")));
}

Reply handle_device_retire_route(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  // Only the exact actions "retire" and "restore" are carried out; other text comes back as a
  // refusal with ok false.
  return text_or_refusal(retire_or_restore_device(call.db, web::form_text(f, "action"), web::form_text(f, "key")));
}

Reply handle_device_delete_route(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  // The delete takes a restore point before it opens its own transaction, so call.db must not be
  // inside one here. The actor goes into the audit row written before that transaction's commit;
  // if the row fails, the delete is not committed.
  return text_or_refusal(delete_device(call.db, web::form_text(f, "key"), actor(call)));
}

Reply handle_devices_overview_route(web::RouteCall& call) {
  const web::FormFields q = web::parse_form_fields(call.request.query);
  // The default stands when hours is absent or not a number: "48" gives 48, "abc" gives 24. The
  // range is not checked here; the number is handed on as parsed.
  std::int64_t hours = 24;
  if (auto it = q.find("hours"); it != q.end())
    if (auto n = core::parse_int<std::int64_t>(it->second)) hours = *n;
  return std::optional<web::HttpReply>(web::json_reply_or_500(handle_devices_overview(call.db, hours)));
}

Reply handle_devices_loss_clear_route(web::RouteCall& call) {
  // The session is tested first because the permission check dereferences it. This refusal is a
  // 403, unlike the ok false with status 200 used for refused operations.
  if (!call.session || !web::has_permission(call.session->permissions, "devices"))
    return std::optional<web::HttpReply>(web::json_msg_reply("403 Forbidden", false, "需要門禁管理權限"));
  const web::FormFields f = body_fields(call);
  auto cleared = events::clear_device_poll_stats(call.db, web::form_text(f, "device"));
  if (!cleared) return std::optional<web::HttpReply>(web::json_reply_or_500(std::unexpected(cleared.error())));
  return outcome_msg(true, "損失率統計已清除，從現在重新計算");
}

Reply handle_devices_ping_route(web::RouteCall& call) { return json_or_refusal(ping_all_devices(call.db)); }

Reply handle_device_ping_route(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  return json_or_refusal(ping_one_device(call.db, web::form_text(f, "device")));
}

Reply handle_device_test_route(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  return json_or_refusal(test_device_connection(call.db, web::form_text(f, "branch"), web::form_text(f, "host"),
                                                web::form_text(f, "port"), web::form_text(f, "node")));
}

Reply handle_devices_scan_route(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  auto plan = plan_scan({web::form_text(f, "subnet"), web::form_text(f, "port"), web::form_text(f, "node_from"),
                         web::form_text(f, "node_to")});
  // A refused plan ends the request before the controller list is read or the subnet scanned.
  if (!plan) return outcome_msg(false, plan.error().message);
  std::vector<controller::DeviceAddressNode> loaded;
  // The list carried by the call is used when there is one; otherwise it is read from the
  // database. The vector is declared outside the if because active points into it until the scan
  // has returned.
  const std::vector<controller::DeviceAddressNode>* active = call.controllers;
  if (!active) {
    auto list = controller::list_device_addresses(call.db);
    if (!list) return outcome_msg(false, list.error().message);
    loaded = std::move(*list);
    active = &loaded;
  }
  return json_text(scan_subnet(*plan, *active));
}

}  // namespace vorn::devices
