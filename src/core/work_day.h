#pragma once
// The work-day cut-off: a punch at or before it (compared as "HH:MM" text) belongs to the work day before. One
// reading of the stored setting serves the punch writer and attendance alike, so a punch is filed under the same
// work day everywhere, whatever form an older database keeps the value in.
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::core {

// The cut-off when attendance_day_cutoff has no row.
inline constexpr std::string_view kDefaultDayCutoff = "03:59";

// The stored cut-off in its canonical form, format_hhmm of parse_hhmm ("3:59" reads as "03:59"): the default when
// the row is absent, none when parse_hhmm refuses the stored text; a database error otherwise.
Result<std::optional<std::string>> read_day_cutoff(Db& db);

// Whether a clock time on a calendar day belongs to the work day before: time at or before the cut-off, both
// canonical "HH:MM" texts compared as bytes.
inline bool belongs_to_previous_work_day(std::string_view time, std::string_view cutoff) { return time <= cutoff; }

}  // namespace vorn::core
