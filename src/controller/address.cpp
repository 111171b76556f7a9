/*
 * Builds and takes apart controller address texts by string work alone; whether a host or port is
 * valid is not judged here. A branch prefix has to come off through split_branch_address first,
 * since split_host_port would leave it in the host.
 */
#include "controller/address.h"

#include <limits>

namespace vorn::controller {

std::string normalize_device_address(std::string_view text) {
  std::string out(text);
  // A bare IPv6 text such as "::1" holds colons, so it gets no port.
  if (text.find(':') == std::string_view::npos) out += ":1621";
  return out;
}

std::string format_device_key(std::string_view address, std::uint8_t station) {
  std::string key(address);
  key += '@';
  key += std::to_string(station);
  return key;
}

std::optional<BranchAddress> split_branch_address(std::string_view address) {
  if (address.size() < 3 || address[0] != 'b') return std::nullopt;
  std::size_t slash = address.find('/');
  if (slash == std::string_view::npos || slash == 1) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : address.substr(1, slash - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so id * 10 + d stays within the signed 64-bit maximum.
    if (id > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - d) / 10) return std::nullopt;
    id = id * 10 + d;
  }
  if (id == 0) return std::nullopt;
  return BranchAddress{id, std::string(address.substr(slash + 1))};
}

std::optional<HostPort> split_host_port(std::string_view address) {
  if (address.starts_with('[')) {
    // Looking for "]:" passes over the colons inside: "[::1]:1621" gives "::1" and "1621".
    std::size_t close = address.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    return HostPort{std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
  }
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon), port = address.substr(colon + 1);
  // Without this, "::1" would split into host ":" and port "1".
  if (host.find(':') != std::string_view::npos) return std::nullopt;
  return HostPort{std::string(host), std::string(port)};
}

}  // namespace vorn::controller
