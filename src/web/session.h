#pragma once
// The signed-in caller of one request, and the account operations the request handler calls. Sessions,
// CSRF tokens, the route gate and the audit log belong to the accounts subsystem, which builds on this one;
// the handler reaches them through AuthHooks, filled in once at start-up (tests fill them with fixtures).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::web {

enum class SessionKind { local, remote_password, remote_verified, support };

struct WebSession {
  std::string username;
  std::string role;  // "admin", "viewer", or "restricted" once the module switches removed every word
  std::string csrf;
  std::vector<std::string> permissions;
  std::vector<std::string> denied;
  std::optional<std::uint32_t> person_user_no;
  std::int64_t id = 0;  // below 0: a vendor-support session
  bool is_manager = false;
  bool must_change_password = false;
  SessionKind kind = SessionKind::local;

  bool is_support() const { return id < 0; }
};

struct AuthHooks {
  // The caller's session from the Cookie header (empty when absent); remote selects the remote cookies.
  std::function<Result<std::optional<WebSession>>(core::Db& db, std::string_view cookie_header, bool remote)>
      session_from_cookies;
  // Whether the X-CSRF-Token header (empty when absent) matches the session's token.
  std::function<bool(std::string_view header_value, std::string_view session_csrf)> csrf_matches;
  // Whether the session may call the method on the raw target (the query is cut off inside).
  std::function<bool(const WebSession& session, std::string_view method, std::string_view raw_target)>
      route_allowed;
  // True while no account exists.
  std::function<Result<bool>(core::Db& db)> needs_first_admin;
  // One audit row: actor (none for nobody), action, target, outcome.
  std::function<Result<void>(core::Db& db, std::optional<std::int64_t> actor, std::string_view action,
                             std::string_view target, std::string_view outcome)>
      write_audit;
};

// Installs the hooks for every request from now on (start-up, or a test's fixture).
void set_auth_hooks(AuthHooks hooks);
// The installed hooks; every member is callable (unset members answer as if no account system existed: no
// session, no first administrator needed, every audit row dropped).
std::shared_ptr<const AuthHooks> auth_hooks();

}  // namespace vorn::web
