#pragma once
// The account operations the request handler calls for every request, filled into the web server's hooks at
// start-up: session lookup, CSRF check, route gate, the first-administrator test and the audit writer.
#include "web/session.h"

namespace vorn::auth {

web::AuthHooks account_hooks();

}  // namespace vorn::auth
