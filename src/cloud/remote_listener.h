#pragma once
// The remote listener: the private listener on 127.0.0.1 to which the tunnel connector carries the remote
// visitors' connections. One port serves two kinds of traffic, told apart by the first 16 bytes of each
// connection (peeked, so they reach their reader unchanged): "GET /branch/v1/" or "POST /branch/v1/" (exact
// case) go to the head office's branch endpoint with the branch switch as read now; everything else is the web
// UI and API for remote logins, served by the request handler with the remote rules while the web switch is on,
// and "404 Not found" while it is off.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "web/socket.h"

namespace vorn::cloud {

enum class FirstBytes { branch, web, wait };
// The class of a connection by the bytes peeked so far (at most 16): a branch request, the web side, or too few
// bytes to tell (1 to 15). Nothing peeked (the peer closed or failed) is the web side.
FirstBytes classify_first_bytes(std::string_view peeked);

// The head office's branch endpoint: serves one branch link on the connection's socket (it takes the descriptor
// over) with the branch switch as read now. It belongs to the branch link, a folder above this one: the start-up
// wiring installs it (tests too). Without one a branch request is closed unanswered.
using BranchEndpoint = std::function<void(int fd, const std::string& db_path, bool links_allowed)>;
void set_branch_endpoint(BranchEndpoint endpoint);

// Time limits of the dispatcher; tests shorten them.
struct DispatchLimits {
  std::int64_t first_bytes_ms = 5000;  // the wait for the first 16 bytes
  std::int64_t peek_nap_ms = 20;       // between two peeks that found fewer
  std::int64_t idle_poll_ms = 50;      // the accept thread's longest wait before it looks at its stop flag
};
void set_dispatch_limits(const DispatchLimits& limits);

// Thread body of one remote listener: accepts until the stop flag is set, then closes the socket. Each
// connection is dispatched on a thread of its own; one that cannot start is closed.
void accept_tunnel_connections(web::TcpListener listener, std::shared_ptr<std::atomic<bool>> stop,
                               std::string db_path);

// Thread body of one accepted connection.
void dispatch_tunnel_request(std::unique_ptr<web::TcpStream> conn, const std::string& db_path);

}  // namespace vorn::cloud
