#pragma once
// The organisation: a tree of departments (parent, order among siblings, manager and co-approvers), a flat list
// of positions, and each person identity's current assignment with its dated, append-only history.
// change_hr_assignment is the only writer of an assignment; every caller that moves a person goes through it.
//
// The editing operations take the request's form fields and give the success message, or the refusal as the
// error; each runs in one immediate transaction that a refusal rolls back whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/form.h"

namespace vorn::people {

// Accepts no parent; refuses a parent that does not exist, that is the department itself or below it, or that
// has more than 100 departments above it.
Result<void> check_department_parent(core::Db& db, std::optional<std::int64_t> department_id,
                                     std::optional<std::int64_t> parent_id);
// Whether the position holds a person who has not left.
Result<bool> person_not_left(core::Db& db, std::uint32_t user_no);

// The department and position of the position's active identity (none each when there is no assignment).
struct HrPair {
  std::optional<std::int64_t> department_id, position_id;
  bool operator==(const HrPair&) const = default;
};
Result<HrPair> current_hr_pair(core::Db& db, std::uint32_t user_no);

// Sets the person's department and position (none clears) from effective_from ("YYYY-MM-DD") and records the
// change. Inside a caller's transaction it leaves commit and rollback to the caller; on its own it opens one.
Result<void> change_hr_assignment(core::Db& db, std::uint32_t user_no, std::optional<std::int64_t> department_id,
                                  std::optional<std::int64_t> position_id, std::string_view effective_from,
                                  std::string_view changed_by);

Result<std::string> save_hr_department(core::Db& db, const web::FormFields& f);
Result<std::string> save_hr_position(core::Db& db, const web::FormFields& f);
Result<std::string> delete_hr_department(core::Db& db, const web::FormFields& f);
Result<std::string> delete_hr_position(core::Db& db, const web::FormFields& f);
Result<std::string> move_hr_department(core::Db& db, const web::FormFields& f);
// The single save, with the caller's login name as changed_by.
Result<std::string> save_hr_assignment(core::Db& db, const web::FormFields& f, std::string_view changed_by);
// One department and/or position for many people, today's date, all or nothing.
Result<std::string> batch_hr_assignment(core::Db& db, const web::FormFields& f, std::string_view changed_by);

}  // namespace vorn::people
