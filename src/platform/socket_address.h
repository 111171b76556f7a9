#pragma once
// IPv4 and IPv6 addresses and socket addresses with the text forms the server shows and compares: "a.b.c.d"
// and "a.b.c.d:port"; IPv6 in its shortest form, bracketed with a port ("[::1]:7010").
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::platform {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4

  // 127.x.x.x or ::1.
  bool is_loopback() const;
  std::string text() const;
  bool operator==(const IpAddress&) const = default;

  static IpAddress v4_any();  // 0.0.0.0
};

// An IPv4 or IPv6 address in its usual text form (no brackets, no zone); none otherwise.
std::optional<IpAddress> parse_ip(std::string_view text);

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  std::string text() const;  // "127.0.0.1:7010" or "[::1]:7010"
  bool operator==(const SocketAddress&) const = default;
};

// 127.0.0.1 with the port.
SocketAddress loopback_v4(std::uint16_t port);

}  // namespace vorn::platform
