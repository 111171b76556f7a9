/*
 * Builds whole-buffer sending and timed connecting from the single-step socket calls; TRY returns
 * a failed step's error to the caller at once.
 */
#include "platform/socket.h"

namespace vorn::platform {

UniqueSocket::~UniqueSocket() { close_socket(s_); }

Result<void> send_all(SocketHandle s, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = TRY(send_some(s, bytes.data(), bytes.size()));
    // Without this a send of nothing would leave the view unchanged and the loop endless.
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(n);
  }
  return {};
}

Result<void> connect_within(SocketHandle s, const SocketAddress& to, int timeout_ms) {
  TRY(set_socket_nonblocking(s, true));
  if (!TRY(start_connect(s, to))) {
    SocketWait w{s, false, true};
    int ready = TRY(wait_for_sockets(std::span(&w, 1), timeout_ms));
    if (ready == 0) return fail("connection timed out");
    // Readiness says only that the attempt ended; a refused connection also ends the wait, and its
    // error is fetched here.
    int err = TRY(pending_socket_error(s));
    if (err != 0) return std::unexpected(socket_error(err));
  }
  return set_socket_nonblocking(s, false);
}

}  // namespace vorn::platform
