#pragma once
// Loopback TCP for the tests that script one end of a link: a connected pair of sockets, and the accept loop of
// the tests' own listeners.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "loopback_listener.h"
#include "platform/socket.h"

namespace vorn::branch::testkit {

// [0] the accepted end, [1] the connecting end; both kNoSocket when the system refuses one.
inline std::array<platform::SocketHandle, 2> loopback_pair() {
  std::uint16_t port = 0;
  platform::UniqueSocket listener(tools::listen_on_loopback(0, 1, port));
  auto client = platform::open_tcp_socket(false);
  if (listener.get() == platform::kNoSocket || !client) return {platform::kNoSocket, platform::kNoSocket};
  platform::UniqueSocket connecting(*client);
  if (!platform::connect_within(connecting.get(), platform::loopback_v4(port), 5000)) {
    return {platform::kNoSocket, platform::kNoSocket};
  }
  auto server = platform::accept_connection(listener.get());
  if (!server) return {platform::kNoSocket, platform::kNoSocket};
  return {*server, connecting.release()};
}

// Hands each connection of the listener to take until stop is set. Closing a listener does not wake a blocked
// accept on every system, so the stop is looked at every 20 ms.
template <typename Take>
void accept_until(platform::SocketHandle listener, const std::atomic<bool>& stop, Take take) {
  while (!stop) {
    platform::SocketWait wait{.socket = listener, .read = true};
    auto ready = platform::wait_for_sockets(std::span(&wait, 1), 20);
    if (!ready || *ready <= 0 || !wait.readable) continue;
    if (auto c = platform::accept_connection(listener)) take(*c);
  }
}

}  // namespace vorn::branch::testkit
