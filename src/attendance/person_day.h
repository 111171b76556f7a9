#pragma once
// The attendance of one person on one work date, evaluated with the workbench engine: the frozen row of a closed
// month, else the arrangement in force (with the neighbouring days' check and the weekly roster model behind
// it), the employment dates, the punches of the day before to the second day after with their direction and
// controller, approved corrections, leave and overtime, the shift choice of an auto day, the punches that
// neighbouring days and other shifts claim, one segment evaluation per shift, and the day's status and review
// flags. It only reads, on the caller's connection.
//
// A closed month's rows are taken only from a snapshot whose digest has been verified. A large site's snapshot is
// hundreds of megabytes, so it is never loaded or parsed whole: it is read once in parts (closed_month_rows.cpp),
// its digest computed on the way, and where each daily row lies in the stored text noted; a frozen row is then
// one small read at its place, parsed alone. The places are kept for the whole process where the file's change
// watch can drop them (core/change_watch.h), and by each ClosedMonthRows for its owner's life (one board call or
// one view): the same close id with the same digest is read in parts once.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "attendance/day_row.h"
#include "attendance/roster_model.h"
#include "core/db.h"
#include "web/form.h"

namespace vorn::attendance {

inline constexpr std::string_view kSnapshotIntegrityText = "已結算考勤快照完整性核對失敗，停止顯示計算結果";
inline constexpr std::string_view kNeighbourCheckSource = "相鄰新班次核對";
inline constexpr std::string_view kOutsideEmploymentNote = "非任職期間";
inline constexpr std::string_view kOvertimeStartInvalidText = "加班開始時間格式無效";
inline constexpr std::string_view kOvertimeEndInvalidText = "加班結束時間格式無效";

// The verified snapshots of closed months, read at most once per close and digest. One instance may be used by
// several threads at once (the parts of one board), each with a connection of its own to the same file.
class ClosedMonthRows {
 public:
  ClosedMonthRows();
  ~ClosedMonthRows();
  ClosedMonthRows(const ClosedMonthRows&) = delete;
  ClosedMonthRows& operator=(const ClosedMonthRows&) = delete;
  // The month's frozen row of the person on the date: the stored row with "frozen" true and "close_version" set;
  // none when the month is open, its snapshot has no daily_rows array, or holds no row of the person and date.
  // An unreadable snapshot ends with the reader's text, a digest that does not match with kSnapshotIntegrityText.
  // Rows are read from the stored text kept open on the caller's connection (holding its read of the file) until
  // done_with for that connection, or the end of the owner; a connection goes to other work only after done_with.
  Result<std::optional<nlohmann::json>> frozen_row(core::Db& db, std::string_view date, std::int64_t person_id);
  void done_with(core::Db& db);

  struct Snapshot;
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Starts keeping the places of closed months' rows of the file (its name as sqlite3_db_filename gives it) for the
// whole process, dropped as soon as a close row changes or the file changes as a whole.
Result<void> keep_closed_month_rows(const std::string& file);
// From now on every file whose closed months are read keeps them (the server's choice, made once at its start).
void keep_closed_month_rows_of_every_file();

// The rows that evaluated days read, kept for the work dates `first` to `last`: each table is read once per person
// for the whole range (the punches from the day before `first` to the second day after `last`, the arrangements
// and weekly rosters of the neighbouring days), and once for everyone where the rows are the same for all (the
// controllers' health). Every day is judged from the rows of its own window as if read alone. It lives for one
// board or one month close on one connection that writes nothing meanwhile; a month close evaluating each person
// on every date then reads each table once per person instead of once per person and date, and drops them once
// the person's dates are done.
class PersonDayReads {
 public:
  PersonDayReads(const web::CivilDate& first, const web::CivilDate& last);
  ~PersonDayReads();
  PersonDayReads(const PersonDayReads&) = delete;
  PersonDayReads& operator=(const PersonDayReads&) = delete;
  bool covers(const web::CivilDate& date) const;
  // The weekly roster model's rows of the same range, for the people the workbench does not cover.
  RosterReads& roster_reads();
  // Where the evaluations from these reads note until when their readings of the clock hold (shared with
  // roster_reads()).
  ClockNote& clock_note() { return roster_reads().clock_note(); }
  // Drops the rows kept for the person, here and in roster_reads(); a later evaluation of them reads them again.
  void forget(std::uint32_t user_no);

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// The person's row of the work date as written by the day board: a DayRow (write_day_row's value) or a closed
// month's frozen row. None when the user number has no active identity, or the workbench holds no arrangement
// on the date nor on the day before or after it. The first form keeps its own snapshot cache for the call.
Result<std::optional<nlohmann::json>> evaluate_person_day(core::Db& db, std::uint32_t user_no,
                                                          const web::CivilDate& date);
Result<std::optional<nlohmann::json>> evaluate_person_day(core::Db& db, std::uint32_t user_no,
                                                          const web::CivilDate& date, ClosedMonthRows& closed);
// With the rows of `reads` where it covers the date.
Result<std::optional<nlohmann::json>> evaluate_person_day(core::Db& db, std::uint32_t user_no,
                                                          const web::CivilDate& date, ClosedMonthRows& closed,
                                                          PersonDayReads& reads);

// The same for the board, which writes a live row directly: the DayRow, or the frozen row as a value.
using BoardPersonDay = std::variant<DayRow, nlohmann::json>;
Result<std::optional<BoardPersonDay>> evaluate_board_person_day(core::Db& db, std::uint32_t user_no,
                                                                const web::CivilDate& date, ClosedMonthRows& closed,
                                                                PersonDayReads& reads);

// The live evaluation alone (as for an open month), for the person's identity id: the DayRow, or none without an
// arrangement on the date or either neighbouring date.
Result<std::optional<DayRow>> evaluate_live_person_day(core::Db& db, std::uint32_t user_no, std::int64_t person_id,
                                                       const web::CivilDate& date);
Result<std::optional<DayRow>> evaluate_live_person_day(core::Db& db, std::uint32_t user_no, std::int64_t person_id,
                                                       const web::CivilDate& date, PersonDayReads& reads);

// The device keys of the controllers in use whose transport is in error, in the order read: today's evaluated
// work days are marked incomplete when one of their controllers is among them.
Result<std::vector<std::string>> controllers_in_error(core::Db& db);

// The distance of a minute to a set of shifts of one day moved by `offset` days: the smallest gap to any
// segment's start or end; none for a set without segments (an unlimited distance).
std::optional<std::int64_t> distance_to_shifts(std::int64_t minute, std::span<const Shift> shifts, int offset = 0);

}  // namespace vorn::attendance
