/*
 * Finds another holder of a PIN with one query on users, and orders and bounds a pair of slot
 * numbers without the database.
 */
#include "core/person_checks.h"

#include <algorithm>

namespace vorn::core {

Result<std::optional<PinHolder>> check_pin_unique(Db& db, std::uint16_t pin, std::uint32_t user_no) {
  if (pin == 0) return std::optional<PinHolder>();
  auto stmt = TRY(db.prepare(
      "SELECT user_no,COALESCE(name,'') FROM users WHERE pin=?1 AND user_no<>?2 ORDER BY user_no LIMIT 1"));
  TRY(stmt.bind_all(static_cast<std::int64_t>(pin), static_cast<std::int64_t>(user_no)));
  if (!TRY(stmt.step())) return std::optional<PinHolder>();
  return std::optional<PinHolder>(PinHolder{static_cast<std::uint32_t>(stmt.int64(0)), stmt.text(1)});
}

Result<SlotRange> lift_slot_range(std::uint32_t a, std::uint32_t b) {
  // Once ordered, one test on each end covers both inputs: 5 and 0 become 0 to 5 and fail, 9 and 3
  // pass.
  SlotRange range{std::min(a, b), std::max(a, b)};
  if (range.first == 0 || range.last > kLastLiftSlot) return fail("範圍要在 1～" + std::to_string(kLastLiftSlot));
  return range;
}

}  // namespace vorn::core
