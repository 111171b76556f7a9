#pragma once
// A connected pair of loopback TCP sockets, for tests that script one end of a link.
#include <array>
#include <cstdint>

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

}  // namespace vorn::branch::testkit
