#pragma once
// The weekly roster model: legacy shifts (attendance_shifts, with up to four work segments or one break), weekly
// rosters with a row per weekday and a holiday mode, dated assignments of a roster to a person identity, the
// company calendar, the personal calendar and the shared holiday list. These are its reads; they run on the
// caller's connection and open no transaction. The editing routes (roster_routes.h) write the tables.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "attendance/dates.h"
#include "core/db.h"
#include "web/form.h"

namespace vorn::attendance {

// The outcome of resolving one day: the legacy shift that applies (none: no work scheduled), the day's label
// and which table decided.
struct RosterDay {
  std::optional<std::int64_t> shift_id;
  std::string label;
  std::string source;
  bool operator==(const RosterDay&) const = default;
};

// One attendance_shifts row with its segments as (start_offset, end_offset) from the shift start.
struct ShiftRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t start_minute = 0;
  std::int64_t end_minute = 0;
  std::optional<std::int64_t> break_start_minute;
  std::optional<std::int64_t> break_end_minute;
  std::int64_t late_grace = 0;
  std::int64_t early_grace = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> segments;
};

struct RosterPunch {
  std::string date;
  std::string time;
  std::string source;
  bool operator==(const RosterPunch&) const = default;
};

// One person's punches of one work day in (date, time) order, with one direction ("in", "out" or empty) each.
struct DayPunches {
  std::vector<RosterPunch> punches;
  std::vector<std::string> directions;
};

inline constexpr std::string_view kSourcePersonal = "個人月排班";
inline constexpr std::string_view kSourceException = "日期例外";
inline constexpr std::string_view kSourceHolidays = "共用假日行事曆";
inline constexpr std::string_view kSourceWeekly = "週表";

// The roster assigned to the position's current person identity on the date ("YYYY-MM-DD"): of the covering
// assignments the latest starts_on wins, and of equal starts_on the later one saved. None without an identity.
Result<std::optional<std::int64_t>> find_roster_for_person(core::Db& db, std::uint32_t user_no, std::string_view date);

// The day of a person under a roster: the personal calendar first, else resolve_roster_day.
Result<RosterDay> resolve_person_day(core::Db& db, std::uint32_t user_no, std::int64_t roster_id,
                                     const web::CivilDate& date);

// The day of the roster itself: a company exception, else the shared holiday list, else the weekday row. A
// company 'shift' exception whose shift is no legacy shift (a workbench version) gives no legacy shift.
Result<RosterDay> resolve_roster_day(core::Db& db, std::int64_t roster_id, const web::CivilDate& date);

// Whether the id names a legacy shift (attendance_shifts). The roster model reads only these; shift_exists also
// accepts workbench shift versions.
Result<bool> legacy_shift_exists(core::Db& db, std::int64_t id);

// Whether the position has a people row whose employment status is 'active'.
Result<bool> is_active_person(core::Db& db, std::uint32_t user_no);

// The stored legacy shift, none when there is no such row.
Result<std::optional<ShiftRow>> load_shift_record(core::Db& db, std::int64_t id);

// The JSON text of a legacy shift (members in a fixed order, no blanks), or "null" for no id or no row.
Result<std::string> load_shift_row(core::Db& db, std::optional<std::int64_t> id);
// The same text of a shift already read.
std::string shift_row_json(const ShiftRow& shift);

// The punches of the work day `work_date` ("YYYY-MM-DD"): device punches after the cut-off on the work date and
// up to it on `next_date`, then the approved corrections of the day, stable-sorted so a device punch stays
// before a correction at the same minute. Directions are kept only when some device punch has one.
Result<DayPunches> load_day_punches(core::Db& db, std::uint32_t user_no, std::string_view work_date,
                                    std::string_view next_date, std::string_view cutoff);

