/*
 * Answers the web requests that show the state of event collection, settle or isolate a held-up
 * queue event, and read or change the idle polling intervals. Each handler checks its input,
 * leaves the queue or settings work to the functions it calls, and turns their result into a JSON
 * reply. The intervals saved here reach the collection threads through the database:
 * AddressCollector::idle_sleep_ms reads them again before an idle sleep, so a change needs no
 * restart.
 */
#include "events/collection_routes.h"

#include "core/database.h"
#include "core/parse.h"
#include "events/collection_status.h"
#include "events/poll_interval.h"
#include "events/queue_isolation.h"
#include "events/queue_resolve.h"
#include "web/form.h"

namespace vorn::events {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

// A refusal is also returned as a successful Result holding a reply, so the user gets this text
// and not a handler error.
Reply msg(std::string_view status, bool ok, std::string_view text) {
  return std::optional<web::HttpReply>(web::json_msg_reply(status, ok, text));
}

// False without a session, so a handler that has passed this check may dereference call.session.
bool holds(const web::RouteCall& call, std::string_view word) {
  return call.session && web::has_permission(call.session->permissions, word);
}

std::optional<std::int64_t> actor(const web::RouteCall& call) {
  if (!call.session) return std::nullopt;
  return call.session->id;
}

}  // namespace

Reply handle_ingestion(web::RouteCall& call) {
  auto status = collection_status_json(call.db);
  if (!status) return msg("200 OK", false, "事件接收狀態無法讀取");
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(*status)});
}

Reply handle_isolation_candidates(web::RouteCall& call) {
  if (!holds(call, "access")) return msg("403 Forbidden", false, "需要管理者權限");
  return std::optional<web::HttpReply>(web::json_reply_or_500(isolation_candidates_json(call.db)));
}

Reply handle_queue_resolve(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::string device = web::form_text(f, "device");
  auto resolved = resolve_queue(call.db, device);
  if (!resolved) return msg("200 OK", false, resolved.error().message);
  // No audit row of its own: the request and result rows of every POST record the decision.
  return msg("200 OK", true, kResolvedText);
}

Reply handle_queue_isolate(web::RouteCall& call) {
  if (!holds(call, "access")) return msg("403 Forbidden", false, "需要管理者權限");
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  // Parsed before the database is opened, so an invalid number costs no connection.
  auto receipt = core::parse_int<std::int64_t>(web::form_text(f, "receipt_id"));
  if (!receipt) return msg("200 OK", false, "收據編號無效");
  auto db = core::open_database(call.db_path);
  if (!db) return msg("200 OK", false, db.error().message);
  // The session id can be read without a test because holds() above has already refused a request
  // without a session.
  auto isolated = isolate_queue_event(*db, *receipt, call.session->id);
  if (!isolated) return msg("200 OK", false, isolated.error().message);
  return msg("200 OK", true, kIsolatedText);
}

Reply handle_collection_settings(web::RouteCall& call) {
  // The lambda gives TRY a Result to return from, so a failure of one of the three reads ends in
  // the single reply below.
  auto body = [&]() -> Result<std::string> {
    const std::uint64_t direct = TRY(read_event_idle_poll_ms(call.db));
    const std::uint64_t branch = TRY(read_branch_event_idle_poll_ms(call.db));
    auto branches = TRY(call.db.query_int("SELECT EXISTS(SELECT 1 FROM branches)"));
    return "{\"ok\":true,\"idle_poll_ms\":" + std::to_string(direct) + ",\"branch_idle_poll_ms\":" +
           std::to_string(branch) + ",\"has_branches\":" + (branches.value_or(0) ? "true" : "false") + "}";
  }();
  return std::optional<web::HttpReply>(web::json_reply_or_500(body));
}

Reply handle_collection_settings_save(web::RouteCall& call) {
  if (!holds(call, "devices")) return msg("403 Forbidden", false, "需要門禁管理權限");
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  constexpr std::string_view kInvalid = "請選擇有效的收取間隔";
  auto direct_field = f.find("idle_poll_ms");
  if (direct_field == f.end()) return msg("400 Bad Request", false, kInvalid);
  auto direct = core::parse_int<std::uint64_t>(direct_field->second);
  if (!direct) return msg("400 Bad Request", false, kInvalid);
  // Stays empty when the field is absent, which leaves the branch interval unchanged; a field that
  // is present but unparsable refuses the whole request before anything is written.
  std::optional<std::uint64_t> branch;
  if (auto it = f.find("branch_idle_poll_ms"); it != f.end()) {
    auto parsed = core::parse_int<std::uint64_t>(it->second);
    if (!parsed) return msg("400 Bad Request", false, kInvalid);
    branch = *parsed;
  }
  auto saved = [&]() -> Result<void> {
    // The write lock is taken before the old values are read, so no other connection can change
    // them before the save. A failing step returns before the commit, so no interval is stored
    // without its audit row.
    auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
    const std::uint64_t old_direct = TRY(read_event_idle_poll_ms(call.db));
    TRY(save_event_idle_poll_ms(call.db, *direct));
    // Changing 3000 to 5000, and the branch interval from 10000 to 8000, records "3000->5000
    // branch 10000->8000".
    std::string detail = std::to_string(old_direct) + "->" + std::to_string(*direct);
    if (branch) {
      const std::uint64_t old_branch = TRY(read_branch_event_idle_poll_ms(call.db));
      TRY(save_branch_event_idle_poll_ms(call.db, *branch));
      detail += " branch " + std::to_string(old_branch) + "->" + std::to_string(*branch);
    }
    TRY(web::auth_hooks()->write_audit(call.db, actor(call), "collection_poll_interval_save", detail, "saved"));
    return tx.commit();
  }();
  if (!saved) return msg("400 Bad Request", false, saved.error().message);
  return msg("200 OK", true, "事件收取間隔已儲存；有事件時仍會立即連續收取");
}

}  // namespace vorn::events
