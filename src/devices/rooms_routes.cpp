#include "controller/change_seq.h"
#include "controller/rooms.h"
#include "core/connection_pool.h"
#include "core/parse.h"
#include "devices/device_routes.h"
#include "web/form.h"
#include "web/server.h"

namespace vorn::devices {

namespace {
std::optional<web::HttpReply> json_value_reply(const nlohmann::json& value) {
  return web::HttpReply{"200 OK", "application/json",
                        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

constexpr const char* kDatabaseUnavailable = "資料庫暫時無法使用";

std::optional<std::string> field(const web::FormFields& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end()) return std::nullopt;
  return it->second;
}
}  // namespace

Result<std::optional<web::HttpReply>> handle_rooms(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  std::optional<std::uint64_t> since;
  if (auto it = f.find("wait_seq"); it != f.end()) {
    if (auto n = core::parse_int<std::uint64_t>(it->second)) since = *n;
  }
  // A parked request holds no database connection: the page may keep many waiting while the site grows.
  web::close_request_database(call);
  if (since) {
    // A parked request holds its connection slot; under load the page gets its answer at once instead.
    const bool changed = web::active_connections() < kRoomsWaitSlotLimit ? controller::wait_for_change(*since)
                                                                         : controller::change_seq() != *since;
    if (!changed)
      return std::optional<web::HttpReply>(web::HttpReply{
          "200 OK", "application/json",
          "{\"ok\":true,\"seq\":" + std::to_string(controller::change_seq()) + ",\"unchanged\":true}"});
  }
  core::Db* db = &call.db;
  if (call.connection) {
    // A kept connection when one is free; the request gives it back when it ends.
    auto opened = core::take_database(call.db_path);
    if (!opened) return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", false, kDatabaseUnavailable));
    web::restore_request_database(call, std::move(*opened));
    db = &**call.connection;
  }
  auto view = controller::rooms_view_json(*db);
  if (!view) return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", false, view.error().message));
  return json_value_reply(*view);
}

Result<std::optional<web::HttpReply>> handle_rooms_save_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto view = controller::handle_rooms_save(call.db, field(f, "key"), field(f, "floor"), field(f, "room"),
                                            field(f, "layout"));
  if (!view) return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", false, view.error().message));
  (void)web::auth_hooks()->write_audit(call.db, call.session ? std::optional<std::int64_t>(call.session->id)
                                                             : std::nullopt,
                                       "rooms_save", "房間設定", "調整樓層、房號或排列順序");
  return json_value_reply(*view);
}

}  // namespace vorn::devices
