#pragma once
// What serve (and later the service) hands the web server: the account hooks and the companion threads.
// Operations whose subsystems have not landed are stand-ins here, each named for the operation it stands in for.
#include "web/server.h"
#include "web/session.h"

namespace vorn::app {

// Until accounts exist: no session is ever found (every signed-in route answers 401), a first administrator
// is needed while auth_accounts holds no row, and audit rows are not kept.
web::AuthHooks interim_auth_hooks();

// Seeds the configured controllers; the LAN listener and the delayed-deletion worker are not started yet.
web::ServerCompanions server_companions();

}  // namespace vorn::app
