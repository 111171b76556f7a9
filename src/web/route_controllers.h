#pragma once
// The controllers in use for a route handler: the list the router read once for the request (address and node,
// by device key), or, for a handler called without one, the same list read here.
#include <vector>

#include "controller/device_addresses.h"
#include "web/router.h"

namespace vorn::web {

Result<std::vector<controller::DeviceAddressNode>> call_controllers(const RouteCall& call);

}  // namespace vorn::web
