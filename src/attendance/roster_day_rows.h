#pragma once
// The day board's rows of people the workbench does not cover: a RosterDayRow from the weekly roster model for a
// person with a roster assignment on the date, an UnassignedDayRow for one without. Both are worked out from the
// raw punches of the work day (between the cut-offs), the person's leave and requests and the clock, and are
// written as text with their members in a fixed order. Only the board calls them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "attendance/roster_model.h"
#include "core/db.h"
#include "web/form.h"

namespace vorn::attendance {

// A person's leave on the board's date, summed over the requests that cover it.
struct LeaveSummary {
  std::int64_t pending = 0;
  std::int64_t approved = 0;
  double pending_units = 0;
  double approved_units = 0;
  std::string label;  // the leave type labels joined with "、", each once
  bool operator==(const LeaveSummary&) const = default;
};

// What the board hands every fallback row.
struct BoardDay {
  web::CivilDate date;
  web::CivilDate next;
  std::string date_text;
  std::string next_text;
  std::string cutoff;
  std::int64_t min_rest_minutes = 660;
  std::int64_t max_consecutive_days = 6;
};

// A roster day resolved with its shift values; kept per roster id for one board (people without a personal day).
struct ResolvedRosterDay {
  RosterDay day;
  std::string shift_json = "null";
  std::optional<ShiftRow> shift;
};
using RosterDayCache = std::unordered_map<std::int64_t, ResolvedRosterDay>;

// A fallback row: its text and what the board counts and filters by.
struct FallbackRow {
  std::string status;
  bool late = false;
  bool early = false;
  std::int64_t punch_count = 0;
  std::int64_t pending_corrections = 0;
  std::int64_t overtime_pending = 0;
  std::int64_t overtime_approved = 0;
  std::string text;
};

inline constexpr std::string_view kShiftStartInvalidText = "班別上班時間無效";
inline constexpr std::string_view kShiftEndInvalidText = "班別下班時間無效";

// Roster row statuses beyond the day row's.
inline constexpr std::string_view kRowUnassignedPunched = "未排班有打卡";
inline constexpr std::string_view kRowRestPunched = "休息日有打卡";
inline constexpr std::string_view kRowLeavePunched = "請假日有打卡";
inline constexpr std::string_view kRowPartLeave = "部分請假";
inline constexpr std::string_view kRowPartLeavePending = "部分請假待覆核";
inline constexpr std::string_view kRowSegmentsReview = "多段打卡待覆核";
inline constexpr std::string_view kRowOnBreak = "休息中";

// With the rows of `reads`, which must cover the day (the board keeps one per call, the month close one for the
// month); without, each call reads its own.
Result<FallbackRow> unassigned_day_row(core::Db& db, const BoardDay& day, std::uint32_t user_no,
                                       std::string_view name, const LeaveSummary& leave, RosterReads& reads);
Result<FallbackRow> roster_day_row(core::Db& db, const BoardDay& day, std::uint32_t user_no, std::string_view name,
                                   const LeaveSummary& leave, std::int64_t roster_id, RosterDayCache& cache,
                                   RosterReads& reads);
Result<FallbackRow> unassigned_day_row(core::Db& db, const BoardDay& day, std::uint32_t user_no,
                                       std::string_view name, const LeaveSummary& leave);
Result<FallbackRow> roster_day_row(core::Db& db, const BoardDay& day, std::uint32_t user_no, std::string_view name,
                                   const LeaveSummary& leave, std::int64_t roster_id, RosterDayCache& cache);

struct FirstLast {
  std::optional<std::size_t> first;
  std::optional<std::size_t> last;
  std::string_view mode;  // "direction" or "first_last"
};
// Directions decide when any is given (first "in", last "out"); else the first and the final punch.
FirstLast select_first_last_punch(std::size_t count, const std::vector<std::string>& directions);

// A number of hours as the warnings write it: the shortest form that reads back, no fraction when whole.
std::string shortest_number(double value);

}  // namespace vorn::attendance
