/*
 * Both handlers first demand a session with the system permission, then pass the call's database
 * to the backup module and turn what it returns into a reply. A refused caller reaches neither the
 * database nor the program list.
 */
#include "service/legacy_hold_routes.h"

#include "backup/collection_pause.h"
#include "service/legacy_server.h"
#include "service/route_reply.h"

namespace vorn::service {

namespace {

bool admin(const web::RouteCall& call) {
  return call.session && web::has_permission(call.session->permissions, "system");
}

}  // namespace

RouteReply handle_legacy_collection_status_route(web::RouteCall& call) {
  if (!admin(call)) return msg("403 Forbidden", false, "需要管理者權限");
  return std::optional<web::HttpReply>(web::json_reply_or_500(backup::legacy_collection_status_json(call.db)));
}

RouteReply handle_legacy_collection_confirm_route(web::RouteCall& call) {
  if (!admin(call)) return msg("403 Forbidden", false, "需要管理者權限");
  // Two programs emptying the same controller queues would split the events between them.
  if (auto refusal = legacy_server_refusal()) return msg(refusal->status, false, refusal->message);
  // The session can be dereferenced here because admin() is false without one, and that case has
  // already been answered with 403.
  const backup::Outcome outcome = backup::resume_collection_after_legacy(call.db, call.session->id);
  return msg(outcome.failed ? "409 Conflict" : "200 OK", !outcome.failed, outcome.message);
}

}  // namespace vorn::service
