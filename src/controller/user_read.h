#pragma once
// Reading user records and names back from a controller.
//
// User read, both series: function 0x87, DATA = start high, start low, count.
//   E series reply: node 0, FUNC 0x03, DATA = station + 24 bytes per position:
//     0-3 unused, 4-7 card (BE), 8-9 unused, 10-11 PIN (BE), 12 flags (mode bits 7-6, patrol 5, fp-card omit 4,
//     card-fp omit 3, expiry switch 2, guest 1, password change 0), 13 zone, 14-15 doors (BE), 16-18 expiry
//     y/m/d, 19 level (7-6) and second zone (5-0), 20 option (bit 7 anti-passback), 21-23 unused.
//   H series reply: DATA = station + 8 bytes per position (length compared modulo 256): card (BE), PIN (BE),
//     mode and flags, zone.
// Name read, E series: function 0x2E, DATA = 00, start high, start low, count; the reply's DATA is exactly
// 16 bytes per position, no station byte.
// Every reply must be exactly one frame (nothing after it).
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "controller/clock.h"
#include "controller/protocol.h"

namespace vorn::controller {

inline constexpr std::uint8_t kFuncUserRead = 0x87;
inline constexpr std::uint8_t kFuncUserWrite = 0x83;
inline constexpr std::uint8_t kFuncName = 0x2E;

struct DeviceUserRecord {
  std::uint32_t card = 0;
  std::uint16_t pin = 0;
  std::uint16_t doors = 0;
  std::uint8_t flags = 0;
  std::uint8_t zone = 0;
  std::array<std::uint8_t, 3> expiry{};
  std::uint8_t level_zone2 = 0;
  std::uint8_t option = 0;
  bool operator==(const DeviceUserRecord&) const = default;
  // Card 0, PIN 0 and access mode 0.
  bool empty() const { return card == 0 && pin == 0 && flags < 0x40; }
};

struct HSeriesUserRecord {
  std::uint32_t card = 0;
  std::uint16_t pin = 0;
  std::uint8_t mode_flags = 0;
  std::uint8_t zone = 0;
  bool operator==(const HSeriesUserRecord&) const = default;
};

using NameField = std::array<std::uint8_t, 16>;

// The comparison form of an H-series record read back, as pack_device_user_fields gives it for a CtrlUser.
std::uint64_t pack_device_user_fields(const HSeriesUserRecord& record);

// Unlocked forms: the caller holds the address's lock. Up to three attempts each.
// E series, 1 to 10 positions within 0..65535.
Result<std::vector<DeviceUserRecord>> read_users_request(std::string_view address, std::uint8_t node,
                                                         std::uint16_t start, std::uint8_t count);
// E series names, 1 to 10 positions.
Result<std::vector<NameField>> read_aliases_request(std::string_view address, std::uint8_t node,
                                                    std::uint16_t start, std::uint8_t count);
// H series, 1 to 4 positions. A multi-position reply of the wrong length fails at once with the kind
// unsupported: the controller cannot answer several positions in one request.
Result<std::vector<HSeriesUserRecord>> read_h_series_users_request(std::string_view address, std::uint8_t node,
                                                                   std::uint16_t start, std::uint8_t count);
Result<HSeriesUserRecord> read_h_series_user(std::string_view address, std::uint8_t node, std::uint16_t position);

// Locked forms: take the address's lock around the read.
Result<std::vector<DeviceUserRecord>> read_device_users(std::string_view address, std::uint8_t node,
                                                        std::uint16_t start, std::uint8_t count);
Result<std::vector<NameField>> read_device_aliases(std::string_view address, std::uint8_t node,
                                                   std::uint16_t start, std::uint8_t count);
Result<HSeriesUserRecord> read_h_series_users(std::string_view address, std::uint8_t node,
                                              std::uint16_t position);
Result<ClockRecord> read_device_clock(std::string_view address, std::uint8_t node);

// One 24-byte record of an E-series user reply.
DeviceUserRecord decode_device_user(ByteView record24);

}  // namespace vorn::controller
