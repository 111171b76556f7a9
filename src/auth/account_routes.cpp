/*
 * Connects the account, group and person login requests to the functions that do the work. Each
 * handler reads its fields from the form body or the query, answers 400 when a required one is
 * unusable, calls one operation with the database and session, and wraps the outcome as a JSON
 * reply. Rights are not checked here but left to the operations, which receive the session.
 * Handlers that pass the session on dereference it, so it must be set before they run.
 */
#include "auth/account_routes.h"

#include <nlohmann/json.hpp>

#include "auth/account_admin.h"
#include "auth/account_directory.h"
#include "auth/group_admin.h"
#include "auth/person_login.h"
#include "core/parse.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::auth {

namespace {
using Reply = Result<std::optional<web::HttpReply>>;

// Wraps a reply in the optional that route handlers return; the helpers below build on it, so
// every handler here ends in a filled reply.
Reply answer(web::HttpReply reply) { return std::optional<web::HttpReply>(std::move(reply)); }
Reply bad_request(std::string_view msg) { return answer(web::json_msg_reply("400 Bad Request", false, msg)); }
Reply done(std::string_view msg) { return answer(web::json_msg_reply("200 OK", true, msg)); }

web::FormFields body_fields(const web::RouteCall& call) { return web::parse_form_fields(call.request.body_text); }

// Shared by creating and resetting a login. The one-time password is always present in the reply,
// as null when the operation produced none, so the client can rely on the member.
Reply person_login_reply(const Result<PersonLoginOutcome>& outcome) {
  if (!outcome) return bad_request(outcome.error().message);
  nlohmann::json doc;
  doc["msg"] = outcome->msg;
  doc["ok"] = true;
  doc["one_time_password"] =
      outcome->one_time_password ? nlohmann::json(*outcome->one_time_password) : nlohmann::json(nullptr);
  return answer(
      web::HttpReply{"200 OK", "application/json", doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}
}  // namespace

Reply handle_accounts_route(web::RouteCall& call) {
  return answer(web::json_reply_or_500(handle_auth_accounts(call.db)));
}

Reply handle_groups_route(web::RouteCall& call) { return answer(web::json_reply_or_500(handle_auth_groups(call.db))); }

Reply handle_group_save_route(web::RouteCall& call) {
  auto saved = handle_auth_group_save(call.db, *call.session, parse_group_save_request(body_fields(call)));
  if (!saved) return bad_request(saved.error().message);
  return done(kGroupSaved);
}

Reply handle_group_delete_route(web::RouteCall& call) {
  web::PositiveId id = web::form_positive_id(body_fields(call), "id");
  // The parsed id is a variant; a null pointer here means it holds something other than a number,
  // so no delete is attempted.
  auto* n = std::get_if<std::int64_t>(&id);
  if (!n) return bad_request(kChooseGroup);
  auto deleted = handle_auth_group_delete(call.db, *call.session, *n);
  if (!deleted) return bad_request(deleted.error().message);
  return done(kGroupDeleted);
}

Reply handle_accounts_batch_route(web::RouteCall& call) {
  web::FormFields f = body_fields(call);
  std::optional<std::int64_t> group;
  // A missing or unreadable group is not an error yet: enabling and disabling need none, and the
  // batch itself refuses a group action without one.
  if (auto n = core::parse_int<std::int64_t>(web::form_text(f, "group_id"))) group = *n;
  auto outcome = handle_auth_accounts_batch(call.db, *call.session, web::form_text(f, "action"),
                                            parse_batch_ids(web::form_text(f, "ids")), group);
  if (!outcome) return bad_request(outcome.error().message);
  return done(*outcome);
}

Reply handle_account_save_route(web::RouteCall& call) {
  auto request = parse_account_save_request(body_fields(call));
  if (!request) return bad_request(request.error().message);
  auto saved = save_account(call.db, *call.session, *request);
  // Once the form has been parsed, a failed save answers 200 with ok false, unlike the 400 for a
  // malformed form and for failures in the other handlers. Clients have to look at ok and not only
  // at the status.
  if (!saved) return answer(web::json_msg_reply("200 OK", false, saved.error().message));
  // The presence of an id tells an edit from a creation, the same test save_account uses.
  return done(request->id ? kAccountSaved : kAccountCreated);
}

Reply handle_person_login_route(web::RouteCall& call) {
  // This read takes the person from the query string, while the two handlers that change a login
  // take it from the form body.
  auto user_no = web::form_u32(web::parse_form_fields(call.request.query), "user_no");
  if (!user_no) return bad_request(kChoosePerson);
  auto status = person_login_status(call.db, *call.session, *user_no);
  if (!status) return bad_request(status.error().message);
  // The status is already JSON text, so it goes out as the body unchanged.
  return answer(web::HttpReply{"200 OK", "application/json", *status});
}

Reply handle_person_login_save_route(web::RouteCall& call) {
  web::FormFields f = body_fields(call);
  auto user_no = web::form_u32(f, "user_no");
  if (!user_no) return bad_request(kChoosePerson);
  return person_login_reply(create_person_login(call.db, *call.session, *user_no, web::form_text(f, "login")));
}

Reply handle_person_login_reset_route(web::RouteCall& call) {
  auto user_no = web::form_u32(body_fields(call), "user_no");
  if (!user_no) return bad_request(kChoosePerson);
  return person_login_reply(reset_person_login(call.db, *call.session, *user_no));
}

}  // namespace vorn::auth
