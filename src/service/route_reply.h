#pragma once
// The reply and audit helpers the service host's routes share.
#include <string>
#include <string_view>

#include "core/audit.h"
#include "core/db.h"
#include "web/router.h"

namespace vorn::service {

using RouteReply = Result<std::optional<web::HttpReply>>;

// 200 with the JSON text.
inline RouteReply json_200(std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}
// The status with json_ok_msg(ok, text).
inline RouteReply msg(std::string_view status, bool ok, std::string_view text) {
  return std::optional<web::HttpReply>(web::json_msg_reply(status, ok, text));
}

// Runs the change and its audit row in one immediate transaction: both or neither are stored.
template <typename Change>
Result<void> audited(web::RouteCall& call, std::string_view action, std::string_view target, Change change) {
  auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
  TRY(change());
  TRY(core::write_audit(call.db, call.session->id, action, target, "ok"));
  return tx.commit();
}

}  // namespace vorn::service
