#pragma once
// The user capacity: the highest user position people may occupy, the same on every controller since a person's
// user_no is its position everywhere. The administrator picks one of four options (setting user_capacity); while
// an H-series controller is in use it is fixed at 1,023, all those controllers can hold.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/db.h"

namespace vorn::controller {

inline constexpr std::array<std::uint32_t, 4> kUserCapacityOptions = {1023, 5000, 10000, 16000};
inline constexpr std::uint32_t kDefaultUserCapacity = 5000;
inline constexpr std::uint32_t kHSeriesUserCapacity = 1023;

// Names of the H-series controllers in use, in ascending name order.
Result<std::vector<std::string>> h_device_names(core::Db& db);
bool is_capacity_option(std::uint32_t value);
// The stored option, 5000 when missing, unreadable or not an option.
std::uint32_t stored_user_capacity(core::Db& db);
// 1023 while an H-series controller is in use, else the stored option. Never fails.
std::uint32_t user_capacity(core::Db& db);
// The refusal text for a position above capacity, naming the H series when that is the reason.
std::string capacity_overflow_text(core::Db& db, std::uint32_t capacity);
// Refuses user_no above the effective capacity (a position equal to it is allowed).
Result<void> check_user_capacity(core::Db& db, std::uint32_t user_no);

struct BeyondCapacity {
  std::int64_t count = 0;
  std::vector<std::uint32_t> first;  // at most five positions, ascending
};
Result<BeyondCapacity> users_beyond_capacity(core::Db& db, std::uint32_t capacity);

// The object of GET /api/settings/capacity as JSON text (members in name order); a database error otherwise.
Result<std::string> handle_settings_capacity(core::Db& db);
// Checks and stores a new capacity; the refusal text otherwise. People are never moved.
Result<void> handle_settings_capacity_save(core::Db& db, std::uint32_t value);

}  // namespace vorn::controller
