#include "people_io/import_routes.h"

#include <fmt/format.h>

#include "people_io/import_apply.h"
#include "web/reply.h"

namespace vorn::people_io {

Result<std::string> apply_people_import(core::Db& db, std::string_view text, bool update_existing, ImportFill fill,
                                        std::optional<std::int64_t> actor_id, RestorePointMaker make_point) {
  if (!preview_people_import(db, text, update_existing, fill).starts_with("{\"ok\":true"))
    return fail("人員資料檢查未通過；沒有建立備份或匯入資料，請重新預覽");
  auto before = make_point(db, "人員匯入前", kImportBeforeKind);
  if (!before) return fail(fmt::format("匯入前安全備份失敗，因此沒有匯入資料：{}", before.error().message));
  std::string summary;
  {
    // Immediate: event collection keeps committing during the apply, and a deferred transaction that read first
    // would fail at its first write with "database is locked" instead of waiting its turn.
    auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
    summary = TRY(apply_import_rows(db, text, update_existing, fill, actor_id, {}));
    TRY(tx.commit());
  }
  auto after = make_point(db, "人員匯入完成", kImportAfterKind);
  if (!after)
    return fmt::format("{}\n人員匯入已成功提交；匯入前安全備份 #{} 可用，但完成快照建立失敗：{}。請勿重複匯入，先檢查備份清單。",
                       summary, *before, after.error().message);
  return fmt::format("{}\n安全備份已完成並驗證：匯入前 #{}、匯入完成 #{}。", summary, *before, *after);
}

namespace {

// "people", and "access" too for a body that may carry access settings: one whose first line holds the text
// "policy_", or whose header names an access-settings column as the parser reads it (so "POLICY_MODE" counts).
// Later lines are data: a note that mentions policy_ asks for no more than people.
bool import_allowed(const web::RouteCall& call) {
  if (!call.session) return false;
  const auto& words = call.session->permissions;
  if (!web::has_permission(words, "people")) return false;
  const std::string_view body = call.request.body_text;
  const std::string_view first_line = body.substr(0, body.find('\n'));
  const bool access_columns =
      first_line.find("policy_") != std::string_view::npos || header_has_policy_columns(body);
  return !access_columns || web::has_permission(words, "access");
}

}  // namespace

Result<std::optional<web::HttpReply>> handle_people_import_preview(web::RouteCall& call) {
  if (!import_allowed(call)) return std::optional(web::json_msg_reply("403 Forbidden", false, "需要管理者權限"));
  const std::string_view q = call.request.query;
  return std::optional(web::HttpReply{
      "200 OK", "application/json",
      preview_people_import(call.db, call.request.body_text, query_update_existing(q), web::query_fill_mode(q))});
}

Result<std::optional<web::HttpReply>> handle_people_import_apply(web::RouteCall& call,
                                                                 RestorePointMaker make_point) {
  if (!import_allowed(call)) return std::optional(web::json_msg_reply("403 Forbidden", false, "需要管理者權限"));
  const std::string_view q = call.request.query;
  auto outcome = apply_people_import(call.db, call.request.body_text, query_update_existing(q), web::query_fill_mode(q),
                                     web::call_actor(call), make_point);
  if (!outcome) return std::optional(web::json_msg_reply("400 Bad Request", false, outcome.error().message));
  return std::optional(web::json_msg_reply("200 OK", true, *outcome));
}

}  // namespace vorn::people_io
