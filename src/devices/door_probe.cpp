#include "devices/door_probe.h"

#include <algorithm>

#include "controller/address_check.h"
#include "controller/change_seq.h"
#include "controller/model_detect.h"
#include "core/json_text.h"
#include "core/parse.h"
#include "core/text.h"
#include "devices/reachability.h"

namespace vorn::devices {

Result<void> save_device_door(core::Db& db, std::string_view key, std::string_view door_name,
                              std::string_view direction) {
  const std::string_view name = core::trim_unicode_space(door_name);
  if (core::utf8_char_count(name) > 60) return fail("門名最多 60 字");
  if (direction != "single" && direction != "in" && direction != "out") return fail("方向只能是單機、進或出");
  const int changed =
      TRY(db.run("UPDATE configured_devices SET door_name=?1,direction=?2 WHERE device_key=?3", name, direction, key));
  if (changed == 0) return fail("找不到這台卡機");
  controller::bump_change_seq();
  return {};
}

std::vector<std::uint8_t> probe_candidates(std::string_view preferred) {
  std::vector<std::uint8_t> out;
  auto n = core::parse_int<std::uint8_t>(preferred);
  if (n && *n >= 1 && *n <= 254) out.push_back(*n);
  for (std::uint8_t s = 1; s <= 8; ++s)
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  return out;
}

std::string detected_json(std::uint8_t node, std::string_view model, std::string_view info) {
  return "{\"ok\":true,\"node\":" + std::to_string(node) + ",\"model\":\"" + core::json_escape(model) +
         "\",\"info\":\"" + core::json_escape(info) + "\"}";
}

Result<std::string> probe_device(std::string_view branch, std::string_view host, std::string_view port,
                                 std::string_view preferred) {
  const std::int64_t exchange_ms = reachability_limits().probe_exchange_ms;
  // Only the connection is checked here: the station is what the probe looks for.
  auto address = controller::validate_device_address(branch, host, port, "1");
  if (!address) return std::unexpected(address.error());
  for (std::uint8_t station : probe_candidates(preferred)) {
    if (auto found = controller::detect_device_model(address->address, station, exchange_ms))
      return detected_json(station, found->series, found->label);
  }
  return fail("未偵測到卡機：請確認 IP／Port 正確、卡機已上電連線，站號在 1~8 範圍內。");
}

}  // namespace vorn::devices
