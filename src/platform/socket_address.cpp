/*
 * Builds the text and loopback forms over the address bytes; ip_text supplies the bare address, to
 * which SocketAddress adds the port.
 */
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
  // Appended piece by piece: GCC 12 warns wrongly about the temporaries of "[" + text + "]:".
  std::string out;
  // The brackets keep the port's colon apart from those inside an IPv6 address.
  if (ip.v6) out += '[';
  out += ip.text();
  if (ip.v6) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

SocketAddress loopback_v4(std::uint16_t port) {
  SocketAddress a;
  a.ip.bytes[0] = 127;
  a.ip.bytes[3] = 1;
  a.port = port;
  return a;
}

}  // namespace vorn::platform
