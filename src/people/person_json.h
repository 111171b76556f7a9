#pragma once
// The members of a person object shared by the export and the people list, read from the columns of
// kPersonColumns (users as u, user_access as a) in that order. Texts are escaped with escape_json_text.
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::people {

inline constexpr const char* kPersonColumns =
    "u.user_no,u.card_display,u.emp_id,u.name,u.alias,u.pin,a.user_no IS NOT NULL,a.mode,a.zone,a.group_id,"
    "a.zone2,a.patrol,a.fp_card_omit,a.card_fp_omit,a.expire_enable,a.guest,a.pwd_change,a.antipassback,"
    "a.expire_y,a.expire_m,a.expire_d,u.employment_status,u.employment_end,u.employment_start,u.lift_floors";
inline constexpr int kPersonColumnCount = 25;
inline constexpr int kLiftFloorsColumn = 24;

// "user_no" through "employment_start", comma-separated, without braces.
void append_person_members(std::string& out, const core::Stmt& row, bool include_pin);
// A quoted, escaped text.
void append_text(std::string& out, std::string_view text);

}  // namespace vorn::people
