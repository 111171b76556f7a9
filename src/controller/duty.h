#pragma once
// The duty periods of an E-series controller: one 40-byte record per weekday, read with function 0x12 and
// DATA 0x03, weekday (0..6), 0x01. The data reply's DATA is the station and exactly 40 bytes. No lock is taken:
// the duty page holds it around its reads and writes.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "controller/protocol.h"

namespace vorn::controller {

inline constexpr std::size_t kDutyRecord = 40;

struct DutyDay {
  std::uint8_t weekday = 0;
  std::vector<std::array<std::uint8_t, kDutyRecord>> records;  // one record per reply
  bool operator==(const DutyDay&) const = default;
};

Bytes build_duty_read_frame(std::uint8_t node, std::uint8_t weekday);
// None unless node 0, FUNC 0x03, DATA[0] = node and exactly 40 bytes after it.
std::optional<DutyDay> parse_duty_reply(const DeviceFrame& frame, std::uint8_t node, std::uint8_t weekday);
// Up to three attempts for a reply from the station; a reply of the wrong length is refused at once.
Result<DutyDay> read_duty_periods(std::string_view address, std::uint8_t node, std::uint8_t weekday);

}  // namespace vorn::controller
