#pragma once
// Two small checks that several subsystems share before they save a person or touch lift floors: whether a PIN
// is already someone else's, and whether a range of user positions is valid for lift floor masks. The callers
// word their own refusals.
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"

namespace vorn::core {

struct PinHolder {
  std::uint32_t user_no = 0;
  std::string name;  // '' when the person has no name
};

// The person with the lowest user number, other than user_no, who already has the PIN; none when nobody has
// it, and none without a query for PIN 0 (no PIN).
Result<std::optional<PinHolder>> check_pin_unique(Db& db, std::uint16_t pin, std::uint32_t user_no);

struct SlotRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

inline constexpr std::uint32_t kLastLiftSlot = 1023;

// The two positions ordered; valid when the first is not 0 and the last is at most 1023, else the error
// "範圍要在 1～1023".
Result<SlotRange> lift_slot_range(std::uint32_t a, std::uint32_t b);

}  // namespace vorn::core
