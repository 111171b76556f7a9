/*
 * Lets a handler work with or without the router's list, which is copied when present.
 */
#include "web/route_controllers.h"

namespace vorn::web {

Result<std::vector<controller::DeviceAddressNode>> call_controllers(const RouteCall& call) {
  if (call.controllers) return *call.controllers;
  return controller::list_device_addresses(call.db);
}

}  // namespace vorn::web