// (observed minutes, overtime-observed minutes) of the work day's punches under the person's roster shift.
Result<std::pair<std::int64_t, std::int64_t>> roster_observed_minutes(core::Db& db, std::uint32_t user_no,
                                                                      std::string_view work_date,
                                                                      const std::vector<RosterPunch>& punches);

// The minutes of approved overtime of the work day that the punch pairs cover; 0 for punches it cannot pair.
Result<std::int64_t> approved_overtime_overlap_minutes(core::Db& db, std::uint32_t user_no, std::string_view work_date,
                                                       const std::vector<RosterPunch>& punches);

// The roster model's rows kept for the work dates `first` to `last`, for one board or one month close on a
// connection that writes nothing meanwhile. Each person's rows are read once for the whole range: the roster
// assignments, the personal days from 31 days before `first` (as far back as the rest and consecutive-day
// checks look) to the day after `last`, and the punches, corrections and overtime requests of the range's work
// days; each roster's day of a date and each shift are read once for everyone. Every day is worked out from its
// own rows as if read alone; a date outside the range is read as the functions above read it.
class RosterReads {
 public:
  RosterReads(const web::CivilDate& first, const web::CivilDate& last);
  ~RosterReads();
  RosterReads(const RosterReads&) = delete;
  RosterReads& operator=(const RosterReads&) = delete;
  // Drops the rows kept for the person; the rows kept for everyone stay.
  void forget(std::uint32_t user_no);

  struct State;
  State& state() { return *state_; }
  // Where the rows made from these reads note until when their readings of the clock hold.
  ClockNote& clock_note() { return clock_note_; }

 private:
  std::unique_ptr<State> state_;
  ClockNote clock_note_;
};

// The functions above, from the rows of `reads`.
Result<std::optional<std::int64_t>> find_roster_for_person(core::Db& db, RosterReads& reads, std::uint32_t user_no,
                                                           const web::CivilDate& date);
Result<RosterDay> resolve_person_day(core::Db& db, RosterReads& reads, std::uint32_t user_no, std::int64_t roster_id,
                                     const web::CivilDate& date);
Result<std::optional<ShiftRow>> load_shift_record(core::Db& db, RosterReads& reads, std::int64_t id);
Result<DayPunches> load_day_punches(core::Db& db, RosterReads& reads, std::uint32_t user_no,
                                    const web::CivilDate& work_date, std::string_view cutoff);
Result<std::pair<std::int64_t, std::int64_t>> roster_observed_minutes(core::Db& db, RosterReads& reads,
                                                                      std::uint32_t user_no,
                                                                      const web::CivilDate& work_date,
                                                                      const std::vector<RosterPunch>& punches);

// The kind of the person's personal day ("rest" or "shift"); none without one.
Result<std::optional<std::string>> personal_day_kind(core::Db& db, RosterReads& reads, std::uint32_t user_no,
                                                     const web::CivilDate& date);
// The kind of the company calendar's exception on the date; none without one.
Result<std::optional<std::string>> company_day_kind(core::Db& db, RosterReads& reads, std::string_view date);
// Whether the date is in the shared holiday list.
Result<bool> in_holiday_list(core::Db& db, RosterReads& reads, std::string_view date);

// The requests of a person's work day that the board counts: pending corrections, pending and approved overtime,
// and the approved overtime's (start, end) texts in the order they were filed.
struct DayRequests {
  std::int64_t pending_corrections = 0;
  std::int64_t overtime_pending = 0;
  std::int64_t overtime_approved = 0;
  std::vector<std::pair<std::string, std::string>> approved_overtime;
};
Result<DayRequests> day_requests(core::Db& db, RosterReads& reads, std::uint32_t user_no,
                                 const web::CivilDate& work_date);
// approved_overtime_overlap_minutes from the work day's requests already read (day_requests).
std::int64_t approved_overtime_overlap_minutes(const DayRequests& requests, const web::CivilDate& work_date,
                                               const std::vector<RosterPunch>& punches);

}  // namespace vorn::attendance
