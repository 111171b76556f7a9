#pragma once
// Telling a controller's family and model from two read-only parameter requests (function 0x12), and the entry
// of the fingerprint-capable controller list. Nothing here writes to a controller.
//   E probe: the option block (DATA 0x00); an E-series controller answers with its type byte 0xC0..0xC3 after
//            its station byte.
//   H probe: an EEPROM read of 8 bytes at address 0 (DATA 00 00 08); an H-series controller answers with its
//            station byte and exactly 8 bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::controller {

struct DetectedModel {
  std::string series;  // "E" or "H", as the model column of the configured controllers
  std::string label;   // for the user, e.g. "VK-310E（型別 0xC0）"
  bool operator==(const DetectedModel&) const = default;
};

// The E-series label of a type byte; none for a byte that is not an E-series type.
std::optional<std::string> e_series_label(std::uint8_t type);
inline constexpr const char* kHSeriesLabel = "VK-110H／120H（H 系列）";

// The family of the station at the address, each probe bounded by timeout_ms, under the address's lock for the
// whole detection. Never fails: any link or reply problem means not that family, and finally none.
std::optional<DetectedModel> detect_device_model(std::string_view address, std::uint8_t station,
                                                 std::int64_t timeout_ms);

// {"device":"<key>","ctrl_type":N|null,"mode":"<UART2 mode>","supported":true|false}, written by hand in that
// order, from the option block read under the lock.
std::string fingerprint_device_json(std::string_view address, std::uint8_t station);

}  // namespace vorn::controller
