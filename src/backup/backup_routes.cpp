/*
 * Maps the backup requests onto the functions that do the work and turns their results into HTTP
 * replies. Each handler first checks the permission, then parses its input where it has some,
 * calls one or two backup functions on call.db and replies in JSON. The download is the exception:
 * it writes its answer straight to call.writer and returns an empty optional. Results of type
 * Outcome go through outcome_reply, so restore, switch, reset and the collection confirmation
 * share the same status rule.
 */
#include "backup/backup_routes.h"

#include "backup/backup_list.h"
#include "backup/backup_schedule.h"
#include "backup/clear_all.h"
#include "backup/collection_pause.h"
#include "backup/external_backup.h"
#include "backup/full_restore.h"
#include "backup/restore_points.h"
#include "core/audit.h"
#include "core/parse.h"
#include "platform/files.h"
#include "web/form.h"

namespace vorn::backup {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply msg(std::string_view status, bool ok, std::string_view text) {
  return std::optional<web::HttpReply>(web::json_msg_reply(status, ok, text));
}

Reply json(std::string_view status, std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{std::string(status), "application/json", std::move(body)});
}

// Handlers use call.session->id without a test of their own, so this check has to come first: it
// is false without a session, and the handler then returns before the pointer is used.
bool admin(const web::RouteCall& call) {
  return call.session && web::has_permission(call.session->permissions, "system");
}

Reply refuse_non_admin() { return msg("403 Forbidden", false, "需要管理者權限"); }

// The uploaded file's name as the browser sends it, percent-encoded; a label only.
std::string upload_name(const web::RouteCall& call) {
  auto header = call.request.header("x-backup-filename");
  return header ? web::percent_decode(*header) : std::string("backup.sqlite");
}

Reply outcome_reply(const Outcome& outcome) {
  // Outcome says failed where the reply says ok, so the flag is turned round here.
  return msg(outcome.failed ? "409 Conflict" : "200 OK", !outcome.failed, outcome.message);
}



// A JSON text with 200, or its error with 500.
Reply text_or_500(const Result<std::string>& body) {
  // The same error text that the backup function returned is shown to the administrator.
  if (!body) return msg("500 Internal Server Error", false, body.error().message);
  return json("200 OK", *body);
}

}  // namespace

Reply handle_backups_page_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  return text_or_500(backups_page_json(call.db));
}

Reply handle_backup_create_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  // The fixed label marks the point in the list as one made by hand; its kind is the same one
  // clear_all_data gives its safety point.
  auto id = create_backup_point(call.db, "手動建立的安全備份", kKindRestoreGuard);
  if (!id) return msg("500 Internal Server Error", false, id.error().message);
  return msg("200 OK", true, "已建立並驗證手動安全備份 #" + std::to_string(*id) + "。");
}

Reply handle_backup_download_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  // The id comes from the query string here, while the restore route reads it from the body.
  auto id = core::parse_int<std::int64_t>(web::form_text(web::parse_form_fields(call.request.query), "id"));
  if (!id) return msg("400 Bad Request", false, "備份編號無效");
  // The full check runs before the audit row and before any byte is sent, so a refused point can
  // still be answered with a plain 409.
  auto point = download_backup_point(call.db, *id);
  if (!point) return msg("409 Conflict", false, point.error().message);
  // The download is recorded before the file leaves; a failure to record it does not stop it.
  (void)core::write_audit(call.db, call.session->id, "database_backup_download", "backup=" + std::to_string(*id), "ok");
  // The names are for the browser only; the file that is sent is the one at the path of the
  // checked point.
  const DownloadName name = backup_download_name(call.db, *id);
  TRY(web::write_file_download(call.writer, platform::utf8_path(point->path), name.plain, name.full));
  // An empty optional means that the reply has already been written and there is none left to
  // send.
  return std::optional<web::HttpReply>();
}

Reply handle_restore_collection_confirm_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  return outcome_reply(confirm_restore_collection(call.db, call.session->id));
}

Reply handle_backup_import_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  // Loading only adds a restore point, and the reply says so: the live data changes when a restore
  // is asked for separately.
  auto id = load_external_backup(call.db, call.request.body, upload_name(call));
  if (!id) return msg("400 Bad Request", false, id.error().message);
  (void)core::write_audit(call.db, call.session->id, "database_backup_import", "backup=" + std::to_string(*id), "ok");
  return msg("200 OK", true,
             "外部備份已載入並通過 SQLite 完整性檢查，還原點 #" + std::to_string(*id) +
                 "。目前資料沒有變更；請在清單確認後，再明確選擇「完整還原至此」。");
}

Reply handle_backup_switch_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  // The session's account id is not passed on here, unlike in the restore below.
  return outcome_reply(switch_to_external_backup(call.db, call.request.body, upload_name(call)));
}

Reply handle_backup_restore_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  auto id = core::parse_int<std::int64_t>(web::form_text(web::parse_form_fields(call.request.body_text), "id"));
  if (!id) return msg("400 Bad Request", false, "還原點編號無效");
  // The account id goes along with the point id, so the restore knows who asked for it.
  return outcome_reply(restore_backup_point(call.db, *id, call.session->id));
}

Reply handle_backup_reset_route(web::RouteCall& call) {
  if (!admin(call)) return refuse_non_admin();
  // The confirmation text is passed on as typed; clear_all_data trims and compares it.
  const Outcome outcome =
      clear_all_data(call.db, web::form_text(web::parse_form_fields(call.request.body_text), "confirm"));
  // A cleared database is a fresh install: the router's result row of this request would carry the old session's
  // account id into it, where the first administrator set up next gets that id. The connection is given back at
  // once, so that no such row is written; the request's own row stays with the data it cleared.
  if (outcome.data_replaced) web::close_request_database(call);
  // The outcome is a local copy of the result, so the reply needs nothing from the closed
  // connection.
  return outcome_reply(outcome);
}

Reply handle_backup_schedule_route(web::RouteCall& call, CloudBackupReader cloud_backup) {
  if (!admin(call)) return refuse_non_admin();
  return text_or_500(backup_schedule_status_json(call.db, cloud_backup));
}

Reply handle_backup_schedule_save_route(web::RouteCall& call, CloudBackupReader cloud_backup) {
  if (!admin(call)) return refuse_non_admin();
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  // A count that falls back to 0 lies below the minimum of 3, so the save refuses it instead of
  // storing a default.
  auto saved = save_backup_schedule_settings(call.db, web::form_text(f, "secondary_dir"),
                                             web::form_u64_or(f, "local_retention", 0),
                                             web::form_u64_or(f, "secondary_retention", 0));
  if (!saved) return msg("400 Bad Request", false, saved.error().message);
  // The status is read back from the database, so the page shows what was stored and not what was
  // typed.
  auto status = backup_schedule_status_json(call.db, cloud_backup);
  if (!status) return msg("400 Bad Request", false, status.error().message);
  return json("200 OK", std::move(*status));
}

}  // namespace vorn::backup
