#pragma once
// The LAN listener: a controller thread that keeps an HTTPS listener in line with the LAN switch and port
// (lan_https_enabled, lan_https_port), the accept loop of a running listener, the per-connection split between
// TLS (on to the request handler) and plain HTTP (a permanent redirect to https), and the inbound firewall rule
// "Vorn Access 內網 HTTPS" that is opened at every start and closed at every stop.
//
// The listener state (last error, the running listener's stop flag, its port) is one record under one lock; the
// controller holds the lock for a whole pass, certificate generation and binding included.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/lan_tls.h"
#include "web/connection.h"
#include "web/socket.h"

namespace vorn::service {

// What a LAN connection is handed to once TLS is set up (web::serve_lan_connection in the program).
using LanConnectionHandler = std::function<void(std::unique_ptr<web::Connection> stream, const std::string& db_path)>;

struct LanStateSnapshot {
  std::uint16_t port = 0;  // the port of the listener last started (kept after a stop)
  bool running = false;
  std::string last_error;
};

LanStateSnapshot lan_state_snapshot();

// Records a text as the last error (an operator's regeneration that had to issue a new root says so here).
void note_lan_error(std::string_view text);

// Where the listener binds and how long its waits are. Production binds 0.0.0.0 every 3 seconds; tests bind
// loopback and run passes themselves.
struct LanListenerPolicy {
  std::string bind_host = "0.0.0.0";
  int pass_interval_ms = 3000;
  int socket_timeout_ms = 5000;   // each read and write of a LAN connection before TLS
  int accept_error_pause_ms = 50;
  int wake_timeout_ms = 500;      // the loopback connection that wakes a stopped accept
  int max_pending = 256;          // connections held before they reach the handler; more are closed at once
};
void set_lan_listener_policy(const LanListenerPolicy& policy);
LanListenerPolicy lan_listener_policy();

// The controller loop: a pass, then the pass interval, for ever. Started once on its own thread.
[[noreturn]] void start_lan_listener(const std::string& db_path, LanConnectionHandler handler);
// One pass: reads the settings (a database that does not open counts as off) and starts, stops or moves the
// listener.
void run_lan_controller_pass(const std::string& db_path, const LanConnectionHandler& handler);

// Deletes the rule and, when adding, adds it again for the port (netsh, failures ignored).
void set_lan_firewall_rule(bool add, std::uint16_t port);

// The accept loop of one listener, until its stop flag is set.
void accept_lan_connections(web::TcpListener listener, std::shared_ptr<std::atomic<bool>> stop,
                            LanConnectionHandler handler, std::string db_path);
// One accepted LAN connection: TLS when its first byte opens a TLS handshake (or nothing comes within the
// time-out), else the plain-HTTP redirect to https on the address the client reached.
void run_https_redirect(std::unique_ptr<web::TcpStream> socket, TlsConfig config, const LanConnectionHandler& handler,
                        const std::string& db_path);

// The path of the redirect from the plain request line: its second word when it begins with "/", not "//", is
// at most 2048 bytes of 33 to 126 and the line is valid UTF-8; otherwise "/". A line that did not end within
// 2048 bytes (over_long) is "/" too, since its target may be cut short.
std::string redirect_path(std::string_view request_line, bool over_long);

namespace testing {
// Stops a running listener (as a pass with LAN access off would) and clears the state.
void reset_lan_listener();
}  // namespace testing

}  // namespace vorn::service
