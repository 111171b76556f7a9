#pragma once
// Two look-ups that the table parser, the preview and the apply share: an active department or job title by name,
// and whether a row carries any of the legacy profile values.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db.h"
#include "people_io/people_table.h"

namespace vorn::people_io {

enum class HrKind { department, position };  // hr_departments, hr_positions

// The id of the active department or job title of that name (ASCII letters compared without case, the rest
// exactly; the lowest id when several match); none when there is none.
Result<std::optional<std::int64_t>> find_active_hr_id(core::Db& db, HrKind kind, std::string_view name);

// Whether the row gives any of gender, birthday, national_id, phone, email, address, car_no, phone2, valid_from,
// valid_to, the three 701 names and the eight 701 codes.
bool has_legacy_profile(const PeopleImportRow& row);

}  // namespace vorn::people_io
