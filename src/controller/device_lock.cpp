/*
 * Hands out one mutex per address from a map whose own mutex is held only for the look-up, not
 * while a caller waits for a device.
 */
#include "controller/device_lock.h"

#include <map>
#include <string>

namespace vorn::controller {

std::shared_ptr<std::mutex> device_lock(std::string_view address) {
  static std::mutex registry_mutex;
  // Never freed, so the map still exists for threads running during static destruction.
  static auto* registry = new std::map<std::string, std::shared_ptr<std::mutex>, std::less<>>();
  std::lock_guard guard(registry_mutex);
  auto it = registry->find(address);
  if (it == registry->end()) it = registry->emplace(std::string(address), std::make_shared<std::mutex>()).first;
  return it->second;
}

}  // namespace vorn::controller
