/*
 * Answers the web requests that preview and apply a legacy import and that preview and download
 * the roll-back export. Import handlers check rights before parsing the form and again once the
 * submitted people text is known, because its columns can demand a further right. Installing from
 * folders pauses event collection before it writes anything, and no handler here resumes it.
 * Export handlers read their range from the query and build the package anew on each request, the
 * preview sending its summary and the download its archive.
 */
#include "backup/legacy_routes.h"

#include <fmt/format.h>

#include "access/holidays.h"
#include "backup/collection_pause.h"
#include "backup/legacy_apply.h"
#include "backup/legacy_export.h"
#include "backup/legacy_preview.h"
#include "core/base64.h"
#include "people_io/people_table.h"
#include "web/reply.h"

namespace vorn::backup {

namespace {

using RouteReply = Result<std::optional<web::HttpReply>>;

// The body must already be JSON, as it is sent unchanged; plain message texts go through
// msg_reply.
RouteReply reply(std::string_view status, std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{std::string(status), "application/json", std::move(body)});
}
RouteReply msg_reply(std::string_view status, bool ok, std::string_view text) {
  return std::optional<web::HttpReply>(web::json_msg_reply(status, ok, text));
}

// "people" and "attendance"; a people text whose header names access-settings columns needs "access" as well, as
// it does in the people import, so the legacy road is no way around that right.
bool import_allowed(const web::RouteCall& call, const std::optional<std::string>& people_text) {
  // Refusing a call without a session here is what lets the apply handlers use call.session->id
  // afterwards without another test.
  if (!call.session) return false;
  const auto& words = call.session->permissions;
  if (!web::has_permission(words, "people") || !web::has_permission(words, "attendance")) return false;
  // With no people text this last test passes, which is how the first check, made before the form
  // is parsed, tests just the two basic rights.
  return !people_text || !people_io::header_has_policy_columns(*people_text) || web::has_permission(words, "access");
}

// Any other value leaves existing people as they are, so updating has to be asked for explicitly.
bool update_mode(const web::FormFields& form) { return web::form_text(form, "mode") == "update"; }

// The separate use_ field decides, not the text: with it set to 1, an empty text is still an
// override and replaces what the scan would use.
std::optional<std::string> override_field(const web::FormFields& form, const std::string& name) {
  if (web::form_text(form, "use_" + name) != "1") return std::nullopt;
  return web::form_text(form, name);
}

// Here an empty text does mean none, unlike in override_field.
std::optional<std::string> date_field(const web::FormFields& form, std::string_view name) {
  std::string text = web::form_text(form, name);
  if (text.empty()) return std::nullopt;
  return text;
}

struct ExportQuery {
  web::CivilDate from, to;
  int year = 0;
};

std::optional<ExportQuery> export_query(const web::RouteCall& call) {
  const web::FormFields q = web::parse_form_fields(call.request.query);
  auto from = web::is_valid_ymd(web::form_text(q, "from"));
  auto to = web::is_valid_ymd(web::form_text(q, "to"));
  const std::string year = web::form_text(q, "year");
  // Digits only and at most six of them keep std::stoi from throwing on a bad or overflowing
  // number. The order of the dates and the range of the year are not tested here but passed on to
  // build_legacy_export.
  if (!from || !to || year.empty() || year.size() > 6 ||
      !std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return ExportQuery{*from, *to, std::stoi(year)};
}

constexpr std::string_view kExportFieldsText = "請選擇進出紀錄的起訖日期與假日年度";

}  // namespace

LegacyScanRequest legacy_scan_request_of_form(const web::FormFields& form) {
  LegacyScanRequest req;
  // The default applies only when the field is absent; a folder field sent empty stays empty.
  req.client_dir = form.contains("client_dir") ? web::form_text(form, "client_dir") : std::string(kDefaultClientDir);
  req.server_dir = form.contains("server_dir") ? web::form_text(form, "server_dir") : std::string(kDefaultServerDir);
  req.date_from = date_field(form, "date_from");
  req.date_to = date_field(form, "date_to");
  req.users_override = override_field(form, "users_override");
  req.punches_override = override_field(form, "punches_override");
  req.zones_override = override_field(form, "zones_override");
  req.holidays_override = override_field(form, "holidays_override");
  req.special_holidays_override = override_field(form, "special_holidays_override");
  req.messages_override = override_field(form, "messages_override");
  return req;
}

RouteReply handle_legacy_install_preview_route(web::RouteCall& call) {
  if (!import_allowed(call, std::nullopt)) return msg_reply("403 Forbidden", false, "需要管理者權限");
  const web::FormFields form = web::parse_form_fields(call.request.body_text);
  const LegacyScanRequest request = legacy_scan_request_of_form(form);
  // The people text is known only after parsing, so the check is repeated with it to cover
  // access-settings columns.
  if (!import_allowed(call, request.users_override)) return msg_reply("403 Forbidden", false, "需要管理者權限");
  auto preview = preview_legacy_install(call.db, request, update_mode(form));
  if (!preview) return msg_reply("400 Bad Request", false, preview.error().message);
  // The status tells only that a preview was made; its own "ok" member can still be false when the
  // people or punch part failed.
  return reply("200 OK", std::move(*preview));
}

RouteReply handle_legacy_install_apply_route(web::RouteCall& call) {
  if (!import_allowed(call, std::nullopt)) return msg_reply("403 Forbidden", false, "需要管理者權限");
  const web::FormFields form = web::parse_form_fields(call.request.body_text);
  const LegacyScanRequest request = legacy_scan_request_of_form(form);
  if (!import_allowed(call, request.users_override)) return msg_reply("403 Forbidden", false, "需要管理者權限");
  // Pausing comes after both rights checks, so a refused caller cannot stop collection, and before
  // the import, so a failed pause leaves the data untouched.
  if (auto paused = pause_collection_for_legacy(call.db, call.session->id); !paused)
    return msg_reply("409 Conflict", false, paused.error().message);
  // The fingerprint from the confirmed preview goes along so that the apply can compare it with
  // its own scan.
  auto outcome = apply_legacy_install(call.db, request, web::form_text(form, "fingerprint"),
                                      update_mode(form), call.session->id);
  if (!outcome)
    return reply("409 Conflict",
                 R"({"ok":false,"collection_paused":true,"msg":")" +
                     web::json_escape("匯入未完成；事件收取仍暫停。請先停止 701Voveda，再確認收取狀態。原因：" +
                                      outcome.error().message) +
                     "\"}");
  return reply("200 OK", R"({"ok":true,"collection_paused":true,"msg":")" +
                             web::json_escape(*outcome + " 事件收取已暫停；先停止 701Voveda，再從匯入頁確認恢復。") + "\"}");
}

