#include "people/delete_routes.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/audit.h"
#include "people/person_deletes.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply answer(bool ok, std::string_view msg) { return web::json_msg_reply("200 OK", ok, msg); }

// An object written with its members in name order.
Reply sorted_reply(const nlohmann::json& value) {
  return web::HttpReply{"200 OK", "application/json", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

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
  const std::size_t n = scheduled->user_nos.size();
  // The deletions are already due in ten seconds: an audit row that cannot be written must not turn the answer
  // into a failure without the undo token.
  (void)core::write_audit(call.db, actor_of(call), "user_delete_batch_request", std::to_string(n) + " 位", "pending");
  return sorted_reply({{"count", n},
                       {"msg", "已刪除 " + std::to_string(n) + " 位"},
                       {"ok", true},
                       {"seconds", kDeleteDelaySeconds},
                       {"token", scheduled->token},
                       {"user_nos", scheduled->user_nos}});
}

Reply handle_users_batch_delete_undo(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto cancelled = cancel_person_deletes(call.db, web::form_text(f, "token"));
  if (!cancelled) return answer(false, cancelled.error().message);
  if (*cancelled == 0) return answer(false, kCannotUndoText);
  const std::string count = std::to_string(*cancelled);
  // The people are restored already; the answer says so whether or not the audit row could be written.
  (void)core::write_audit(call.db, actor_of(call), "user_delete_batch_undo", count + " 位", "restored");
  return sorted_reply({{"count", *cancelled}, {"msg", "已復原 " + count + " 位"}, {"ok", true}});
}

Reply handle_users_delete_refusals(web::RouteCall& call) {
  const web::FormFields q = web::parse_form_fields(call.request.query);
  const std::int64_t since = static_cast<std::int64_t>(std::min<std::uint64_t>(
      web::form_u64_or(q, "since", 0), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return web::json_reply_or_500(delete_refusals_json(call.db, since));
}

}  // namespace vorn::people
