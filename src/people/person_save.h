#pragma once
// The one operation that creates or changes a person: the core row, the access row, employment with its history,
// and on request the lift floors, the profile and the department assignment, all in one immediate transaction.
// It stores only; controllers are written by the upload route or the apply jobs.
//
// The transaction begins before the position is chosen and before new-or-existing is decided, and every
// uniqueness check (emp_id, card, PIN) runs inside it: two saves at once can never share a new position or a card.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/form.h"

namespace vorn::people {

struct SavedPerson {
  std::uint32_t user_no = 0;
  std::string msg;  // "已儲存使用者 #N", or the inactive wording
};

// Checks the request in the fixed order and writes it; the first refusal's text otherwise, with nothing stored.
// actor is stored as changed_by in the employment history and handed to the assignment change.
Result<SavedPerson> save_person(core::Db& db, const web::FormFields& f, std::string_view actor);

// The position a new person gets: MAX+1 over every identity ever made while within capacity, else the lowest
// position that no active identity, person or unverified slot clear holds; none when every one is taken.
Result<std::optional<std::uint32_t>> choose_user_position(core::Db& db, std::uint32_t capacity);

}  // namespace vorn::people
