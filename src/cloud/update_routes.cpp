#include "cloud/update_routes.h"

#include "cloud/cloud_client.h"
#include "cloud/update_check.h"
#include "cloud/update_keys.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::cloud {

namespace {

// Every outcome of the update routes is "200 OK": the page tells success from failure by ok alone.
Result<std::optional<web::HttpReply>> ok_msg(bool ok, std::string_view msg) {
  return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", ok, msg));
}

// A developer's build (one that trusts the development signing key) asking a cloud on this PC: nothing published
// there yet is no news about the releases, only a source waiting for its first.
bool development_update_source() { return development_key_trusted() && cloud_test_server(cloud_base_url()); }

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
  if (!*checked)
    return ok_msg(true, development_update_source() ? "本機開發更新來源目前待命，發佈時會自動啟動。" : "目前沒有新版");
  return ok_msg(true, "已取得版本資訊：最新版本 " + **checked);
}

}  // namespace vorn::cloud
