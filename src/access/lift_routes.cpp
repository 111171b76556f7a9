/*
 * Connects the lift page's requests to the functions that do the work. A route reads its fields,
 * calls the matching handler and turns the outcome into a JSON reply. Handler errors are not
 * passed on as errors: their message becomes a refusal. The audit entry comes after the handler
 * has succeeded, so refused calls leave no entry from here.
 */
#include "access/lift_routes.h"

#include "access/lift_editor.h"
#include "access/lift_export.h"
#include "access/lift_table.h"
#include "core/base64.h"
#include "web/form.h"

namespace vorn::access {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

std::optional<web::HttpReply> json_text(std::string body) {
  return web::HttpReply{"200 OK", "application/json", std::move(body)};
}
std::optional<web::HttpReply> refusal(std::string_view msg) { return web::json_msg_reply("200 OK", false, msg); }

}  // namespace

std::optional<std::int64_t> car_id_field(const web::FormFields& f) { return web::form_exact_i64(f, "id"); }

std::string car_target(std::int64_t id) { return "電梯 #" + std::to_string(id); }

Reply handle_lifts_route(web::RouteCall& call) {
  auto page = handle_lifts(call.db);
  if (!page) return refusal(page.error().message);
  return json_text(std::move(*page));
}

Reply handle_lifts_save_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  // With exceptions switched off, malformed JSON gives a discarded value, which the next line
  // refuses.
  const nlohmann::json data = nlohmann::json::parse(web::form_text(f, "data"), nullptr, false);
  if (data.is_discarded()) return refusal("資料格式錯誤");
  auto id = handle_lifts_save(call.db, data);
  if (!id) return refusal(id.error().message);
  // The id comes from the save, not from the request, because a new car arrives without one.
  web::audit_call(call, "lift_save", car_target(*id), "ok");
  return json_text("{\"id\":" + std::to_string(*id) +
                   R"(,"msg":"已儲存電梯設定；人員樓層要「同步卡機」才寫入","ok":true})");
}

Reply handle_lifts_delete_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto id = car_id_field(f);
  if (!id) return refusal("電梯編號無效");
  if (auto done = handle_lifts_delete(call.db, *id); !done) return refusal(done.error().message);
  web::audit_call(call, "lift_delete", car_target(*id), "ok");
  return web::json_msg_reply("200 OK", true, "已刪除電梯設定；卡機上的樓層資料不會自動清除");
}

// Reads the id from the query string, as this is a GET, whereas save and delete read the body.
Reply handle_lifts_export_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto id = car_id_field(f);
  if (!id) return refusal("電梯編號無效");
  auto file = handle_lifts_export(call.db, *id);
  if (!file) return refusal(file.error().message);
  web::audit_call(call, "lift_export", car_target(*id), file->name);
  // The file is Big5, which JSON text cannot carry as it stands, so its bytes travel as Base64.
  return json_text("{\"b64\":\"" + core::base64_encode(file->bytes) + R"(","mime":"text/plain","name":")" +
                   web::json_escape(file->name) + "\",\"ok\":true}");
}

}  // namespace vorn::access
