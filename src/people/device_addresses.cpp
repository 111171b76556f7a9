#include "people/device_addresses.h"

namespace vorn::people {

Result<std::vector<DeviceAddressNode>> list_device_addresses(core::Db& db) {
  auto stmt = TRY(db.prepare("SELECT address,node FROM configured_devices WHERE retired_at IS NULL ORDER BY device_key"));
  std::vector<DeviceAddressNode> list;
  while (TRY(stmt.step())) list.push_back({stmt.text(0), static_cast<std::uint8_t>(stmt.int64(1))});
  return list;
}

}  // namespace vorn::people
