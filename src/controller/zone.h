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

// A slot as the slot table keeps it and controllers take it: the fields of Zone without number and name, in this
// declared order (the order of its text form in the time-zone fingerprint).
struct TimeZone {
  bool holiday_pass = false;
  std::uint8_t link = 0;
  std::uint8_t level = 0;
  std::array<ZoneSpan, 7> days{};
  bool operator==(const TimeZone&) const = default;
};

struct TimeZoneSlot {
  std::uint8_t idx = 0;  // 1 to 63
  TimeZone zone;
  bool operator==(const TimeZoneSlot&) const = default;
};

// The Zone the controller writers take for a slot (no name).
inline Zone zone_of_slot(const TimeZoneSlot& slot) {
  Zone z;
  z.idx = slot.idx;
  z.holiday_pass = slot.zone.holiday_pass;
  z.link = slot.zone.link;
  z.level = slot.zone.level;
  z.days = slot.zone.days;
  return z;
}

}  // namespace vorn::controller
