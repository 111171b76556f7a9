#include "platform/socket_address.h"

#include "platform/socket.h"

namespace vorn::platform {

bool IpAddress::is_loopback() const {
  if (!v6) return bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == one;
}

std::string IpAddress::text() const { return ip_text(*this); }

IpAddress IpAddress::v4_any() { return IpAddress{}; }

std::string SocketAddress::text() const {
  std::string port_text = std::to_string(port);
  return ip.v6 ? "[" + ip.text() + "]:" + port_text : ip.text() + ":" + port_text;
}

}  // namespace vorn::platform
