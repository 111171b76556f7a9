/*
 * Reads addresses and door names from configured_devices, passing a database error on for the list
 * but hiding it for a name.
 */
#include "controller/device_addresses.h"

namespace vorn::controller {

Result<std::vector<DeviceAddressNode>> list_device_addresses(core::Db& db) {
  auto stmt = TRY(db.prepare("SELECT address,node FROM configured_devices WHERE retired_at IS NULL ORDER BY device_key"));
  std::vector<DeviceAddressNode> list;
  while (TRY(stmt.step())) list.push_back({stmt.text(0), static_cast<std::uint8_t>(stmt.int64(1))});
  return list;
}

std::string door_display_name(core::Db& db, std::string_view device_key) {
  auto name = db.query_text(
      "SELECT CASE WHEN door_name<>'' THEN door_name ELSE name END FROM configured_devices WHERE device_key=?1",
      device_key);
  // The order matters, as each test guards the dereference in the next: error, then no value, then
  // empty text.
  if (!name || !*name || (*name)->empty()) return std::string(device_key);
  return **name;
}

}  // namespace vorn::controller