RouteReply handle_legacy_folder_preview_route(web::RouteCall& call) {
  if (!import_allowed(call, std::nullopt)) return msg_reply("403 Forbidden", false, "需要管理者權限");
  const web::FormFields form = web::parse_form_fields(call.request.body_text);
  if (!import_allowed(call, web::form_text(form, "users_csv"))) return msg_reply("403 Forbidden", false, "需要管理者權限");
  // Both texts come from the form, so no folder is scanned. Errors inside either part are reported
  // in the body under status 200.
  return reply("200 OK", handle_legacy_folder_preview(call.db, web::form_text(form, "users_csv"),
                                                      web::form_text(form, "punches_csv"), update_mode(form)));
}

RouteReply handle_legacy_folder_apply_route(web::RouteCall& call) {
  if (!import_allowed(call, std::nullopt)) return msg_reply("403 Forbidden", false, "需要管理者權限");
  const web::FormFields form = web::parse_form_fields(call.request.body_text);
  if (!import_allowed(call, web::form_text(form, "users_csv"))) return msg_reply("403 Forbidden", false, "需要管理者權限");
  // Unlike the install apply, this handler does not pause collection, and a failure is answered
  // with 400.
  auto outcome = handle_legacy_folder_apply(call.db, web::form_text(form, "users_csv"),
                                            web::form_text(form, "punches_csv"), update_mode(form), call.session->id);
  if (!outcome) return msg_reply("400 Bad Request", false, outcome.error().message);
  return msg_reply("200 OK", true, *outcome);
}

RouteReply handle_legacy_export_preview_route(web::RouteCall& call) {
  auto q = export_query(call);
  // Export refusals use status 200 with "ok" false, so the page must look at the body and not the
  // status.
  if (!q) return msg_reply("200 OK", false, kExportFieldsText);
  auto package = build_legacy_export(call.db, q->from, q->to, q->year);
  if (!package) return msg_reply("200 OK", false, package.error().message);
  // The whole package is built even though just the summary is sent, so a range the download would
  // refuse is already refused here.
  return reply("200 OK", std::move(package->summary));
}

RouteReply handle_legacy_export_download_route(web::RouteCall& call) {
  auto q = export_query(call);
  if (!q) return msg_reply("200 OK", false, kExportFieldsText);
  // The package is built again from the current database, so changes made since the preview show
  // up in the download.
  auto package = build_legacy_export(call.db, q->from, q->to, q->year);
  if (!package) return msg_reply("200 OK", false, package.error().message);
  const std::string zip = legacy_export_zip(*package);
  const std::string from = access::ymd_text(q->from), to = access::ymd_text(q->to);
  // The audit entry is written only after the archive exists, so a refused export leaves no entry
  // from here.
  web::audit_call(call, "legacy_701_export", fmt::format("{}~{} 假日 {}", from, to, q->year),
                  fmt::format("{} 個檔案，事件 {} 筆", package->files.size(), package->events));
  // Hyphens are removed from the dates: 2024-02-01 to 2024-02-29 gives
  // 匯出回701_20240201-20240229.zip.
  const std::string name = "匯出回701_" + web::strip_hyphens(from) + "-" + web::strip_hyphens(to) + ".zip";
  // The archive travels as base64 inside JSON, where every 3 bytes take 4 characters, so the reply
  // is about a third larger than the file.
  return reply("200 OK", R"({"b64":")" + core::base64_encode(std::string_view(zip)) +
                             R"(","mime":"application/zip","name":)" + web::json_quoted(name) + R"(,"ok":true})");
}

}  // namespace vorn::backup
