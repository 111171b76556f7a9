#include "cloud/cloud_routes.h"

#include "cloud/cloud_account.h"
#include "core/audit.h"
#include "core/json_writer.h"
#include "core/parse.h"
#include "core/text.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::cloud {

namespace {

CloudRouteReply reply(std::string status, std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{std::move(status), "application/json", std::move(body)});
}

CloudRouteReply text_reply(const Result<std::string>& result) {
  if (!result) return reply("400 Bad Request", web::json_ok_msg(false, result.error().message));
  return reply("200 OK", web::json_ok_msg(true, *result));
}

// 200 with json_ok_msg, or 400 with the error object's five members.
CloudRouteReply account_reply(const AccountResult& result) {
  if (result) return reply("200 OK", web::json_ok_msg(true, *result));
  const RegisterError& e = result.error();
  core::JsonObjectText body;
  body.boolean("ok", false).text("msg", e.msg).text("field", e.field).text("step", e.step).text("old_email", e.old_email);
  return reply("400 Bad Request", body.done());
}

// The audit row of a route, on the request's connection; a failure to write it is ignored.
void audit(web::RouteCall& call, std::string_view action, std::string_view target, bool ok) {
  (void)core::write_audit(call.db, call.session ? std::optional<std::int64_t>(call.session->id) : std::nullopt, action,
                          target, ok ? "ok" : "failed");
}

}  // namespace

CloudRouteReply handle_cloud_status_route(web::RouteCall& call) {
  return reply("200 OK", cloud_status_json(call.db, call.db_path));
}

CloudRouteReply handle_cloud_register_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  RegisterRequest r;
  r.name = web::form_text(f, "name");
  r.slug = web::form_text(f, "slug");
  r.contact = web::form_text(f, "contact");
  r.email = web::form_text(f, "email");
  r.phone = web::form_text(f, "phone");
  r.installer_code = web::form_text(f, "installer_code");
  r.terms = web::form_text(f, "terms");
  r.code = web::form_text(f, "code");
  r.confirm_email_change = web::form_text(f, "confirm_email_change") == "1";
  auto result = cloud_register(call.db, call.db_path, r);
  audit(call, "cloud_register", "slug=" + r.slug, result.has_value());
  return account_reply(result);
}

CloudRouteReply handle_cloud_verify_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  return account_reply(cloud_verify_email(call.db_path, web::form_text(f, "code")));
}

CloudRouteReply handle_cloud_resend_route(web::RouteCall& call) { return account_reply(cloud_resend_code(call.db_path)); }

CloudRouteReply handle_cloud_contact_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto result = cloud_contact(call.db_path, web::form_text(f, "contact"), web::form_text(f, "email"),
                              web::form_text(f, "phone"), web::form_text(f, "installer_code"));
  audit(call, "cloud_contact", "slug=" + web::form_text(f, "slug"), result.has_value());
  return account_reply(result);
}

CloudRouteReply handle_cloud_custom_host_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const bool refresh = web::form_text(f, "refresh") == "1";
  const std::string hostname = web::form_text(f, "hostname");
  auto result = cloud_custom_host(call.db_path, hostname, refresh);
  if (!refresh) audit(call, "cloud_custom_host", "host=" + std::string(core::trim_unicode_space(hostname)), result.has_value());
  return text_reply(result);
}

CloudRouteReply handle_cloud_remote_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const bool enabled = web::form_text(f, "enabled") == "1";
  const std::string port = web::form_text(f, "port");
  auto result = save_remote_port(call.db_path, enabled, port);
  audit(call, enabled ? "cloud_remote_on" : "cloud_remote_off", "port=" + port, result.has_value());
  return text_reply(result);
}

CloudRouteReply handle_cloud_sync_route(web::RouteCall& call) {
  auto result = send_heartbeat(call.db, call.db_path);
  if (result) return account_reply(*result);
  return account_reply(std::unexpected(RegisterError{result.error().message, "", "", ""}));
}

}  // namespace vorn::cloud
