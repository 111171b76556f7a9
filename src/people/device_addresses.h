#pragma once
// The controller list handed to route handlers: address and node of every configured controller in use.
#include <cstdint>
#include <string>
#include <vector>

#include "core/db.h"

namespace vorn::people {

struct DeviceAddressNode {
  std::string address;
  std::uint8_t node = 0;
};

// Every configured controller that is not retired, in device-key order; the database error otherwise.
Result<std::vector<DeviceAddressNode>> list_device_addresses(core::Db& db);

}  // namespace vorn::people
