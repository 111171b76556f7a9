/*
 * Builds the health answer by hand from the listener kind, the set-up flag and the registration
 * check. The version goes in unescaped, so it must hold no quote or backslash.
 */
#include "web/public_routes.h"

#include "core/cli.h"

namespace vorn::web {

Result<std::optional<HttpReply>> handle_health(RouteCall& call, RegistrationCheck registered) {
  bool remote = call.listener == ListenerKind::remote;
  bool requires_setup = !remote && call.needs_first_admin;
  // The null test comes first, so a route table without a check can pass nullptr.
  bool reset = registered != nullptr && registered(call.db_path);
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string body = std::string("{\"ok\":true,\"requires_setup\":") + flag(requires_setup) +
                     ",\"remote\":" + flag(remote) + ",\"reset\":" + flag(reset) +
                     ",\"mode\":\"continuous\",\"version\":\"" + core::kProgramVersion + "\"}";
  return std::optional<HttpReply>(HttpReply{"200 OK", "application/json", std::move(body)});
}

}  // namespace vorn::web
