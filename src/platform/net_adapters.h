#pragma once
// The network adapters with their IPv4 addresses, as the LAN access needs them (IP Helper's adapter list on the
// Windows build). On POSIX the list comes from getifaddrs: an adapter is up when the interface is up and
// running, and it is a hardware interface when it has a device entry under /sys/class/net/<name>/device
// (loopback, bridges, tunnels and container veths have none). On Windows it comes from GetAdaptersAddresses: up
// when its operational status is up, hardware when it is an Ethernet or wireless adapter. Tests replace the list
// with a fixed one.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace vorn::platform {

using Ipv4 = std::array<std::uint8_t, 4>;

struct NetworkAdapter {
  std::string name;
  bool up = false;
  bool hardware = false;
  std::vector<Ipv4> ipv4;  // unicast IPv4 addresses in the order the system lists them
};

// Every adapter that has at least one IPv4 address; the system's error text when the list cannot be read.
Result<std::vector<NetworkAdapter>> list_network_adapters();

// The IPv4 addresses the host name resolves to (the resolver's order); empty when it does not resolve.
std::vector<Ipv4> resolve_host_ipv4(const std::string& host);

namespace testing {
// While set, list_network_adapters gives this (a list or a failure) instead of asking the system.
void set_network_adapters(std::optional<Result<std::vector<NetworkAdapter>>> adapters);
}  // namespace testing

}  // namespace vorn::platform
