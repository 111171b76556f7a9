/*
 * Copies addresses between the program's own form and the system's records. The address bytes are
 * in network order on both sides and are copied unchanged; only the port is converted, by htons
 * and ntohs. The v6 flag chooses the record on the way out, the family field on the way back.
 */
#pragma once
// Conversions between SocketAddress and the system's sockaddr records, which POSIX and Winsock lay out alike. Only
// the socket implementations include this header, after their system's socket headers.
#include <cstring>
#include <optional>

#include "platform/net_adapters.h"
#include "platform/socket_address.h"

namespace vorn::platform::sockaddr_convert {

// Returns the length of the record it filled, not of sockaddr_storage. Length cannot be deduced,
// so the caller names its system's length type.
template <typename Length>
Length to_sockaddr(const SocketAddress& address, sockaddr_storage& out) {
  // Clears what is not set below, such as the IPv6 flow label and scope id.
  std::memset(&out, 0, sizeof out);
  if (address.ip.v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(address.port);
    std::memcpy(&a->sin6_addr, address.ip.bytes.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&out);
  a->sin_family = AF_INET;
  a->sin_port = htons(address.port);
  std::memcpy(&a->sin_addr, address.ip.bytes.data(), 4);
  return sizeof(sockaddr_in);
}

template <typename Length>
std::optional<SocketAddress> from_sockaddr(const sockaddr* sa, Length len) {
  SocketAddress out;
  // The family is read before len is tested, so sa must at least hold that field. A record too
  // short for its family gives none.
  if (sa->sa_family == AF_INET && len >= static_cast<Length>(sizeof(sockaddr_in))) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(sa);
    // The other 12 bytes stay zero, which IpAddress's == relies on because it compares all 16.
    std::memcpy(out.ip.bytes.data(), &a->sin_addr, 4);
    out.port = ntohs(a->sin_port);
    return out;
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<Length>(sizeof(sockaddr_in6))) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
    out.ip.v6 = true;
    std::memcpy(out.ip.bytes.data(), &a->sin6_addr, 16);
    out.port = ntohs(a->sin6_port);
    return out;
  }
  return std::nullopt;
}

inline Ipv4 ipv4_of(const sockaddr_in* sin) {
  Ipv4 out;
  std::memcpy(out.data(), &sin->sin_addr, 4);
  return out;
}

// The text forms through the system's inet_ntop and inet_pton.
inline std::string ip_text(const IpAddress& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(ip.v6 ? AF_INET6 : AF_INET, ip.bytes.data(), buf, sizeof buf);
  return buf;
}

inline std::optional<IpAddress> parse_ip(std::string_view text) {
  // INET6_ADDRSTRLEN counts the ending zero, so a text of that size is already too long.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string s(text);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  // A successful IPv6 parse writes all 16 bytes, so nothing of the IPv4 attempt remains.
  ip.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

}  // namespace vorn::platform::sockaddr_convert
