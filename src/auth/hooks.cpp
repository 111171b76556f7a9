/*
 * Builds the set of callbacks through which the web server reaches session lookup, the request
 * checks and the audit log.
 */
#include "auth/hooks.h"

#include "auth/route_gate.h"
#include "auth/sessions.h"
#include "auth/setup.h"
#include "core/audit.h"

namespace vorn::auth {

web::AuthHooks account_hooks() {
  web::AuthHooks hooks;
  hooks.session_from_cookies = session_from_cookies;
  hooks.csrf_matches = csrf_matches;
  hooks.route_allowed = route_allowed;
  hooks.needs_first_admin = needs_first_admin;
  // TRY hands a failed audit write on to the caller; success becomes an empty result.
  hooks.write_audit = [](core::Db& db, std::optional<std::int64_t> actor, std::string_view action,
                         std::string_view target, std::string_view outcome) -> Result<void> {
    TRY(core::write_audit(db, actor, action, target, outcome));
    return {};
  };
  return hooks;
}

}  // namespace vorn::auth
