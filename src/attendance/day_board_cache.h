#pragma once
// The day boards kept in memory for a database file, so that a board asked again (another page, another filter,
// the start page's refresh, the month matrix's pages) is not evaluated again for everyone. Nothing is stored in
// the file. Only the day board (day_board.cpp) uses this.
//
// What is kept, per date: each person's row as the board counts, filters and writes it; the date's selection (the
// people in board order with the roster map and the leave summaries); and a few finished boards (their counters
// and matched rows) by search, filter and department. Everything kept is dropped as soon as a row it was read from
// changes, as the file's change watch tells it (core/change_watch.h): a change of a person's punches, requests,
// personal days, user or identity row drops that person's rows; a change of a shift, plan, roster, assignment,
// calendar, holiday, closed month or controller drops every row; a change of the departments drops the
// selections and finished boards. Every change that bears on the boards drops the finished boards; a selection
// stays through a change of punches, corrections, overtime requests, their links or personal days of people it
// lists as active (a large site's punches would otherwise make every date read its whole selection again). A row also holds only until the clock reaches the first minute at which one of
// its answers about the time would change (DayMinute), and a date's rows only for the cut-off, warning settings,
// closed state and (for today) the controllers in error they were made with. A row read before a change is never
// kept after it: what a board keeps is checked against the changes told since it began reading.
//
// Bounded: at most kKeptBytes of row texts over all dates; the dates used longest ago go first.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "attendance/roster_day_rows.h"
#include "core/db.h"

namespace vorn::attendance {

inline constexpr std::size_t kKeptBytes = std::size_t{192} << 20;

// What a board counts and filters an evaluated row by.
struct EvaluatedFacts {
  std::string status;
  std::string day_type;
  bool punches = false;
  bool needs_review = false;
  std::int64_t late_minutes = 0;
  std::int64_t early_minutes = 0;
  std::int64_t pending_corrections = 0;
  std::int64_t overtime_pending = 0;
  std::int64_t overtime_approved = 0;
  std::int64_t leave_pending = 0;
  bool punch_on_leave = false;
  bool workbench = false;
};

// One person's row of a board's date: its text as the page shows it, what the board counts and filters it by, and
// until when it holds.
struct BoardRow {
  enum class Kind : std::uint8_t { evaluated, roster, unassigned };
  Kind kind = Kind::evaluated;
  std::string text;
  EvaluatedFacts facts;     // an evaluated row
  FallbackRow fallback;     // a roster or unassigned row (its text is in `text`)
  LeaveSummary leave;       // the leave it was made with
  std::optional<std::int64_t> roster_id;  // the weekly roster it was made with
  // The clock's minutes (minutes_since of the date) from which and before which it holds.
  std::int64_t from_minute = std::numeric_limits<std::int64_t>::min();
  std::int64_t until_minute = std::numeric_limits<std::int64_t>::max();
};
using SharedRow = std::shared_ptr<const BoardRow>;

struct Person {
  std::uint32_t user_no = 0;
  std::string name;
};

// What the rows of a date depend on beside their own reads.
struct DateBasis {
  std::string cutoff;
  std::int64_t min_rest_minutes = 0;
  std::int64_t max_consecutive_days = 0;
  bool closed = false;
  std::vector<std::string> transport_errors;  // read for today only
  bool operator==(const DateBasis&) const = default;
};

// The people of a date's board in board order, with what the board reads once for all of them.
struct DateSelection {
  std::vector<Person> people;
  std::unordered_map<std::uint32_t, std::int64_t> rosters;
  std::unordered_map<std::uint32_t, LeaveSummary> leave;
  // The listed people who are active: listed whatever their punches and requests, so a change of those keeps the
  // selection.
  std::unordered_set<std::uint32_t> active;
};

// The counters of a finished board.
struct BoardCounts {
  std::map<std::string, std::int64_t, std::less<>> counters;
  std::int64_t review_count = 0;
};
struct FinishedBoard {
  BoardCounts counts;
  std::vector<SharedRow> matched;  // in board order
  // The clock's minutes between which every row it counted holds.
  std::int64_t from_minute = std::numeric_limits<std::int64_t>::min();
  std::int64_t until_minute = std::numeric_limits<std::int64_t>::max();
};
// What tells one finished board of a date from another.
struct BoardQuery {
  bool traces = false;
  std::string search;  // as read (trimmed, lower-cased)
  std::string filter;  // trimmed
  std::string department;
  bool operator==(const BoardQuery&) const = default;
};

// One board's use of the kept boards of its file and date, begun before the board reads anything.
class KeptDate {
 public:
  // The kept date of the connection's file, when the file keeps boards and the connection reads what the file
  // holds (no transaction of its own); none otherwise. Looks for other processes' commits first, so it must be
  // called before the board reads anything.
  static std::optional<KeptDate> open(core::Db& db, std::string_view date_text);

  // Drops what was kept for the date when its basis differs from the one given, and keeps the given one.
  void settle_basis(const DateBasis& basis);

  std::shared_ptr<const DateSelection> selection(bool traces) const;
  void keep_selection(bool traces, std::shared_ptr<const DateSelection> selection) const;

  // The finished board of the query, when it holds while the clock is at `minute`.
  std::shared_ptr<const FinishedBoard> finished(const BoardQuery& query, std::int64_t minute) const;
  void keep_finished(const BoardQuery& query, std::shared_ptr<const FinishedBoard> board) const;

  // The person's row when it holds at `minute`.
  SharedRow row(std::uint32_t user_no, std::int64_t minute) const;
  void keep_row(std::uint32_t user_no, SharedRow row) const;

  struct File;

 private:
  KeptDate(std::shared_ptr<File> file, std::string date, std::uint64_t generation)
      : file_(std::move(file)), date_(std::move(date)), generation_(generation) {}
  std::shared_ptr<File> file_;
  std::string date_;
  std::uint64_t generation_;  // the file's change count when the board began reading
  DateBasis basis_;           // what settle_basis was given
};

// Starts keeping day boards of the file (its name as sqlite3_db_filename gives it) and watching its writes.
Result<void> keep_day_boards(const std::string& file);
// From now on every file whose boards are asked keeps them (the server's choice, made once at its start).
void keep_day_boards_of_every_file();

}  // namespace vorn::attendance
