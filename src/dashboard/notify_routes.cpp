/*
 * Answers the notification screen: shows the rules in force with the local choices, saves those
 * choices and sends a test message. Each handler is a thin layer over a function that does the
 * work; the two that act also write an audit entry before text_reply turns the result into the
 * HTTP answer. The overview combines the cloud's rules, the local settings and the newest outbox
 * rows, and fills in defaults or empty lists where a source cannot be read.
 */
#include "dashboard/notify_routes.h"

#include <algorithm>

#include "auth/account_admin.h"
#include "cloud/cloud_client.h"
#include "controller/event_names.h"
#include "core/audit.h"
#include "core/settings.h"
#include "dashboard/notify_outbox.h"
#include "dashboard/notify_settings.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::dashboard {

namespace {

using nlohmann::json;

bool holds(const std::vector<std::int64_t>& codes, std::int64_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The name is looked up by the code's low byte, while the code itself is returned whole. A fixed
// code comes from the rules and cannot be switched off here.
json code_entry(std::int64_t code, bool fixed, bool on) {
  return json{{"code", code},
              {"name", std::string(controller::event_func_name(static_cast<std::uint8_t>(code & 0xFF)))},
              {"fixed", fixed},
              {"on", on}};
}

// The ten newest rows; empty when the outbox or any row cannot be read.
json recent_rows(core::Db& db) {
  json rows = json::array();
  auto stmt = db.prepare("SELECT kind, body, created_at, status, error FROM notify_outbox "
                         "ORDER BY created_at DESC, key LIMIT 10");
  if (!stmt) return rows;
  while (true) {
    auto more = stmt->step();
    if (!more) return json::array();
    if (!*more) break;
    // A body that does not parse or lacks a member gives null for it, so the row is still listed
    // with its status and error.
    const json body = json::parse(stmt->text(1), nullptr, false);
    auto member = [&](const char* name) {
      return body.is_object() && body.contains(name) ? body[name] : json(nullptr);
    };
    // "at" is the time the row was queued, not the "at" inside the body: an outage shows up later
    // here than it began.
    rows.push_back(json{{"kind", stmt->text(0)},
                        {"device", member("device")},
                        {"event", member("event")},
                        {"at", stmt->int64(2)},
                        {"status", stmt->text(3)},
                        {"error", stmt->text(4)}});
  }
  return rows;
}

// A failure becomes an ordinary 400 reply carrying its message, so the router receives a reply in
// both cases and not an error.
Result<std::optional<web::HttpReply>> text_reply(const Result<std::string>& result) {
  if (!result) return std::optional(web::json_msg_reply("400 Bad Request", false, result.error().message));
  return std::optional(web::json_msg_reply("200 OK", true, *result));
}

// A call without a session is recorded without an account id. The write's own result is dropped,
// so a failed audit does not change the answer to the user.
void audit(web::RouteCall& call, std::string_view action, std::string_view target, bool ok) {
  (void)core::write_audit(call.db, call.session ? std::optional<std::int64_t>(call.session->id) : std::nullopt, action,
                          target, ok ? "ok" : "failed");
}

}  // namespace

std::string notify_overview(const std::string& db_path, core::Db& db) {
  const auto state = cloud::load_cloud_state(db_path);
  // An unregistered site still gets a full screen, filled from the default rules and marked by
  // "registered" false.
  const NotifySettings rules = state ? notify_settings_from_cloud(*state) : default_notify_settings();
  const NotifyLocalSettings local = load_notify_local(db);

  json codes = json::array();
  // Optional codes that are also fixed are skipped below so that they are listed once. With fixed
  // 3 and 7, optional 7 and 9, and 9 chosen locally, the list is 3 and 7 fixed, then 9 optional
  // and on.
  for (std::int64_t c : rules.alarm_codes) codes.push_back(code_entry(c, true, true));
  for (std::int64_t c : rules.alarm_codes_optional)
    if (!holds(rules.alarm_codes, c)) codes.push_back(code_entry(c, false, holds(local.alarm_extra, c)));
  json events = json::array();
  // Walking kNotifyKinds gives the screen a steady order and leaves out kinds from the cloud that
  // this program does not know.
  for (std::string_view kind : kNotifyKinds)
    if (std::find(rules.events.begin(), rules.events.end(), kind) != rules.events.end()) events.push_back(kind);
  auto admins = auth::notify_accounts(db);

  const json out{{"ok", true},
                 {"registered", state.has_value()},
                 {"enabled", local.enabled},
                 {"off", local.off},
                 {"recipients", local.recipients},
                 {"admins", local.admins},
                 {"admin_emails", admins ? json(*admins) : json::array()},
                 {"default_email", state ? state->email : std::string()},
                 {"events", events},
                 {"line_events", rules.line_events},
                 {"codes", codes},
                 {"alarm_count", rules.alarm_count},
                 {"alarm_window_minutes", rules.alarm_window_minutes},
                 {"offline_minutes", rules.offline_minutes},
                 {"backup_fails", rules.backup_fails},
                 {"cloud_backup_fails", rules.cloud_backup_fails},
                 {"recipient_max", rules.recipient_max},
                 {"recent", recent_rows(db)}};
  // Invalid UTF-8 in a stored text is replaced; without this handler dump would throw.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Works while notifications are switched off, since local.enabled is not looked at, but needs a
// registered site for the credentials.
Result<std::string> send_test_notification(core::Db& db, const std::string& db_path) {
  const std::string base = cloud::cloud_base_url();
  const long long now = core::unix_now();
  const auto state = cloud::load_cloud_state(db_path);
  if (!state) return std::unexpected(Error{cloud::kCloudNotRegistered});
  const NotifyLocalSettings local = load_notify_local(db);
  const NotifySettings rules = notify_settings_from_cloud(*state);
  // The same recipient list as for real notifications, so the test shows who would receive them.
  const std::vector<std::string> to = notify_recipients(local, db, rules.recipient_max);
  // The current second in the key sets one test apart from the next.
  auto answer = cloud::cloud_post(base, kNotifyPath, cloud::credentials_of(*state),
                                  notify_message(json::object(), "test", "test:" + std::to_string(now), to));
  if (!answer) return std::unexpected(Error{answer.error()});
  // Anything but "ok" is a failure here; a "retry" answer gets no second attempt, because no row
  // is kept.
  if (!cloud::cloud_reply_flag(*answer, "ok"))
    return std::unexpected(Error{cloud::cloud_reply_msg(*answer, "雲端服務拒絕了這則通知")});
  std::string where;
  for (const std::string& a : to) where += (where.empty() ? "" : "、") + a;
  // With no recipients the message carried no "to", and the answer names the registered account's
  // address instead. Several addresses are joined with "、".
  return "測試通知已寄到 " + (to.empty() ? state->email : where);
}

Result<std::optional<web::HttpReply>> handle_notify_overview_route(web::RouteCall& call) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", notify_overview(call.db_path, call.db)});
}

Result<std::optional<web::HttpReply>> handle_notify_settings_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::string enabled = web::form_text(f, "enabled"), off = web::form_text(f, "off"),
                    extra = web::form_text(f, "extra");
  // Only the exact text "1" switches a choice on; any other value is off.
  auto result = save_notify_settings(call.db, call.db_path, enabled == "1", off, extra, web::form_text(f, "recipients"),
                                     web::form_text(f, "admins") == "1");
  // Refused forms are audited too, with the texts as they were sent. The recipients are left out
  // of the entry.
  audit(call, "notify_settings", "enabled=" + enabled + ";off=" + off + ";extra=" + extra, result.has_value());
  return text_reply(result);
}

Result<std::optional<web::HttpReply>> handle_notify_test_route(web::RouteCall& call) {
  auto result = send_test_notification(call.db, call.db_path);
  audit(call, "notify_test", "", result.has_value());
  return text_reply(result);
}

}  // namespace vorn::dashboard
