#pragma once
// The configured controllers as route handlers read them: address and node of every controller in use, and the
// name a controller's door is shown by.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::controller {

struct DeviceAddressNode {
  std::string address;
  std::uint8_t node = 0;
};

// Every configured controller that is not retired, in device-key order; the database error otherwise.
Result<std::vector<DeviceAddressNode>> list_device_addresses(core::Db& db);

// The controller's door name, else its name, else the device key (also on any database error or missing row).
std::string door_display_name(core::Db& db, std::string_view device_key);

}  // namespace vorn::controller
