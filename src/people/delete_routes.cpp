#include "people/delete_routes.h"

#include "core/audit.h"
#include "people/person_deletes.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply answer(bool ok, std::string_view msg) { return web::json_msg_reply("200 OK", ok, msg); }

std::optional<std::int64_t> actor_of(const web::RouteCall& call) {
  if (!call.session) return std::nullopt;
  return call.session->id;
}

}  // namespace

Reply handle_users_batch_delete(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const auto list = parse_user_no_list(web::form_text(f, "user_nos"));
  if (!list) return answer(false, kNoPeopleSelectedText);
  const std::string actor = call.session ? call.session->username : std::string();
  auto scheduled = schedule_person_deletes(call.db, *list, actor_of(call), actor);
  if (!scheduled) return answer(false, scheduled.error().message);
  const std::string count = std::to_string(scheduled->user_nos.size());
  auto audited = core::write_audit(call.db, actor_of(call), "user_delete_batch_request", count + " 位", "pending");
  if (!audited) return answer(false, audited.error().message);
  std::string nos;
  for (std::uint32_t n : scheduled->user_nos) {
    if (!nos.empty()) nos += ',';
    nos += std::to_string(n);
  }
  return web::HttpReply{"200 OK", "application/json",
                        "{\"ok\":true,\"token\":" + web::json_quoted(scheduled->token) + ",\"count\":" + count +
                            ",\"user_nos\":[" + nos + "],\"seconds\":" + std::to_string(kDeleteDelaySeconds) +
                            ",\"msg\":" + web::json_quoted("已刪除 " + count + " 位") + "}"};
}

Reply handle_users_batch_delete_undo(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto cancelled = cancel_person_deletes(call.db, web::form_text(f, "token"));
  if (!cancelled) return answer(false, cancelled.error().message);
  if (*cancelled == 0) return answer(false, kCannotUndoText);
  const std::string count = std::to_string(*cancelled);
  auto audited = core::write_audit(call.db, actor_of(call), "user_delete_batch_undo", count + " 位", "restored");
  if (!audited) return answer(false, audited.error().message);
  return web::HttpReply{"200 OK", "application/json",
                        "{\"ok\":true,\"count\":" + count + ",\"msg\":" + web::json_quoted("已復原 " + count + " 位") + "}"};
}

}  // namespace vorn::people
