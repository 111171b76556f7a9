#include "access/config_apply.h"
#include "access/time_zone_routes.h"
#include "access/timezone_editor.h"
#include "access/zon_file.h"
#include "web/form.h"
#include "web/session.h"

namespace vorn::access {

namespace {

constexpr std::string_view kEditAuditOutcome = "時段設定已在電腦更新";

RouteReply value_reply(Result<std::string> outcome) {
  if (!outcome) return msg_reply(false, outcome.error().message);
  return json_text_reply(std::move(*outcome));
}

// The form field payload read as one JSON value.
core::JsonResult<core::JsonValue> payload_of(const web::RouteCall& call) {
  return core::parse_json(web::form_text(web::parse_form_fields(call.request.body_text), "payload"));
}

}  // namespace

RouteReply handle_timezones_workspace(web::RouteCall& call) { return value_reply(timezones_workspace_json(call.db)); }

RouteReply handle_timezones_edit(web::RouteCall& call) {
  auto payload = payload_of(call);
  if (!payload) return msg_reply(false, core::json_fault_text(payload.error()));
  auto outcome = timezone_editor_op(call.db, *payload);
  if (!outcome) return msg_reply(false, outcome.error().message);
  const core::JsonValue* op = payload->find("op");
  const core::JsonValue* preview = payload->find("preview");
  const std::string target = op && op->is_string() ? op->text : "";
  if (!(preview && preview->is_true()) && target != "plan_load") {
    // The edit stays and the reply is the same when the audit row cannot be written.
    const std::optional<std::int64_t> actor =
        call.session ? std::optional<std::int64_t>(call.session->id) : std::nullopt;
    (void)web::auth_hooks()->write_audit(call.db, actor, "timezones_edit", target, kEditAuditOutcome);
  }
  return json_text_reply(std::move(*outcome));
}

RouteReply handle_timezones_file(web::RouteCall& call) {
  auto payload = payload_of(call);
  if (!payload) return msg_reply(false, core::json_fault_text(payload.error()));
  return value_reply(zon_file_op(call.db, *payload));
}

}  // namespace vorn::access
