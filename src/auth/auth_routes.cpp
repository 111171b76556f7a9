/*
 * Connects the sign-in, account, preference and audit routes to the operations behind them: a
 * handler decodes the form body or the query string, calls its operation and shapes the result
 * into a reply. Replies leave in two ways. answer() hands the reply back to the caller, while
 * written() reports that it has already gone out through call.writer, as the replies with a
 * Set-Cookie line do. Handlers that use call.session dereference it without a test, so it must be
 * set before they run.
 */
#include "auth/auth_routes.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "auth/account_email.h"
#include "auth/audit_list.h"
#include "auth/auth_me.h"
#include "auth/login.h"
#include "auth/password.h"
#include "auth/password_change.h"
#include "auth/password_reset.h"
#include "auth/prefs.h"
#include "auth/remote_login.h"
#include "auth/setup.h"
#include "auth/support_login.h"
#include "cloud/cloud_account.h"
#include "cloud/support_settings.h"
#include "controller/rooms.h"
#include "core/parse.h"
#include "core/text.h"
#include "platform/clock.h"
#include "web/form.h"
#include "web/login_reply.h"
#include "web/modules.h"
#include "web/proxy.h"
#include "web/reply.h"

namespace vorn::auth {

namespace {
using Reply = Result<std::optional<web::HttpReply>>;

Reply answer(web::HttpReply reply) { return std::optional<web::HttpReply>(std::move(reply)); }
// A success that holds no reply tells the caller that the reply has already been written; a failed
// write is passed up as the error.
Reply written(Result<void> io) {
  if (!io) return std::unexpected(io.error());
  return std::optional<web::HttpReply>();
}

// Gives a complete header line, CRLF included. Secure is added only under https, since browsers
// generally do not return a Secure cookie over plain http and the session would be lost there.
std::string cookie_line(const web::RouteCall& call, std::string_view cookie) {
  return "Set-Cookie: " + std::string(cookie) + (call.https ? "; Secure" : "") + "\r\n";
}

web::FormFields body_fields(const web::RouteCall& call) { return web::parse_form_fields(call.request.body_text); }

// The address counted by the failure limits: a trusted proxy's single X-Forwarded-For address, else the peer.
std::string client_address(const web::RouteCall& call) {
  const web::HttpRequest& r = call.request;
  if (web::forwarded_client(r.client, r.headers, web::proxy_settings())) {
    if (auto xff = r.header("x-forwarded-for")) {
      // A header that does not parse as one address falls through to the peer address. The text
      // counted is rebuilt from the parsed address, not copied from the header.
      if (auto ip = web::parse_ip(*xff)) return ip->text();
    }
  }
  return r.client.text();
}

Reply signed_in_reply(web::RouteCall& call, const NewSession& session) {
  return written(web::write_http_reply(call.writer, "200 OK", "application/json", web::json_ok_msg(true, "登入成功"),
                                       cookie_line(call, session.cookie)));
}

// The reply to a refusal: status as given, or 503 when it is a hashing turn that did not come in time.
Reply refusal(std::string_view status, const Error& error) {
  return answer(web::json_msg_reply(error.code == kHashBusyCode ? "503 Service Unavailable" : status, false,
                                    error.message));
}

// Both the password step and the code step build their context here, so the host and the client
// address are worked out alike in the two requests.
RemoteLoginContext remote_context(const web::RouteCall& call) {
  // The host as the remote listener matched it (without regard to case).
  return RemoteLoginContext{core::to_lower_ascii(call.request.header_or_empty("host")), client_address(call),
                            std::string(call.request.header_or_empty("cookie")), call.db_path,
                            remote_login_policy(call.db_path)};
}

// The reset replies: members in name order (msg, ok, token).
Reply reset_reply(const ResetReply& r) {
  nlohmann::json doc;
  doc["msg"] = r.msg;
  doc["ok"] = r.ok;
  // The token member is left out, not sent empty, so a refusal carries msg and ok alone.
  if (r.ok && !r.token.empty()) doc["token"] = r.token;
  return answer(web::HttpReply{r.status, "application/json", doc.dump()});
}

// Database failures of the account description's extra members fall back to false.
bool or_false(const Result<bool>& r) { return r && *r; }

}  // namespace

Reply handle_login_route(web::RouteCall& call) {
  web::FormFields f = body_fields(call);
  // This branch has to return before handle_login is reached: falling through would sign an
  // outside caller in on the password alone, without the e-mailed code.
  if (call.listener == web::ListenerKind::remote)
    return written(web::login_reply(call.writer, handle_remote_login(call.db, remote_context(call),
                                                                     web::form_text(f, "username"),
                                                                     web::form_text(f, "password"))));
  auto outcome = handle_login(call.db, web::form_text(f, "username"), web::form_text(f, "password"),
                              client_address(call));
  if (!outcome) return refusal("401 Unauthorized", outcome.error());
  return signed_in_reply(call, outcome->session);
}

Reply handle_login_code_route(web::RouteCall& call) {
  web::FormFields f = body_fields(call);
  // Only the exact text "1" asks to be remembered; an absent field or other text counts as no.
  return written(web::login_reply(call.writer, check_remote_login_code(call.db, remote_context(call),
                                                                       web::form_text(f, "code"),
                                                                       web::form_text(f, "remember") == "1")));
}

Reply handle_reset_start_route(web::RouteCall& call) {
  web::FormFields f = body_fields(call);
  return reset_reply(reset_start(call.db, call.db_path, web::form_text(f, "username"), client_address(call)));
}

Reply handle_reset_finish_route(web::RouteCall& call) {
  web::FormFields f = body_fields(call);
  // No session links this request to the start step; the token, the code and the new password all
  // arrive as form fields.
  return reset_reply(reset_password_with_code(call.db, call.db_path, web::form_text(f, "token"),
                                              web::form_text(f, "code"), web::form_text(f, "password"),
                                              client_address(call)));
}

Reply handle_support_login_route(web::RouteCall& call) {
  web::FormFields f = body_fields(call);
  SupportRequest request;
  // The origin is set only when the header was sent, whereas a missing Host becomes an empty text.
  if (auto origin = call.request.header("origin")) request.origin = std::string(*origin);
  request.host = std::string(call.request.header_or_empty("host"));
  request.ticket = web::form_text(f, "ticket");
  // Whole seconds, rounded down: 1999 ms gives 1.
  request.now = platform::unix_ms() / 1000;
  SupportReply r = handle_support_login(call.db, call.db_path, request);
  // Status, type, body and extra header lines all come from the operation, so cookie_line plays no
  // part here.
  return written(web::write_http_reply(call.writer, r.status, r.content_type, r.body, r.headers));
}

Reply handle_cloud_support_route(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  // A group that is no number names no group.
  std::optional<std::int64_t> group;
  if (auto id = core::parse_int<std::int64_t>(web::form_text(f, "group"))) group = *id;
  auto saved = handle_cloud_support(call.db, web::form_text(f, "enabled") == "1", group,
                                    web::form_text(f, "lan") == "1", web::call_actor(call));
  // A refused save returns here, so the heartbeat goes out only after the settings were accepted.
  if (!saved) return answer(web::json_msg_reply("400 Bad Request", false, saved.error().message));
  // The cloud service learns the switch at once; its answer does not change this one.
  (void)cloud::send_heartbeat(call.db, call.db_path);
  return answer(web::json_msg_reply("200 OK", true, kSupportSaved));
}

Reply handle_setup_route(web::RouteCall& call) {
  web::FormFields f = body_fields(call);
  auto session = handle_auth_setup(call.db, web::form_text(f, "username"), web::form_text(f, "password"),
                                   web::form_text(f, "email"));
  if (!session) return refusal("401 Unauthorized", session.error());
  // Setup ends with the same reply and cookie as a login, so the first account is signed in
  // without a second request.
  return signed_in_reply(call, *session);
}

Reply handle_logout_route(web::RouteCall& call) {
  const web::WebSession& s = *call.session;
  // Runs before anything is written: if it fails, the error goes up and the browser keeps its
  // cookie instead of being told that it is signed out.
  TRY(handle_auth_logout(call.db, s, call.request.header_or_empty("cookie")));
  // The name must be the one this listener uses; clearing the other would leave the browser's
  // session cookie in place.
  std::string_view name = call.listener == web::ListenerKind::remote ? kRemoteSessionCookie : kLocalSessionCookie;
  return written(web::write_http_reply(call.writer, "200 OK", "application/json", web::json_ok_msg(true, "已登出"),
                                       cookie_line(call, session_clear_cookie(name))));
}

Reply handle_me_route(web::RouteCall& call) {
  const web::WebSession& s = *call.session;
  // With exceptions switched off, a text that does not parse comes back as a discarded value,
  // which the next line turns into an error. Parsing it again lets the members below be added to
  // the same object.
  nlohmann::json doc = nlohmann::json::parse(handle_auth_me(s), nullptr, false);
  if (doc.is_discarded()) return fail("account description is not valid JSON");
  doc["modules"] = nlohmann::json::parse(web::modules_json(web::read_usage_scenario(call.db)), nullptr, false);
  doc["power_savers"] = controller::has_power_saver_units(call.db);
  doc["self_log"] = web::self_service_switches(call.db, "log");
  doc["remote"] = call.listener == web::ListenerKind::remote;
  // The setting is looked up only for support sessions, because the && stops at the first false;
  // for other callers the member is false.
  doc["support_lan"] = s.is_support() && or_false(cloud::support_lan_enabled(call.db));
  if (s.is_support()) {
    auto group = cloud::auth_group_name(call.db);
    // The member exists only for support sessions, and is null when the group's name could not be
    // read.
    doc["support_group"] = group ? nlohmann::json(*group) : nlohmann::json(nullptr);
  }
  doc["email_missing"] = or_false(account_email_missing(call.db, s.id));
  // The replace handler writes U+FFFD for bytes that are not UTF-8, where a plain dump() would
  // throw.
  return answer(web::HttpReply{"200 OK", "application/json",
                               doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

Reply handle_my_email_route(web::RouteCall& call) {
  web::FormFields f = body_fields(call);
  auto stored = handle_auth_my_email(call.db, *call.session, web::form_text(f, "email"));
  if (!stored) return answer(web::json_msg_reply("400 Bad Request", false, stored.error().message));
  nlohmann::json doc;
  // Sends back the address the operation returned, not the text that was submitted.
  doc["email"] = *stored;
  doc["msg"] = "Email 已儲存";
  doc["ok"] = true;
  return answer(web::HttpReply{"200 OK", "application/json", doc.dump()});
}

Reply handle_password_change_route(web::RouteCall& call) {
  web::FormFields f = body_fields(call);
  auto fresh = handle_auth_password_change(call.db, *call.session, web::form_text(f, "current_password"),
                                           web::form_text(f, "new_password"));
  if (!fresh) return refusal("400 Bad Request", fresh.error());
  // The change gives the caller a new session, so the page has to take the new csrf from this body
  // while the browser takes the new cookie from the header.
  std::string body = "{\"ok\":true,\"msg\":\"密碼已更新，其他登入已撤銷\",\"csrf\":\"" + web::json_escape(fresh->csrf) +
                     "\"}";
  return written(web::write_http_reply(call.writer, "200 OK", "application/json", body,
                                       cookie_line(call, fresh->cookie)));
}

Reply handle_audit_route(web::RouteCall& call) {
  // The fields of a GET request stand in the query string, so body_fields would find nothing here.
  AuditQuery query = parse_audit_query(web::parse_form_fields(call.request.query));
  return answer(web::json_reply_or_500(handle_auth_audit(call.db, query)));
}

Reply handle_prefs_route(web::RouteCall& call) {
  web::FormFields f = web::parse_form_fields(call.request.query);
  std::string key = web::form_text(f, "key");
  // Preferences are read under the session's own id; the request supplies only the key.
  auto value = handle_prefs(call.db, call.session->id, key);
  // A refusal also goes out as 200, so the page has to test ok and not the status.
  if (!value) return answer(web::json_msg_reply("200 OK", false, value.error().message));
  nlohmann::json doc;
  doc["key"] = key;
  doc["ok"] = true;
  doc["value"] = *value;
  return answer(web::HttpReply{"200 OK", "application/json",
                               doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

Reply handle_prefs_save_route(web::RouteCall& call) {
  web::FormFields f = body_fields(call);
  auto saved = handle_prefs_save(call.db, call.session->id, web::form_text(f, "key"), web::form_text(f, "value"));
  // As with reading, only ok tells a refused save from a stored one.
  if (!saved) return answer(web::json_msg_reply("200 OK", false, saved.error().message));
  return answer(web::json_msg_reply("200 OK", true, "已儲存"));
}

}  // namespace vorn::auth
