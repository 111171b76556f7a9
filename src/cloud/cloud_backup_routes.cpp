// The cloud backup routes and the dealer lookup, declared with the other cloud routes in cloud_routes.h.
#include <limits>

#include "cloud/brand_sync.h"
#include "cloud/cloud_backup.h"
#include "cloud/cloud_routes.h"
#include "core/audit.h"
#include "core/json_writer.h"
#include "core/parse.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::cloud {

namespace {

using Reply = CloudRouteReply;

bool admin(const web::RouteCall& call) {
  return call.session && web::has_permission(call.session->permissions, "system");
}

Reply refuse_non_admin() { return std::optional(web::json_msg_reply("403 Forbidden", false, "需要管理者權限")); }

// The operation's outcome with its audit row on the request's connection (a row that cannot be written is
// dropped): 200 with the message, or 400 with the error.
Reply audited(web::RouteCall& call, std::string_view action, std::string_view target, const Result<std::string>& r) {
  (void)core::write_audit(call.db, web::call_actor(call), action, target, r ? "ok" : "failed");
  if (!r) return std::optional(web::json_msg_reply("400 Bad Request", false, r.error().message));
  return std::optional(web::json_msg_reply("200 OK", true, *r));
}

// The keep field: a whole number, empty or not a number reading as 0. A number too large for any counter is
// still a number over the limit, never a wrapped or zero keep.
std::uint64_t keep_field(std::string_view text) {
  auto n = core::parse_int<std::uint64_t>(text);
  if (n) return *n;
  return n.error().message == core::kParseTooLarge ? std::numeric_limits<std::uint64_t>::max() : 0;
}

}  // namespace

Reply handle_cloud_backup_status_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  return std::optional(web::HttpReply{"200 OK", "application/json", cloud_backup_status(call.db_path)});
}

Reply handle_cloud_backup_settings_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const bool enabled = web::form_text(f, "enabled") == "1";
  const std::uint64_t keep = keep_field(web::form_text(f, "keep"));
  auto result = save_cloud_backup_settings(call.db_path, enabled, keep, call.session->username);
  // The audit names the number the operation was given, not the text as typed.
  return audited(call, enabled ? "cloud_backup_on" : "cloud_backup_off", "keep=" + std::to_string(keep), result);
}

Reply handle_cloud_backup_upload_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  return audited(call, "cloud_backup_upload", "", cloud_backup_upload_now(call.db_path));
}

Reply handle_cloud_backup_fetch_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  const std::string day = web::form_text(web::parse_form_fields(call.request.body_text), "day");
  auto id = fetch_cloud_backup(call.db, call.db_path, day);
  Result<std::string> message = id ? Result<std::string>("已下載到這台，還原點 #" + std::to_string(*id) +
                                                         "；要用這份資料請在「安全還原點」按「完整還原」")
                                   : fail(id.error());
  return audited(call, "cloud_backup_fetch", "day=" + day, message);
}

Reply handle_cloud_dealer_route(web::RouteCall& call) {
  auto name = lookup_dealer(web::raw_target_value(call.request.target, "code"));
  if (!name) return std::optional(web::json_msg_reply("200 OK", false, name.error().message));
  core::JsonObjectText body;
  body.text("name", *name).boolean("ok", true);  // members by name, as the JSON writer orders them
  return std::optional(web::HttpReply{"200 OK", "application/json", body.done()});
}

}  // namespace vorn::cloud
