#include "people/enroll_routes.h"

#include <fmt/format.h>

#include "controller/address.h"
#include "controller/capacity.h"
#include "core/parse.h"
#include "people/read_records.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply json_body(std::string body) { return web::HttpReply{"200 OK", "application/json", std::move(body)}; }

}  // namespace

Result<std::string> enroll_positions(core::Db& db) {
  const std::uint32_t capacity = controller::user_capacity(db);
  const std::string users = TRY(enroll_positions_json(db, capacity));
  auto stmt = TRY(db.prepare(
      "SELECT user_no FROM pending_clear WHERE state!='verified' AND user_no BETWEEN 1 AND ?1\n"
      "UNION SELECT user_no FROM person_identity WHERE retired_at IS NULL AND user_no BETWEEN 1 AND ?1\n"
      "AND NOT EXISTS(SELECT 1 FROM users WHERE users.user_no=person_identity.user_no)"));
  TRY(stmt.bind(1, capacity));
  std::string blocked = "[";
  while (TRY(stmt.step())) {
    if (blocked.size() > 1) blocked += ',';
    blocked += std::to_string(stmt.int64(0));
  }
  return fmt::format("{{\"ok\":true,\"capacity\":{},\"users\":{},\"blocked\":{}]}}", capacity, users, blocked);
}

Reply handle_enroll_reads_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto device = f.find("device");
  bool known = false;
  if (device != f.end() && call.controllers)
    for (const controller::DeviceAddressNode& c : *call.controllers)
      known = known || controller::format_device_key(c.address, c.node) == device->second;
  if (!known) return web::json_msg_reply("200 OK", false, "請選擇使用中的卡機");
  std::optional<std::int64_t> since;
  if (auto it = f.find("since"); it != f.end()) {
    auto n = core::parse_int<std::int64_t>(it->second);
    if (!n) return web::json_msg_reply("200 OK", false, "起點無效");
    since = *n;
  }
  auto reads = enroll_card_reads_json(call.db, device->second, since);
  if (!reads) return web::json_msg_reply("200 OK", false, reads.error().message);
  return json_body(std::move(*reads));
}

Reply handle_enroll_positions_route(web::RouteCall& call) { return web::json_reply_or_500(enroll_positions(call.db)); }

Reply handle_enroll_reserved_route(web::RouteCall& call) {
  auto users = reserved_cards_json(call.db);
  return web::json_reply_or_500(users ? Result<std::string>("{\"ok\":true,\"users\":" + *users + "}") : users);
}

Reply handle_enroll_unregistered_route(web::RouteCall& call) {
  auto cards = unregistered_cards_json(call.db);
  return web::json_reply_or_500(cards ? Result<std::string>("{\"ok\":true,\"cards\":" + *cards + "}") : cards);
}

}  // namespace vorn::people
