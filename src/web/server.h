#pragma once
// The web server of the local listener, and what the three listeners share: 64 connection slots counted over
// all of them, the generation counter that retires an accept loop when the local port changes, and the entry
// through which the LAN listener runs the request handler on its TLS streams.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/db.h"
#include "web/connection.h"
#include "web/socket.h"

namespace vorn::web {

inline constexpr std::uint64_t kConnectionSlots = 64;

// Takes one slot; false when all 64 are taken. Whoever took a slot releases it exactly once.
bool try_enter_connection();
void leave_connection();
std::uint64_t active_connections();

// The generation of the current local accept loop; an older loop closes what it accepts and ends.
std::uint64_t listener_generation();
// Raises the generation by one and gives the new value.
std::uint64_t raise_listener_generation();

// The accept loop: serves each connection on a thread of its own while the generation still matches; answers
// 503 with "Retry-After: 2" when no slot is free; after an accept error pauses 50 ms and goes on. Returns when
// the generation has moved on (closing that connection unanswered and the listener).
void accept_local_connections(TcpListener listener, const std::string& db_path, std::uint64_t generation);
// Runs accept_local_connections on a thread of its own (not joined).
Result<void> start_accept_thread(TcpListener listener, const std::string& db_path, std::uint64_t generation);
// The body of a local connection thread: the request handler, then the slot is released.
void serve_local_connection(std::unique_ptr<TcpStream> socket, const std::string& db_path);
// The LAN listener's entry for one established TLS stream: without a free slot the stream is closed (after
// its close notification) and nothing is written; otherwise the request handler runs with the LAN kind.
void serve_lan_connection(std::unique_ptr<Connection> stream, const std::string& db_path);

// A controller named on the command line: its address (with port) and node.
struct DeviceArg {
  std::string address;
  std::uint8_t node = 0;
};

// What the web server starts beside the local listener; the owning subsystems fill them in at start-up.
struct ServerCompanions {
  std::function<Result<void>(core::Db& db, std::span<const DeviceArg> devices)> seed_configured_devices;
  std::function<void(const std::string& db_path)> start_lan_listener;   // thread body, runs for ever
  std::function<void(const std::string& db_path)> run_pending_deletes;  // thread body, runs for ever
};

// Opens the database and seeds the configured controllers, starts the LAN listener and the delayed-deletion
// worker, then accepts on the listener. Returns only when the start fails ("設備設定載入失敗：" and the error,
// printed on the error stream and returned); after a port change the calling thread parks for ever.
Result<void> run_http_server(TcpListener listener, const std::string& db_path, std::span<const DeviceArg> devices,
                             const ServerCompanions& companions);

}  // namespace vorn::web
