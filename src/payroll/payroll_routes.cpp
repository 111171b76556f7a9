/*
 * Turns payroll requests into calls on the payroll operations and their results into HTTP replies.
 * Each handler takes its fields from the query or the form body, runs one operation on the
 * request's connection and wraps the outcome as JSON or as a short message. Most writes pass
 * through committed(), directly or by way of in_transaction(), so a success is answered only after
 * COMMIT; the source sync and activation call their operations without it. Failures become replies
 * here too: no handler hands an operation's error on to its caller.
 */
#include "payroll/payroll_routes.h"

#include <nlohmann/json.hpp>

#include "core/parse.h"
#include "payroll/attendance_items.h"
#include "payroll/industry_templates.h"
#include "payroll/payroll_records.h"
#include "payroll/payroll_runs.h"
#include "payroll/payroll_setup.h"
#include "payroll/payroll_sources.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::payroll {

namespace {

using RouteReply = Result<std::optional<web::HttpReply>>;

RouteReply reply(web::HttpReply r) { return std::optional<web::HttpReply>(std::move(r)); }
RouteReply msg(std::string_view status, bool ok, std::string_view text) {
  return reply(web::json_msg_reply(status, ok, text));
}
// A read route: its JSON with 200 (moved, not copied: the month sheet runs to megabytes), or the error text with
// the route's status.
RouteReply json_or(std::string_view error_status, Result<std::string> body) {
  // An error body has the message shape rather than the route's own JSON, so a client has to look
  // at the status before reading the data.
  if (!body) return msg(error_status, false, body.error().message);
  return reply(web::HttpReply{"200 OK", "application/json", std::move(*body)});
}

web::FormFields body_fields(const web::RouteCall& call) { return web::parse_form_fields(call.request.body_text); }

// The transaction of the changing routes: BEGIN IMMEDIATE, the operation, COMMIT; any failure (to begin, of the
// operation, to commit) rolls back and answers 400 with its text.
template <typename Operation>
auto committed(web::RouteCall& call, Operation operation) -> decltype(operation()) {
  // The write lock is taken before the operation reads anything, so what it checks cannot be
  // changed by another connection before it writes. Two calculations of a month holding versions 1
  // and 2 therefore get 3 and 4, not 3 twice.
  auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
  // TRY returns from this function on an error, leaving tx uncommitted; the value is held back
  // until the commit has succeeded.
  auto value = TRY(operation());
  TRY(tx.commit());
  return value;
}
template <typename Operation>
RouteReply in_transaction(web::RouteCall& call, Operation operation) {
  // The outcome is kept instead of unwrapped with TRY, because a refusal has to become a 400 reply
  // and not the handler's own error.
  const Result<std::string> outcome = committed(call, operation);
  if (!outcome) return msg("400 Bad Request", false, outcome.error().message);
  return msg("200 OK", true, *outcome);
}

}  // namespace

// Nothing is read from the request, so a failure cannot be the caller's input and is answered 500,
// where the routes that take a month answer 400.
RouteReply handle_payroll_sources(web::RouteCall& call) {
  return json_or("500 Internal Server Error", list_payroll_sources(call.db));
}

RouteReply handle_payroll_templates(web::RouteCall& call) {
  return json_or("500 Internal Server Error", industry_templates(call.db));
}

RouteReply handle_payroll_setup(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  return json_or("400 Bad Request", payroll_setup(call.db, web::form_text(f, "month")));
}

RouteReply handle_payroll_template_select(web::RouteCall& call) {
  const std::string template_id = web::form_text(body_fields(call), "template_id");
  // Capturing by reference is sound because the operation runs before in_transaction returns.
  return in_transaction(call, [&]() -> Result<std::string> {
    TRY(select_industry_template(call.db, template_id, call.session->id));
    return std::string("行業範本選擇已保存；未套用薪資數值或公式");
  });
}

RouteReply handle_payroll_template_parameters(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  const std::string template_id = web::form_text(f, "template_id");
  // The request's connection is already open, so a database that cannot be opened has answered before this.
  auto field = f.find("parameters");
  // A missing field and a malformed one get different texts; an empty value counts as malformed,
  // since it is no JSON document. Both are refused before the transaction begins, so neither waits
  // for the write lock.
  if (field == f.end()) return msg("400 Bad Request", false, "缺少範本參數");
  // With exceptions turned off, bad input comes back as a discarded value, which must be tested
  // before use.
  const nlohmann::json parameters = nlohmann::json::parse(field->second, nullptr, false);
  if (parameters.is_discarded()) return msg("400 Bad Request", false, "範本參數 JSON 格式錯誤");
  return in_transaction(call, [&]() -> Result<std::string> {
    TRY(save_template_parameters(call.db, template_id, parameters, call.session->id));
    return std::string("範本參數已保存；尚未套用薪資公式");
  });
}

