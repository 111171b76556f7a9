#include "controller/model_detect.h"

#include <fmt/format.h>

#include <mutex>

#include "controller/address.h"
#include "controller/device_lock.h"
#include "controller/eeprom.h"
#include "controller/exchange.h"
#include "core/json_text.h"
#include "controller/option_block.h"
#include "controller/param_read.h"

namespace vorn::controller {

namespace {

// The bytes of a probe when they hold exactly one short frame by their length byte.
std::optional<Bytes> probe(std::string_view address, ByteView request, std::int64_t timeout) {
  auto bytes = exchange_raw_short(address, request, timeout);
  if (!bytes || bytes->size() < 4 || (*bytes)[0] != 0x7E ||
      bytes->size() != static_cast<std::size_t>((*bytes)[1]) + 2) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::optional<DetectedModel> e_probe(std::string_view address, std::uint8_t s, std::int64_t timeout) {
  auto bytes = probe(address, build_param_read_frame(s, kOptionSelector), timeout);
  if (!bytes) return std::nullopt;
  auto frame = check_param_reply(*bytes);
  if (!frame || !decode_option_block(frame->data)) return std::nullopt;
  std::uint8_t type = frame->data[1];
  if ((type & 0xFC) != 0xC0 || frame->data[0] != s) return std::nullopt;
  return DetectedModel{"E", *e_series_label(type)};
}

std::optional<DetectedModel> h_probe(std::string_view address, std::uint8_t s, std::int64_t timeout) {
  auto bytes = probe(address, build_eeprom_read_frame(s, 0, 8), timeout);
  if (!bytes) return std::nullopt;
  auto frame = decode_short_frame(*bytes);
  if (!frame || !check_eeprom_reply(*frame, s, 8)) return std::nullopt;
  return DetectedModel{"H", kHSeriesLabel};
}

}  // namespace

std::optional<std::string> e_series_label(std::uint8_t type) {
  const char* name = nullptr;
  switch (type) {
    case 0xC0: name = "VK-310E"; break;
    case 0xC1: name = "VK-320Ev2"; break;
    case 0xC2: name = "VK-330Ev5/340E"; break;
    case 0xC3: name = "VK-340-EF/350EFv5"; break;
    default: return std::nullopt;
  }
  return fmt::format("{}（型別 0x{:02X}）", name, type);
}

std::optional<DetectedModel> detect_device_model(std::string_view address, std::uint8_t station,
                                                 std::int64_t timeout_ms) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  if (auto e = e_probe(address, station, timeout_ms)) return e;
  return h_probe(address, station, timeout_ms);
}

std::string fingerprint_device_json(std::string_view address, std::uint8_t station) {
  std::string device = core::json_escape(format_device_key(address, station));
  auto block = read_device_params(address, station);
  if (!block) return "{\"device\":\"" + device + "\",\"ctrl_type\":null,\"mode\":\"無法判定\",\"supported\":false}";
  return fmt::format("{{\"device\":\"{}\",\"ctrl_type\":{},\"mode\":\"{}\",\"supported\":{}}}", device,
                     block->ctrl_type, biometric_mode_name(block->biometric_mode),
                     block->biometric_mode == 1 ? "true" : "false");
}

}  // namespace vorn::controller
