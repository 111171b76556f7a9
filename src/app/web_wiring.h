#pragma once
// What serve (and later the service) hands the web server: the account hooks and the companion threads.
// Operations whose subsystems have not landed are stand-ins here, each named for the operation it stands in for.
#include "web/server.h"
#include "web/session.h"

namespace vorn::app {

// The accounts subsystem's sessions, CSRF check, route gate, first-administrator test and audit writer.
web::AuthHooks server_auth_hooks();

// Seeds the configured controllers and starts the LAN listener; the delayed-deletion worker is not started yet.
web::ServerCompanions server_companions();

}  // namespace vorn::app
