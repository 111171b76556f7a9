/*
 * Holds one process-wide set of account hooks behind an atomic shared pointer. Installing a set
 * first fills its unset members with defaults that find no session, refuse the check or drop the
 * audit row, so callers can invoke any hook without testing it for empty.
 */
#include "web/session.h"

#include <atomic>

namespace vorn::web {

namespace {
AuthHooks with_defaults(AuthHooks h) {
  if (!h.session_from_cookies)
    h.session_from_cookies = [](core::Db&, std::string_view, bool) -> Result<std::optional<WebSession>> {
      return std::optional<WebSession>();
    };
  if (!h.csrf_matches) h.csrf_matches = [](std::string_view, std::string_view) { return false; };
  if (!h.route_allowed) h.route_allowed = [](const WebSession&, std::string_view, std::string_view) { return false; };
  if (!h.needs_first_admin) h.needs_first_admin = [](core::Db&) -> Result<bool> { return false; };
  if (!h.write_audit)
    h.write_audit = [](core::Db&, std::optional<std::int64_t>, std::string_view, std::string_view,
                       std::string_view) -> Result<void> { return {}; };
  return h;
}

// Requests on other threads keep the hooks they started with; a new set applies to the next request.
std::atomic<std::shared_ptr<const AuthHooks>> installed{std::make_shared<const AuthHooks>(with_defaults({}))};
}  // namespace

// Builds the complete set before the swap, so a concurrent reader sees either the old set or the
// new one.
void set_auth_hooks(AuthHooks hooks) { installed.store(std::make_shared<const AuthHooks>(with_defaults(std::move(hooks)))); }

// Not null even before the first install, because the pointer starts with the default set.
std::shared_ptr<const AuthHooks> auth_hooks() { return installed.load(); }

}  // namespace vorn::web
