#pragma once
// The person record's shared queries: the one writer of a person's core row and the export of every person with
// the access settings (GET /api/users).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::people {

struct PersonCore {
  std::uint32_t user_no = 0;
  std::uint32_t card_tag = 0;
  std::string card_display{};
  std::string emp_id{};
  std::string name{};
  std::string alias{};
  std::uint16_t pin = 0;  // 0 = none
  std::uint8_t dept1 = 0;
  std::uint8_t dept2 = 0;
};

// Makes sure the position may be held (ensure_person_identity, whose refusal comes back unchanged), then inserts
// or updates the nine core columns and updated_at. Employment fields and lift floors are left alone. No
// transaction of its own: callers run it inside theirs.
Result<void> insert_person(core::Db& db, const PersonCore& person);

// The JSON array of every person with its access settings, ascending by position; PINs only when include_pin.
Result<std::string> export_people_rows(core::Db& db, bool include_pin);

}  // namespace vorn::people