RouteReply handle_payroll_profile_save(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  // The fields go on unchecked: the operation validates them itself, and the first check that
  // fails supplies the 400 text.
  return in_transaction(call, [&] { return save_payroll_profile(call.db, f, call.session->id); });
}

RouteReply handle_payroll_item_save(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  return in_transaction(call, [&] { return save_payroll_item(call.db, f, call.session->id); });
}

RouteReply handle_payroll_item_delete(web::RouteCall& call) {
  // A missing or unreadable id becomes 0 and is left to the operation to answer; there is no
  // separate format error as in source activation.
  const std::int64_t id = web::form_i64_or(body_fields(call), "id", 0);
  return in_transaction(call, [&] { return delete_payroll_item(call.db, id, call.session->id); });
}

RouteReply handle_payroll_calculate(web::RouteCall& call) {
  const std::string month = web::form_text(body_fields(call), "month");
  // Uses committed directly because the reply carries the run's id, version and digest, not just a
  // text. The reply is built after the commit, so the id it names is already stored.
  const Result<CalculatedRun> run =
      committed(call, [&] { return run_payroll_calculation(call.db, month, call.session->id); });
  if (!run) return msg("400 Bad Request", false, run.error().message);
  return reply(web::HttpReply{"200 OK", "application/json", calculation_reply(*run)});
}

RouteReply handle_payroll_approve(web::RouteCall& call) {
  const std::int64_t id = web::form_i64_or(body_fields(call), "id", 0);
  // The recalculation, the comparison with the stored snapshot, the check for another approved run
  // and the status change must share this transaction; otherwise an edit could slip in between the
  // comparison and the approval.
  return in_transaction(call, [&]() -> Result<std::string> {
    TRY(approve_payroll_run(call.db, id, call.session->id));
    return std::string("覆核完成；薪資版本已鎖定並保留快照。");
  });
}

RouteReply handle_payroll_reopen(web::RouteCall& call) {
  // Reopening an official version is an administrator's act, whatever admitted the caller to payroll.
  if (!web::has_permission(call.session->permissions, "system"))
    return msg("403 Forbidden", false, "重開正式薪資需系統管理權限");
  const web::FormFields f = body_fields(call);
  const std::int64_t id = web::form_i64_or(f, "id", 0);
  // Passed on untrimmed: the operation trims it before counting, so four characters padded with
  // spaces are still refused.
  const std::string reason = web::form_text(f, "reason");
  return in_transaction(call, [&]() -> Result<std::string> {
    TRY(reopen_payroll_run(call.db, id, reason, call.session->id));
    return std::string("薪資月份已重開；舊版本保留，重新試算會建立新版本。");
  });
}

RouteReply handle_payroll_runs(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  // The list can be tens of megabytes: moved into the reply, not copied.
  auto runs = list_payroll_runs(call.db, web::form_text(f, "month"));
  // One stored run that fails its digest or JSON check refuses the whole month's list, not just
  // that run.
  if (!runs) return msg("400 Bad Request", false, runs.error().message);
  return reply(web::HttpReply{"200 OK", "application/json", std::move(*runs)});
}

RouteReply handle_payroll_attendance_suggestions(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  return json_or("400 Bad Request", suggest_attendance_items(call.db, web::form_text(f, "month")));
}

RouteReply handle_payroll_attendance_import(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  const std::string month = web::form_text(f, "month");
  const std::string items = web::form_text_or(f, "items", "[]");
  // The import returns a finished JSON body, so it goes through json_or instead of being wrapped
  // as a message by in_transaction.
  return json_or("400 Bad Request",
                 committed(call, [&] { return import_attendance_items(call.db, month, items, call.session->id); }));
}

RouteReply handle_payroll_sources_sync(web::RouteCall& call) {
  const std::string source = web::form_text(body_fields(call), "source");
  // Not wrapped in committed: the sync manages its own writes, and SQLite refuses a BEGIN inside
  // an open transaction.
  auto outcome = sync_payroll_sources(call.db, source, call.session->id, catalogue_access());
  if (!outcome) return msg("502 Bad Gateway", false, outcome.error().message);
  return msg("200 OK", true, *outcome);
}

RouteReply handle_payroll_sources_activate(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  // Parsed strictly, so an unreadable id gets its own refusal here and never reaches the
  // activation as 0.
  auto id = core::parse_int<std::int64_t>(web::form_text(f, "id"));
  if (!id) return msg("400 Bad Request", false, "資料版本編號無效");
  auto activated = activate_payroll_source(call.db, *id, web::form_text(f, "applicable_from"), call.session->id);
  if (!activated) return msg("400 Bad Request", false, activated.error().message);
  return msg("200 OK", true, "已將此官方資料版本設為待薪資計算使用；舊版本保留");
}

}  // namespace vorn::payroll
