#pragma once
// The one writer of attendance punches from controllers and imports. A punch is kept to the minute, once per
// person and minute; a punch that lands in a month attendance has already closed is kept and also recorded as a
// late change, so the next close of that month takes it in.
#include <string_view>

#include "core/db.h"
#include "core/work_day.h"

namespace vorn::events {

// The punch sources written through insert_punch.
inline constexpr std::string_view kPunchSourceLive = "live";
inline constexpr std::string_view kPunchSourceLegacyEvents = "701Voveda.msg";
inline constexpr std::string_view kPunchSourceLegacyPunches = "701Voveda.dut";
inline constexpr std::string_view kPunchSourcePunchFile = "dut";

// The work-day cut-off when attendance_day_cutoff is not set: a punch at or before it belongs to the day before.
using core::kDefaultDayCutoff;

// Stores the punch of user_no at date ("YYYY-MM-DD") and time ("HH:MM"). True when it is new; false when that
// person and minute are stored already (then nothing else is written). A new punch whose work day falls in a
// closed month also gets an attendance_period_changes row. Opens no transaction: runs in the caller's.
Result<bool> insert_punch(core::Db& db, std::int64_t user_no, std::string_view date, std::string_view time,
                          std::string_view source);

// The same with the work-day cut-off given (day_cutoff below), for a caller that stores many punches at once.
Result<bool> insert_punch(core::Db& db, std::int64_t user_no, std::string_view date, std::string_view time,
                          std::string_view source, std::string_view cutoff);

// The cut-off as attendance reads it (core::read_day_cutoff, canonical "HH:MM"), or kDefaultDayCutoff when it is
// not set or does not read: a punch is never refused for the setting.
Result<std::string> day_cutoff(core::Db& db);

// The month ("YYYY-MM") whose attendance a punch at date and time counts in, given the cut-off text: the
// previous calendar day's month when time <= cutoff (compared as bytes), else the date's first seven bytes (''
// when shorter). None when the day before is needed and the date does not read as a calendar date.
std::optional<std::string> punch_work_month(std::string_view date, std::string_view time, std::string_view cutoff);

}  // namespace vorn::events
