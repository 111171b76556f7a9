#pragma once
// One time-zone slot as the access rules keep it and controllers take it. The access rules own the content; the
// controller writers send it and read it back. Slot 0 means no time restriction and is never stored.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace vorn::controller {

// Minutes after midnight, start then end; (0, 0) admits nobody that day.
using ZoneSpan = std::pair<std::uint16_t, std::uint16_t>;

struct Zone {
  std::uint8_t idx = 0;  // slot number, 1 to 63
  std::string name;
  bool holiday_pass = false;  // also admits on the dates of the holiday table
  std::uint8_t link = 0;      // 1 to 63: the next slot of a chain; 0: none; 64 and above: end of the chain
  std::uint8_t level = 0;
  std::array<ZoneSpan, 7> days{};  // Sunday first
  bool operator==(const Zone&) const = default;
};

}  // namespace vorn::controller
