#pragma once
// Validation of the four texts a user types for a controller (branch, host, port, node) before it is tested,
// probed or saved. Pure: no database, no network. Hosts must be IP addresses; the stored address is canonical
// however the user wrote it (IPv6 in RFC 5952 form inside brackets).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::controller {

struct ValidatedAddress {
  std::string address;  // "host:port", "[v6]:port" or "b<branch>/" and one of those
  std::uint8_t node = 0;
};

// The first failing check's fixed text, in this order: host ("請填寫有效 IPv4 或 IPv6 位址"), kind of address
// ("不可使用未指定、廣播或多播位址"), port ("連接埠須為 1~65535"), node ("站號須為 1~254" or
// "站號須為 1~254，不使用廣播站號"), branch ("分店無效"). Each text is trimmed of Unicode white space first.
Result<ValidatedAddress> validate_device_address(std::string_view branch, std::string_view host,
                                                 std::string_view port, std::string_view node);

}  // namespace vorn::controller
