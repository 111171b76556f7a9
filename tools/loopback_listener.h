#pragma once
// The listening socket of the test servers (the fake cloud service, the HTTP fixture): TCP on 127.0.0.1, the
// address reusable at once, the port the system picked read back.
#include <cstdint>

#include "platform/socket.h"

namespace vorn::tools {

// The listening socket on 127.0.0.1:port (0: a port the system picks) and, in bound, its port; kNoSocket when
// it cannot listen.
inline platform::SocketHandle listen_on_loopback(std::uint16_t port, int backlog, std::uint16_t& bound) {
  auto opened = platform::open_tcp_socket(false);
  if (!opened) return platform::kNoSocket;
  platform::UniqueSocket s(*opened);
  if (!platform::bind_socket(s.get(), platform::loopback_v4(port), true) ||
      !platform::listen_on_socket(s.get(), backlog)) {
    return platform::kNoSocket;
  }
  auto at = platform::local_socket_address(s.get());
  if (!at) return platform::kNoSocket;
  bound = at->port;
  return s.release();
}

}  // namespace vorn::tools
