#pragma once
// What person P is scheduled to do on date D, in three layers, the first that applies winning: the newest
// published day of that person and date (unless it is the inherit marker), else the day of the plan version
// assigned for that date adjusted by the company calendar (attendance_calendar), else nothing, where the caller
// falls back to the weekly roster model (legacy_arrangement). Drafts never count. Everything here only reads.
//
// Plans are parsed and checked once for the process: it keeps up to 32 plans keyed by their payload text
// (versions never change, so an entry never goes stale), empties the whole cache when a 33rd is needed, and uses
// payloads over 131,072 bytes without caching them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "attendance/workbench_records.h"
#include "core/db.h"
#include "web/form.h"

namespace vorn::attendance {

// The arrangement in force, where it came from (a published row's id, or minus the plan version's id; the
// evaluation carries it as the day's source_revision, to which confirmations are bound) and its label
// ("個人日期安排", or the plan's mode label, " · " and its name).
struct ResolvedDay {
  Arrangement arrangement;
  std::int64_t source = 0;
  std::string label;
  bool operator==(const ResolvedDay&) const = default;
};

inline constexpr std::string_view kPublishedLabel = "個人日期安排";
inline constexpr std::string_view kCalendarDayWithoutShiftText = "指定假日班別不存在";

// The person's (person_identity id) day: published, else plan, else none.
Result<std::optional<ResolvedDay>> resolve_arrangement(core::Db& db, std::int64_t person_id,
                                                       const web::CivilDate& date);
// The same for `days` consecutive days from `from`, one entry per day, in three reads for the whole range (the
// grid and the publishing checks); a failing day fails the whole range.
Result<std::vector<std::optional<ResolvedDay>>> resolve_arrangements(core::Db& db, std::int64_t person_id,
                                                                     const web::CivilDate& from, int days);
// The rows the resolution reads for a person over a range of days, so a caller evaluating many days of one person
// reads them once: the newest published row of each day, the plan assignments touching the range with their plan
// payloads (latest start first, of equal starts the later saved), and the company calendar days of the range.
struct PublishedDayRow {
  std::string work_date;
  std::int64_t id = 0;
  std::string payload;
};
struct PlanAssignmentRow {
  std::string starts_on;
  std::optional<std::string> ends_on;
  std::int64_t version_id = 0;
  std::string payload;
};
struct CalendarDay {
  std::string kind;
  std::optional<std::int64_t> shift_id;
  std::string name;
};
struct ArrangementRows {
  std::vector<PublishedDayRow> published;
  std::vector<PlanAssignmentRow> assignments;
  std::unordered_map<std::string, CalendarDay> calendar;  // read only when there are assignments
};
// The plan assignments touching `first` to `last` in that order, and the one of them in force on a date (the
// first that covers it; none when none does).
Result<std::vector<PlanAssignmentRow>> read_plan_assignments(core::Db& db, std::int64_t person_id,
                                                             std::string_view first, std::string_view last);
const PlanAssignmentRow* assignment_in_force(const std::vector<PlanAssignmentRow>& rows, std::string_view date);
// The rows of `first` to `last` ("YYYY-MM-DD").
Result<ArrangementRows> read_arrangement_rows(core::Db& db, std::int64_t person_id, std::string_view first,
                                              std::string_view last);
// resolve_arrangements over rows read for a range that holds `from` to `days` days later: the same days as if
// read for that window alone (rows of other days are passed over; a failing day fails the whole window).
Result<std::vector<std::optional<ResolvedDay>>> resolve_arrangements_from(core::Db& db, const ArrangementRows& rows,
                                                                          const web::CivilDate& from, int days);
// The plan layer alone.
Result<std::optional<ResolvedDay>> resolve_plan_day(core::Db& db, std::int64_t person_id, const web::CivilDate& date);
// resolve_arrangement for the active identity of a user number; none without one (the request forms).
Result<std::optional<ResolvedDay>> resolve_user_arrangement(core::Db& db, std::uint32_t user_no,
                                                            const web::CivilDate& date);

// The weekly roster model's day as an arrangement: none without a roster on the date; a day with a shift is a
// "work" day with that shift and the note "沿用既有班表", any other a "rest" day noted "沿用既有排休".
Result<std::optional<Arrangement>> legacy_arrangement(core::Db& db, std::uint32_t user_no, const web::CivilDate& date);
// The same for the roster the person is assigned on the date.
Result<std::optional<Arrangement>> legacy_roster_arrangement(core::Db& db, std::uint32_t user_no,
                                                             std::int64_t roster_id, const web::CivilDate& date);
// A weekly-roster shift as a workbench shift: its segments (stored as offsets from the shift's start) or one
// span from start to end (24 hours when they are equal), its one break, flex 0, its graces, window 120,
// duplicate 2, no devices, colour "blue". Not checked; a missing row is the no-row text.
Result<Shift> legacy_shift_to_shift(core::Db& db, std::int64_t legacy_shift_id);

// The id of the user number's active identity; an unknown or retired user number is "找不到這位人員，請重新整理".
Result<std::int64_t> require_person_id(core::Db& db, std::uint32_t user_no);

// The work spans of the shifts: each shift's segments with its breaks cut out, concatenated in order.
std::vector<Span> work_spans(std::span<const Shift> shifts);

// One approved leave of the day: "full_day", "half_day" (part "am" or "pm") or hours from start to end.
struct LeaveEntry {
  std::string duration_kind;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string part;
};
// The minutes of the work day the leave covers, one or more spans per entry in entry order, not merged: a full
// day is 0–2880; a half day is the first or second half of the work minutes counted along work_spans (breaks
// left out); hours are their own span, moved a day later when they lie before a night shift that ends after
// midnight.
std::vector<Span> leave_minute_spans(std::span<const Shift> shifts, std::span<const LeaveEntry> leave);

// The minute of the day of "H:MM", "HH:MM" or the same followed by ":SS" (hours 0–23, minutes and seconds 0–59,
// one or two digits each; seconds dropped); none for anything else.
std::optional<std::int64_t> parse_schedule_time(std::string_view text);
// "HH:MM" of an optional minute (minutes_to_hhmm), none for none.
std::optional<std::string> optional_hhmm(std::optional<std::int64_t> minute);

// The number of plans cached, and emptying the cache (tests and benchmarks).
std::size_t plan_cache_size();
void clear_plan_cache();

}  // namespace vorn::attendance
