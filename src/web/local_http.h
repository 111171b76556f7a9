#pragma once
// The local listener on 127.0.0.1: choosing and binding its port at start-up, remembering the bound address,
// publishing it in runtime.json (and, under the service, in the registry value `Port`), and moving it to
// another port through the API without a restart.
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"
#include "web/router.h"
#include "web/socket.h"

namespace vorn::web {

inline constexpr std::uint16_t kDefaultLocalPort = 7010;

// Where the port search looks. Production uses 7010 to 7060 and five system-chosen ports; tests narrow it.
struct LocalPortPolicy {
  std::uint16_t first = 7010;
  std::uint16_t last = 7060;
  int system_attempts = 5;
  int wake_timeout_ms = 500;  // the connection that retires an old accept loop
};
void set_local_port_policy(const LocalPortPolicy& policy);

// Binds the explicit address when given (and marks the address fixed), else the stored port, else the first
// free port of the range (stored as local_http_port), else a system-chosen port; then writes runtime.json.
Result<TcpListener> bind_local_http(core::Db& db, const std::string& db_path,
                                    const std::optional<std::string>& explicit_address);

// The bound port; before the first bind the stored port, else 7010.
std::uint16_t current_local_port(core::Db& db);
// local_http_port when it reads as a port of 1024 or more; an unreadable setting counts as absent.
std::optional<std::uint16_t> stored_local_port(core::Db& db);
// "連接埠需介於 1024～65535" below 1024; a port equal to the LAN HTTPS port is refused too.
Result<void> check_port(std::uint16_t port, std::uint16_t lan_port);
// Stores the address and publishes it; every error is ignored.
void write_runtime_info(const std::string& db_path, const SocketAddress& address);
std::optional<SocketAddress> current_local_address();
bool local_address_fixed();
// The body of GET /api/local-port.
std::string local_port_json(core::Db& db);

// GET /api/local-port and POST /api/local-port/save.
Result<std::optional<HttpReply>> handle_local_port(RouteCall& call);
Result<std::optional<HttpReply>> handle_local_port_save(RouteCall& call);

namespace testing {
// Forgets the bound address and the fixed mark, as at process start.
void reset_local_listener_state();
}  // namespace testing

}  // namespace vorn::web
