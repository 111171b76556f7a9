#include "platform/net_adapters.h"

#include <mutex>

#include "platform/native.h"

namespace vorn::platform {

namespace {
std::mutex fixed_mutex;
std::optional<Result<std::vector<NetworkAdapter>>> fixed_adapters;
}  // namespace

Result<std::vector<NetworkAdapter>> list_network_adapters() {
  {
    std::lock_guard lock(fixed_mutex);
    if (fixed_adapters) return *fixed_adapters;
  }
  return native::system_network_adapters();
}

namespace testing {
void set_network_adapters(std::optional<Result<std::vector<NetworkAdapter>>> adapters) {
  std::lock_guard lock(fixed_mutex);
  fixed_adapters = std::move(adapters);
}
}  // namespace testing

}  // namespace vorn::platform
