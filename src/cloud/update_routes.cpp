#include "cloud/update_routes.h"

#include "cloud/update_check.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::cloud {

namespace {

Result<std::optional<web::HttpReply>> ok_msg(bool ok, std::string_view msg) {
  return std::optional<web::HttpReply>(
      web::HttpReply{ok ? "200 OK" : "400 Bad Request", "application/json", web::json_ok_msg(ok, msg)});
}

}  // namespace

Result<std::optional<web::HttpReply>> handle_update_status_route(web::RouteCall& call) {
  return std::optional<web::HttpReply>(web::json_reply_or_500(update_status_json(call.db, call.db_path)));
}

Result<std::optional<web::HttpReply>> handle_update_settings_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto saved = save_update_settings(call.db, web::form_text(f, "mode"), web::form_text(f, "window"));
  return saved ? ok_msg(true, "更新設定已儲存") : ok_msg(false, saved.error().message);
}

Result<std::optional<web::HttpReply>> handle_update_check_route(web::RouteCall& call) {
  auto checked = check_for_update(call.db_path);
  if (!checked) return ok_msg(false, checked.error().message);
  if (!*checked) return ok_msg(true, "目前沒有新版");
  return ok_msg(true, "已取得版本資訊：最新版本 " + **checked);
}

}  // namespace vorn::cloud
