#pragma once
// How a controller is addressed. A DeviceAddress is "host:port" (reachable from here) or "b<branch id>/host:port"
// (on a branch network, reached through the branch link). The device key, address "@" station, names one
// controller everywhere; the address alone names the connection all its stations share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::controller {

inline constexpr std::uint16_t kDefaultControllerPort = 1621;

// Appends ":1621" to a text that holds no colon anywhere; any other text is returned unchanged.
std::string normalize_device_address(std::string_view text);

// The device key: the address, "@" and the station in decimal.
std::string format_device_key(std::string_view address, std::uint8_t station);

struct BranchAddress {
  std::uint64_t branch_id = 0;
  std::string address;  // host:port on the branch network
};
// The branch id (> 0) and the branch-network address of "b<id>/<address>"; none for any other text.
std::optional<BranchAddress> split_branch_address(std::string_view address);

struct HostPort {
  std::string host;
  std::string port;
};
// "host:port" or "[v6]:port" split in two; none without a port, or when an unbracketed host holds a colon.
std::optional<HostPort> split_host_port(std::string_view address);

}  // namespace vorn::controller
