/*
 * Gives the LAN tests the web server's own connection handler.
 */
#include "lan_fixture.h"

#include "web/server.h"

namespace vorn::service::test {

LanConnectionHandler LanEnv::web_handler() { return web::serve_lan_connection; }

}  // namespace vorn::service::test
