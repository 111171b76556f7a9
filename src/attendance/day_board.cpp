/*
 * Builds the attendance board of a date as JSON text: which people are listed, one row for each,
 * and the counters above them. A board first reads the date's basis and its selection of people,
 * rosters and leave; make_board_row then turns each person into an evaluated row or a
 * weekly-roster row, which is counted, filtered and paged. KeptDate lets boards share selections,
 * rows and finished boards, while large boards are split across threads. The month walk and the
 * page reader use the same row maker in loops of their own. The approval team's table must be
 * filled before people are selected.
 */
#include "attendance/day_board.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "attendance/approval_routing.h"
#include "attendance/dates.h"
#include "attendance/day_board_cache.h"
#include "attendance/leave_rules.h"
#include "attendance/person_day.h"
#include "attendance/roster_day_rows.h"
#include "core/json_value.h"
#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/connection_pool.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace vorn::attendance {

namespace {

using nlohmann::json;

// Request counter keys beside the status keys.
constexpr std::string_view kLate = "遲到";
constexpr std::string_view kEarly = "早退";
constexpr std::string_view kCorrectionsPending = "補登待覆核";
constexpr std::string_view kOvertimePending = "加班待覆核";
constexpr std::string_view kOvertimeApproved = "加班已核准";
constexpr std::string_view kLeavePending = "請假待覆核";
constexpr std::string_view kLeaveApproved = "請假已核准";

// A setting that is absent, not a number, negative or above `max` yields the fallback; only a
// failed read is an error. With the limits used below, a stored rest of "2000" minutes exceeds
// 1440 and becomes 660, while "0" is kept as 0.
Result<std::int64_t> warning_setting(core::Db& db, std::string_view key, std::int64_t fallback, std::int64_t max) {
  const auto text = TRY(core::get_setting(db, key));
  if (!text) return fallback;
  const auto n = core::parse_int<std::int64_t>(*text);
  if (!n || *n < 0 || *n > max) return fallback;
  return *n;
}

// The search: an exact user number after "#", else lower-cased text.
struct Search {
  // When set, it alone decides and `text` is not consulted by keeps().
  std::optional<std::uint32_t> user_no;
  std::string text;
  bool keeps(std::uint32_t user, std::string_view name) const {
    if (user_no) return user == *user_no;
    if (text.empty()) return true;
    // The number and the name are searched as one string, so "02" finds user 1024 as well as a
    // name containing "02". The name is lower-cased here because read_search has already
    // lower-cased the text.
    const std::string hay = std::to_string(user) + " " + core::to_lower_unicode(name);
    return hay.find(text) != std::string::npos;
  }
};

// "#12" becomes an exact match on user 12. A lone "#", "#-1" or "#abc" remains ordinary text
// including its "#", so it can match only a name that contains that character.
Search read_search(std::string_view raw) {
  Search s;
  s.text = core::to_lower_unicode(core::trim_unicode_space(raw));
  if (s.text.starts_with('#')) {
    const std::string_view rest = std::string_view(s.text).substr(1);
    if (!rest.empty() && rest.front() != '-') {
      if (auto n = core::parse_int<std::uint32_t>(rest)) s.user_no = *n;
    }
  }
  return s;
}

// Active users are listed whatever they did on the date; others need `traces` and at least one
// trace. The statement names temp.approval_team even when no account is given, so
// fill_approval_team must have run on this connection before the prepare. The ORDER BY is the
// board order, which board_ranks repeats: change both together.
Result<std::vector<Person>> select_people(core::Db& db, const std::string& date, const std::string& next,
                                          const std::string& cutoff, bool traces,
                                          std::optional<std::int64_t> approval_account,
                                          std::unordered_set<std::uint32_t>* active) {
  // Traces on the date: a plan or published day of the workbench, a punch of the work day, a roster assignment,
  // a request of any kind covering the date.
  auto stmt = TRY(db.prepare(
      "SELECT u.user_no,COALESCE(u.name,''),u.employment_status='active' FROM users u WHERE "
      "(u.employment_status='active' OR (?4 AND ("
      "EXISTS(SELECT 1 FROM person_identity p JOIN attendance_wb_assignments a ON a.person_id=p.id WHERE "
      "p.user_no=u.user_no AND p.retired_at IS NULL AND a.starts_on<=?1 AND (a.ends_on IS NULL OR a.ends_on>=?1)) "
      "OR EXISTS(SELECT 1 FROM person_identity p JOIN attendance_wb_published w ON w.person_id=p.id WHERE "
      "p.user_no=u.user_no AND p.retired_at IS NULL AND w.work_date=?1) "
      "OR EXISTS(SELECT 1 FROM punches x WHERE x.user_no=u.user_no AND ((x.date=?1 AND x.time>?3) OR "
      "(x.date=?2 AND x.time<=?3))) "
      "OR EXISTS(SELECT 1 FROM person_identity p JOIN attendance_assignments a ON a.person_id=p.id WHERE "
      "p.user_no=u.user_no AND p.retired_at IS NULL AND a.starts_on<=?1 AND (a.ends_on IS NULL OR a.ends_on>=?1)) "
      "OR EXISTS(SELECT 1 FROM attendance_corrections c WHERE c.user_no=u.user_no AND c.work_date=?1) "
      "OR EXISTS(SELECT 1 FROM attendance_overtime_requests o WHERE o.user_no=u.user_no AND o.work_date=?1) "
      "OR EXISTS(SELECT 1 FROM attendance_leave_requests l WHERE l.user_no=u.user_no AND l.start_date<=?1 AND "
      "l.end_date>=?1)))) "
      "AND (?5 IS NULL OR EXISTS(SELECT 1 FROM temp.approval_team t WHERE t.account_id=?5 AND t.user_no=u.user_no)) "
      "ORDER BY COALESCE(u.name,'') COLLATE BINARY,u.user_no"));
  // Bound in order as ?1 to ?5. A punch belongs to the date when it is later than the cut-off on
  // that date or no later than the cut-off on the next: with a cut-off of 05:00, one timed 05:00
  // counts for the day before. A null account switches the team condition off.
  TRY(stmt.bind_all(date, next, cutoff, traces, approval_account));
  std::vector<Person> out;
  while (TRY(stmt.step())) {
    out.push_back({static_cast<std::uint32_t>(stmt.int64(0)), stmt.text(1)});
    if (active && stmt.int64(2)) active->insert(out.back().user_no);
  }
  return out;
}

// Where several assignments cover the date, the one that started last wins: rows come newest start
// first and emplace ignores a user number already present. Of two open assignments started on the
// 1st and the 10th, the one from the 10th is taken.
Result<std::unordered_map<std::uint32_t, std::int64_t>> roster_map(core::Db& db, const std::string& date) {
  auto stmt = TRY(db.prepare(
      "SELECT p.user_no,a.roster_id FROM attendance_assignments a JOIN person_identity p ON p.id=a.person_id "
      "WHERE p.retired_at IS NULL AND a.starts_on<=?1 AND (a.ends_on IS NULL OR a.ends_on>=?1) "
      "ORDER BY p.user_no,a.starts_on DESC"));
  TRY(stmt.bind(1, date));
  std::unordered_map<std::uint32_t, std::int64_t> out;
  while (TRY(stmt.step())) out.emplace(static_cast<std::uint32_t>(stmt.int64(0)), stmt.int64(1));
  return out;
}

// Sums each person's pending and approved requests covering the date. A request without a leave
// day for the date still counts as a request, with 0 units, because of the left join; requests in
// other states are not read.
Result<std::unordered_map<std::uint32_t, LeaveSummary>> leave_summaries(core::Db& db, const std::string& date) {
  auto stmt = TRY(db.prepare(
      "SELECT l.user_no,l.leave_type,l.status,COALESCE(d.units,0) FROM attendance_leave_requests l LEFT JOIN "
      "attendance_leave_days d ON d.request_id=l.id AND d.work_date=?1 WHERE l.start_date<=?1 AND "
      "l.end_date>=?1 AND l.status IN ('pending','approved')"));
  TRY(stmt.bind(1, date));
  std::unordered_map<std::uint32_t, LeaveSummary> out;
  while (TRY(stmt.step())) {
    LeaveSummary& s = out[static_cast<std::uint32_t>(stmt.int64(0))];
    const double units = stmt.real(3);
    if (stmt.text(2) == "pending") {
      ++s.pending;
      s.pending_units += units;
    } else {
      ++s.approved;
      s.approved_units += units;
    }
    // The board names four types; menstrual leave and any other type show as 其他.
    const std::string type = stmt.text(1);
    const std::string label(type == "menstrual" ? leave_type_label("other") : leave_type_label(type));
    // Labels are joined with "、" and one already present is not added again, so two requests of
    // the same type show their label once.
    if (s.label.find(label) == std::string::npos) s.label += (s.label.empty() ? "" : "、") + label;
  }
  return out;
}

// A person with no assignment or no department falls under 未分部門 and is found by asking for that
// name. A user without a current person_identity row is in no department at all, so a department
// board leaves that user out.
Result<std::unordered_set<std::uint32_t>> department_people(core::Db& db, std::string_view department) {
  auto stmt = TRY(db.prepare(
      "SELECT p.user_no FROM person_identity p LEFT JOIN hr_person_assignments a ON a.person_id=p.id LEFT JOIN "
      "hr_departments d ON d.id=a.department_id WHERE p.retired_at IS NULL AND COALESCE(d.name,'未分部門')=?1"));
  TRY(stmt.bind(1, department));
  std::unordered_set<std::uint32_t> out;
  while (TRY(stmt.step())) out.insert(static_cast<std::uint32_t>(stmt.int64(0)));
  return out;
}

std::int64_t int_member(const json& row, const char* name) {
  const auto it = row.find(name);
  if (it == row.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<std::int64_t>(it->get<double>()) : it->get<std::int64_t>();
}

std::string text_member(const json& row, const char* name) {
  const auto it = row.find(name);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool in(std::string_view s, std::initializer_list<std::string_view> list) {
  for (std::string_view x : list)
    if (s == x) return true;
  return false;
}

// What a board counts and filters an evaluated row by (EvaluatedFacts), from a frozen row's value.

EvaluatedFacts facts_of(const json& row) {
  // The row must be a JSON object, since value() throws on anything else; the other reads tolerate
  // missing members.
  EvaluatedFacts f;
  f.status = text_member(row, "status");
  f.day_type = text_member(row, "day_type");
  f.punches = int_member(row, "punch_count") > 0;
  // Only a literal true counts; a missing member, null or the number 1 does not.
  f.needs_review = row.value("needs_review", json(false)) == json(true);
  f.late_minutes = int_member(row, "late_minutes");
  f.early_minutes = int_member(row, "early_minutes");
  f.pending_corrections = int_member(row, "pending_corrections");
  f.overtime_pending = int_member(row, "overtime_pending");
  f.overtime_approved = int_member(row, "overtime_approved");
  f.leave_pending = int_member(row, "leave_pending");
  if (const auto flags = row.find("flags"); flags != row.end() && flags->is_array())
    for (const json& flag : *flags)
      f.punch_on_leave = f.punch_on_leave || (flag.is_string() && flag.get<std::string>() == kFlagPunchOnLeave);
  f.workbench = text_member(row, "engine") == kDayRowEngine;
  return f;
}

// The same read from a live row, as its text writes the members (late and early minutes null unless positive).
EvaluatedFacts facts_of(const DayRow& row) {
  // Clamping the minutes at 0 makes a live row give the same facts as its stored form, where a
  // null reads as 0 through int_member. Here any flag at all sets needs_review, and a live row
  // always belongs to the workbench.
  EvaluatedFacts f;
  f.status = row.status;
  f.day_type = row.day_type;
  f.punches = !row.punches.empty();
  f.needs_review = !row.flags.empty();
  f.late_minutes = std::max<std::int64_t>(0, row.late_minutes);
  f.early_minutes = std::max<std::int64_t>(0, row.early_minutes);
  f.pending_corrections = row.pending_corrections;
  f.overtime_pending = row.overtime_pending;
  f.overtime_approved = row.overtime_approved;
  f.leave_pending = row.leave_pending;
  f.punch_on_leave = std::find(row.flags.begin(), row.flags.end(), kFlagPunchOnLeave) != row.flags.end();
  f.workbench = true;
  return f;
}

// Tells whether a filter keeps an evaluated row. "all", an empty filter and any name not listed
// fall through to the end and keep everyone.
bool evaluated_passes(std::string_view filter, const EvaluatedFacts& row) {
  const std::string& status = row.status;
  const std::string& type = row.day_type;
  const bool punches = row.punches;
  if (filter == "completed") return status == "已打卡" || status == "請假";
  if (filter == "in_progress") return status == "進行中";
  if (filter == "review") return row.needs_review;
  if (filter == "late") return row.late_minutes > 0;
  if (filter == "early") return row.early_minutes > 0;
  if (filter == "unassigned") return type == "unassigned";
  if (filter == "unassigned_punches") return type == "unassigned" && punches;
  // Decided by the kind of day and not by the status, so a rest day with punches matches whatever
  // status it was given.
  if (filter == "rest_worked") return in(type, {"rest", "regular_off", "rest_day", "holiday"}) && punches;
  if (filter == "break") return status == kRowOnBreak;
  if (filter == "correction_pending") return row.pending_corrections > 0;
  if (filter == "overtime_pending") return row.overtime_pending > 0;
  if (filter == "leave_pending") return row.leave_pending > 0;
  if (filter == "leave_conflict") return row.punch_on_leave;
  return true;
}

// The counterpart of evaluated_passes for people without an evaluated row. Such a row has no flags
// or day type, so the answer comes from its status text, its punch count and the person's leave.
bool fallback_passes(std::string_view filter, const FallbackRow& row, const LeaveSummary& leave, bool roster) {
  const bool punches = row.punch_count > 0;
  if (filter == "all" || filter.empty()) return true;
  if (filter == "correction_pending") return row.pending_corrections > 0;
  if (filter == "overtime_pending") return row.overtime_pending > 0;
  if (filter == "leave_pending") return leave.pending > 0;
  // Without a roster there is nothing to be late for or to complete. Such a person is always
  // "unassigned", and one with punches also matches "review" and "unassigned_punches".
  if (!roster) {
    if (filter == "review" || filter == "unassigned_punches") return punches;
    if (filter == "unassigned") return true;
    return false;
  }
  if (filter == "completed") return row.status == "已打卡" || row.status == "請假";
  if (filter == "in_progress") return row.status == "進行中";
  if (filter == "review")
    return in(row.status, {"未打卡", "缺上班卡", "缺下班卡", kRowLeavePunched, kRowSegmentsReview});
  if (filter == "late") return row.late;
  if (filter == "early") return row.early;
  if (filter == "unassigned" || filter == "unassigned_punches") return false;
  if (filter == "rest_worked") return row.status == kRowRestPunched;
  if (filter == "break") return row.status == kRowOnBreak;
  if (filter == "leave_conflict") return row.status == kRowLeavePunched;
  return true;
}

// Gives each evaluated row exactly one status key, so that adding up the status counters counts
// each person once. Unassigned and rest days split by whether there were punches, and a status
// outside the named ones counts as kDayPunched.
std::string evaluated_status_key(const EvaluatedFacts& row) {
  const std::string& status = row.status;
  if (status == kDayUnassigned) return row.punches ? std::string(kRowUnassignedPunched) : status;
  if (status == kDayRest) return row.punches ? std::string(kRowRestPunched) : status;
  if (in(status, {kDayShiftUnconfirmed, kDayLeave, kDayInProgress, kDayNotStarted, kDayNoPunch, kDayMissingIn,
                  kDayMissingOut}))
    return status;
  return std::string(kDayPunched);
}

// What a board reads once for its date, before anyone is evaluated: the date's basis, its people (with their
// rosters and leave) and the department's.
struct BoardDate {
  BoardDay day;
  bool closed = false;
  // Set on request and for any date before today, so that people who have since left still appear
  // on the days they worked.
  bool traces = false;
  Search search;
  std::string filter;
  // Const and shared because it may come from the kept date and serve other boards at the same
  // time. Row making holds pointers into its people, so it must stay alive until the rows are
  // done.
  std::shared_ptr<const DateSelection> selection;
  // Nullopt means no department was asked for; an empty set means one was, and nobody is in it.
  std::optional<std::unordered_set<std::uint32_t>> departments;
};

// The date, its cut-off and warning settings, whether its month is closed and whether people with traces are
// listed. For a kept board of today also the controllers in error, which its evaluated rows consult.
Result<DateBasis> read_board_basis(core::Db& db, std::string_view date_text, bool include_traces, bool kept,
                                   BoardDate& board) {
  // Fills `board` as it goes and returns the basis apart, for a kept date to compare or store.
  // Search, filter and selection are left to the caller.
  BoardDay& day = board.day;
  const web::CivilDate date = TRY(parse_ymd(date_text));
  day.date = date;
  day.date_text = format_ymd(date);
  const std::string today = today_ymd();
  // Comparing the date texts orders them by date, since both are written year first with fixed
  // widths.
  board.traces = include_traces || day.date_text < today;
  board.closed = TRY(month_closed(db, day.date_text.substr(0, 7)));
  auto next = add_days(date, 1);
  // The next day is needed for the punches up to the cut-off, so a date with no following day in
  // range cannot have a board.
  if (!next) return fail(std::string(kDateRangeText));
  day.next = *next;
  day.next_text = format_ymd(*next);
  day.cutoff = TRY(load_day_cutoff(db));
  day.min_rest_minutes = TRY(warning_setting(db, "attendance_warning_min_rest_minutes", 660, 1440));
  day.max_consecutive_days = TRY(warning_setting(db, "attendance_warning_max_consecutive_days", 6, 31));
  DateBasis basis{day.cutoff, day.min_rest_minutes, day.max_consecutive_days, board.closed, {}};
  if (kept && day.date_text == today) basis.transport_errors = TRY(controllers_in_error(db));
  return basis;
}

// Only the people depend on traces and the approver's team. Rosters and leave are read for
// everyone, so a lookup that finds nothing means the person has none.
Result<std::shared_ptr<const DateSelection>> read_selection(core::Db& db, const BoardDay& day, bool traces,
                                                            std::optional<std::int64_t> approval_account) {
  auto selection = std::make_shared<DateSelection>();
  selection->rosters = TRY(roster_map(db, day.date_text));
  selection->people = TRY(select_people(db, day.date_text, day.next_text, day.cutoff, traces, approval_account,
                                                &selection->active));
  selection->leave = TRY(leave_summaries(db, day.date_text));
  return std::shared_ptr<const DateSelection>(std::move(selection));
}

// Reads a date without consulting any kept date, for the month walk. The approval team comes first
// because select_people needs its table; the basis is dropped, as only a kept date has a use for
// it.
Result<BoardDate> read_board_date(core::Db& db, std::string_view date_text, std::string_view search_text,
                                  std::string_view filter_text, std::optional<std::int64_t> approval_account,
                                  bool include_traces, std::string_view department) {
  TRY(fill_approval_team(db, approval_account.has_value()));
  BoardDate board;
  TRY(read_board_basis(db, date_text, include_traces, false, board));
  board.search = read_search(search_text);
  board.filter = std::string(core::trim_unicode_space(filter_text));
  board.selection = TRY(read_selection(db, board.day, board.traces, approval_account));
  if (!department.empty()) board.departments = TRY(department_people(db, department));
  return board;
}

// The caches a board's rows share: the closed months' rows (one for all parts of a board, so that a closed month
// is read once for the board), the weekly rosters' days of the date, and the buffer a live row's text is written
// into, reused for every row.
struct BoardScratch {
  std::shared_ptr<ClosedMonthRows> closed_rows = std::make_shared<ClosedMonthRows>();
  RosterDayCache roster_days;
  std::string text;
};

// Returns a reference into the selection, or to one shared empty summary that is never changed, so
// parts on several threads may call it together. The reference is good only while the selection
// lives.
const LeaveSummary& leave_of(const DateSelection& selection, std::uint32_t user_no) {
  static const LeaveSummary no_leave;
  const auto found = selection.leave.find(user_no);
  return found == selection.leave.end() ? no_leave : found->second;
}

std::optional<std::int64_t> roster_of(const DateSelection& selection, std::uint32_t user_no) {
  const auto found = selection.rosters.find(user_no);
  return found == selection.rosters.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
}

// One person's row of the date: evaluated, or a row of the weekly roster model, with the minutes it holds for.
Result<BoardRow> make_board_row(core::Db& db, const BoardDate& board, const Person& person, PersonDayReads& reads,
                                BoardScratch& scratch) {
  // The person's leave and roster are stored in the row itself, so that kept_row can later tell
  // whether the row still agrees with a newer selection.
  const BoardDay& day = board.day;
  BoardRow out;
  out.leave = leave_of(*board.selection, person.user_no);
  out.roster_id = roster_of(*board.selection, person.user_no);
  const LeaveSummary& person_leave = out.leave;
  ClockNote& clock = reads.clock_note();
  // `reads` serves one person after another, so the note is reset first; otherwise a limit left by
  // the previous person could end up on this row. What the evaluation leaves in it is read back at
  // the end as until_minute.
  clock = ClockNote{};
  out.from_minute = minutes_since(day.date);

  // An empty result means the person has no evaluated day, and the row comes from the weekly
  // roster model instead. An error ends the row altogether.
  auto evaluated = TRY(evaluate_board_person_day(db, person.user_no, day.date, *scratch.closed_rows, reads));
  if (evaluated) {
    // A live row is written directly; a frozen row keeps its stored members and takes the leave of today.
    std::string& text = scratch.text;
    // The buffer still holds the previous person's row.
    text.clear();
    if (DayRow* live = std::get_if<DayRow>(&*evaluated)) {
      // The leave goes in before facts_of and append_day_row run, so the filter facts, the
      // counters and the text agree on it.
      live->leave_pending = person_leave.pending;
      live->leave_approved = person_leave.approved;
      live->leave_pending_units = person_leave.pending_units;
      live->leave_approved_units = person_leave.approved_units;
      live->leave_label = person_leave.label;
      out.facts = facts_of(*live);
      append_day_row(text, *live);
    } else {
      // Overwriting the stored leave must come before facts_of, which reads leave_pending from the
      // row. All other members stay as they were frozen.
      json& row = std::get<json>(*evaluated);
      row["leave_pending"] = person_leave.pending;
      row["leave_approved"] = person_leave.approved;
      row["leave_pending_units"] = leave_units_value(person_leave.pending_units);
      row["leave_approved_units"] = leave_units_value(person_leave.approved_units);
      row["leave_label"] = person_leave.label;
      out.facts = facts_of(row);
      text = core::write_value_json(row);
    }
    out.kind = BoardRow::Kind::evaluated;
    // Copied and not moved, so the buffer keeps its capacity for the next row while the finished
    // row owns its own text.
    out.text = text;
  } else {
    out.kind = out.roster_id ? BoardRow::Kind::roster : BoardRow::Kind::unassigned;
    out.fallback =
        TRY(out.roster_id ? roster_day_row(db, day, person.user_no, person.name, person_leave, *out.roster_id,
                                           scratch.roster_days, reads.roster_reads())
                          : unassigned_day_row(db, day, person.user_no, person.name, person_leave,
                                               reads.roster_reads()));
    out.text = std::move(out.fallback.text);
    // A moved-from string has no specified content; clearing it makes sure the text is held once,
    // in `out.text`.
    out.fallback.text.clear();
  }
  out.until_minute = clock.holds_until;
  return out;
}

// Adds 1 to exactly one status counter for the row and the person's requests to the request
// counters. Late and early add 1 for the person, not the minutes.
void count_board_row(const BoardRow& row, BoardCounts& counts) {
  auto count = [&](std::string_view key, std::int64_t n) {
    auto at = counts.counters.find(key);
    // A key is created on first use even when 0 is added, so a counter may be present with the
    // value 0.
    if (at == counts.counters.end()) at = counts.counters.emplace(std::string(key), 0).first;
    at->second += n;
  };
  count(kLeavePending, row.leave.pending);
  count(kLeaveApproved, row.leave.approved);
  if (row.kind == BoardRow::Kind::evaluated) {
    const EvaluatedFacts& facts = row.facts;
    // These three statuses have counters of their own, which build_day_board adds to review_count
    // for needs_review. Counting them here too would count a flagged person with a missing punch
    // twice.
    if (facts.needs_review && !in(facts.status, {kDayNoPunch, kDayMissingIn, kDayMissingOut})) ++counts.review_count;
    count(evaluated_status_key(facts), 1);
    if (facts.late_minutes > 0) count(kLate, 1);
    if (facts.early_minutes > 0) count(kEarly, 1);
    count(kCorrectionsPending, std::max<std::int64_t>(0, facts.pending_corrections));
    count(kOvertimePending, std::max<std::int64_t>(0, facts.overtime_pending));
    count(kOvertimeApproved, std::max<std::int64_t>(0, facts.overtime_approved));
    return;
  }
  const FallbackRow& fallback = row.fallback;
  count(fallback.status, 1);
  if (fallback.late) count(kLate, 1);
  if (fallback.early) count(kEarly, 1);
  count(kCorrectionsPending, fallback.pending_corrections);
  count(kOvertimePending, fallback.overtime_pending);
  count(kOvertimeApproved, fallback.overtime_approved);
}

bool board_row_passes(std::string_view filter, const BoardRow& row) {
  if (row.kind == BoardRow::Kind::evaluated) return evaluated_passes(filter, row.facts);
  return fallback_passes(filter, row.fallback, row.leave, row.kind == BoardRow::Kind::roster);
}

// A fallback row is never marked as workbench; for an evaluated row that comes from its facts.
DayBoardRowView row_view(const BoardRow& row) {
  if (row.kind == BoardRow::Kind::evaluated) return {row.text, row.facts.workbench, row.facts.status};
  return {row.text, false, row.fallback.status};
}

// One person's row made, counted into `counts` when given, and passed to the sink when the filter keeps it.
Result<void> board_person_row(core::Db& db, const BoardDate& board, const Person& person, PersonDayReads& reads,
                              BoardScratch& scratch, BoardCounts* counts, const DayBoardRowSink& sink) {
  // An error returns before anything is counted or sent, so the counts hold complete rows only.
  const BoardRow row = TRY(make_board_row(db, board, person, reads, scratch));
  if (counts) count_board_row(row, *counts);
  if (board_row_passes(board.filter, row)) sink(row_view(row));
  return {};
}

// A board of at least this many people to evaluate is evaluated in parts beside each other, each part at least
// this large.
constexpr std::size_t kPartPeople = 1000;
constexpr unsigned kMostParts = 8;

// One part of a board's people evaluated on a connection of its own: their rows in order, or the first error.
struct BoardPart {
  std::span<const Person* const> people;
  std::vector<SharedRow> rows;
  std::optional<Error> error;
};

// Runs on whichever thread has the part, so reads and scratch are local and the board is only
// read; `closed_rows` is the one changing object shared between parts. It stops at the first error
// and keeps the rows made before it.
void evaluate_part(core::Db& db, const BoardDate& board, BoardPart& part,
                   const std::shared_ptr<ClosedMonthRows>& closed_rows) {
  PersonDayReads reads(board.day.date, board.day.date);
  BoardScratch scratch;
  scratch.closed_rows = closed_rows;
  part.rows.reserve(part.people.size());
  for (const Person* person : part.people) {
    auto row = make_board_row(db, board, *person, reads, scratch);
    if (!row) {
      part.error = row.error();
      // Both ways out release the shared rows' hold on this connection, because the caller may
      // hand it back to the pool straight after.
      closed_rows->done_with(db);
      return;
    }
    part.rows.push_back(std::make_shared<const BoardRow>(std::move(*row)));
  }
  // The connection may go back to the pool.
  closed_rows->done_with(db);
}

// The file of a connection that other connections can read as it is: none while it holds a transaction (its
// own changes are not theirs to see) or for a database without a file.
std::optional<std::string> shared_file(core::Db& db) {
  if (db.in_transaction()) return std::nullopt;
  // SQLite gives null or an empty name for a memory or temporary database, and another connection
  // could not open either.
  const char* file = sqlite3_db_filename(db.raw(), "main");
  if (!file || !*file) return std::nullopt;
  return std::string(file);
}

// The rows of the people, in their order, or the first error in that order. Many people are evaluated in parts
// beside each other on kept threads with connections of their own: each person's row depends on the date's reads
// and the person alone, so the parts joined in order are what evaluating everyone in turn gives. An approval
// team lives in the connection's own temporary table, so such a board is evaluated in turn.
Result<std::vector<SharedRow>> evaluate_people(core::Db& db, const BoardDate& board,
                                               std::span<const Person* const> people, bool approval) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // The smallest of the three limits counts: 1,999 people give 1 part and are evaluated in turn,
  // 2,500 give 2 parts if there are two cores, and 20,000 on 16 cores give 8. hardware_concurrency
  // may report 0 when unknown, hence the floor of one core.
  const std::size_t count = std::min<std::size_t>({people.size() / kPartPeople, cores, kMostParts});
  const std::optional<std::string> file = shared_file(db);
  // At least one part even for an empty board, since the path in turn always uses parts[0]; nobody
  // to evaluate then gives an empty list.
  std::vector<BoardPart> parts(std::max<std::size_t>(count, 1));
  const auto closed_rows = std::make_shared<ClosedMonthRows>();
  if (count < 2 || approval || !file) {
    parts[0].people = people;
    evaluate_part(db, board, parts[0], closed_rows);
    if (parts[0].error) return std::unexpected(std::move(*parts[0].error));
    return std::move(parts[0].rows);
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Each part starts where the one before ends, so nobody is skipped or doubled by the rounding.
    // For 3,001 people in 3 parts the bounds are 0, 1000, 2000 and 3001, the last part taking the
    // extra person.
    const std::size_t from = people.size() * i / count, to = people.size() * (i + 1) / count;
    parts[i].people = people.subspan(from, to - from);
  }
  // A part that no thread or connection could be had for is evaluated here afterwards.
  std::vector<char> here(count, 0);
  here[0] = 1;
  std::mutex m;
  std::condition_variable done;
  // Parts not yet reported by their threads. The mutex guards this and `here`; the rows of a part
  // are written by its thread alone and read only after the wait below.
  std::size_t left = count - 1;
  for (std::size_t i = 1; i < count; ++i) {
    // The task refers to locals of this function, so once one has started the function must not
    // return before `left` is 0. An early return added between here and the wait would leave
    // threads using a dead stack frame.
    auto started = platform::run_on_kept_thread([&, i] {
      auto own = core::take_database(*file);
      if (own) {
        evaluate_part(*own, board, parts[i], closed_rows);
        core::give_back_database(*file, std::move(*own));
      }
      std::lock_guard lock(m);
      if (!own) here[i] = 1;
      // Notified while the lock is held: the waiting thread cannot see 0 and destroy the condition
      // variable until this thread has finished with it.
      if (--left == 0) done.notify_one();
    });
    // No task will run for this part, so its share of `left` is taken off here; otherwise the wait
    // would never end.
    if (!started) {
      std::lock_guard lock(m);
      here[i] = 1;
      --left;
    }
  }
  // The calling thread works on the first part with its own connection while the others run.
  evaluate_part(db, board, parts[0], closed_rows);
  {
    std::unique_lock lock(m);
    // The predicate covers the case where every part has reported before the wait begins, when no
    // further notification would come.
    done.wait(lock, [&] { return left == 0; });
  }
  for (std::size_t i = 1; i < count; ++i)
    if (here[i]) evaluate_part(db, board, parts[i], closed_rows);
  std::vector<SharedRow> rows;
  rows.reserve(people.size());
  for (BoardPart& part : parts) {
    for (SharedRow& row : part.rows) rows.push_back(std::move(row));
    // Parts are joined in people order and all earlier ones had no error, so this is the error
    // that evaluating everyone in turn would meet first. An error in a later part, even if it
    // happened sooner, is not the one returned.
    if (part.error) return std::unexpected(std::move(*part.error));
  }
  return rows;
}

// The kept row of the person when it was made with the selection's leave and roster.
SharedRow kept_row(const KeptDate& kept, const DateSelection& selection, std::uint32_t user_no, std::int64_t minute) {
  // A kept row can hold for the minute and still carry old leave or an old roster, so both are
  // compared with the selection. A difference gives null, and the caller makes the row anew.
  SharedRow row = kept.row(user_no, minute);
  if (!row || !(row->leave == leave_of(selection, user_no)) || row->roster_id != roster_of(selection, user_no))
    return nullptr;
  return row;
}

// The rows of the people, each taken from the kept date where it holds, the others made (and kept).
Result<std::vector<SharedRow>> rows_of(core::Db& db, const BoardDate& board, const std::vector<const Person*>& people,
                                       const std::optional<KeptDate>& kept, bool approval) {
  if (!kept) return evaluate_people(db, board, people, approval);
  // Read once, so every kept row is tested against the same minute.
  const std::int64_t minute = minutes_since(board.day.date);
  std::vector<SharedRow> rows(people.size());
  // missing[j] is the place in `rows` of the person to_make[j]. evaluate_people returns either one
  // row for each person in the same order or an error, so `made` lines up with both lists.
  std::vector<std::size_t> missing;
  std::vector<const Person*> to_make;
  for (std::size_t i = 0; i < people.size(); ++i) {
    rows[i] = kept_row(*kept, *board.selection, people[i]->user_no, minute);
    if (!rows[i]) {
      missing.push_back(i);
      to_make.push_back(people[i]);
    }
  }
  if (to_make.empty()) return rows;
  std::vector<SharedRow> made = TRY(evaluate_people(db, board, to_make, approval));
  for (std::size_t j = 0; j < made.size(); ++j) {
    // Kept before the move on the next line, which leaves made[j] null.
    kept->keep_row(to_make[j]->user_no, made[j]);
    rows[missing[j]] = std::move(made[j]);
  }
  return rows;
}

// Every selected person of the date evaluated once (or taken from the kept date): the counters and the rows the
// filter keeps, in board order.
struct BoardEvaluation {
  BoardDay day;
  bool closed = false;
  // Possibly shared with the kept date and so with other requests; it is const and must not be
  // changed after it is finished.
  std::shared_ptr<const FinishedBoard> board;
};

Result<BoardEvaluation> evaluate_board(core::Db& db, std::string_view date_text, std::string_view search_text,
                                       std::string_view filter_text, std::optional<std::int64_t> approval_account,
                                       bool include_traces, std::string_view department) {
  TRY(fill_approval_team(db, approval_account.has_value()));
  // Parsed before the kept date is opened, so that the date is looked up under its normal text and
  // a malformed one fails first.
  const web::CivilDate parsed = TRY(parse_ymd(date_text));
  // An approver's team and the month close's traces are boards of their own callers, never kept.
  std::optional<KeptDate> kept;
  if (!approval_account && !include_traces) kept = KeptDate::open(db, format_ymd(parsed));

  BoardDate board;
  // Whether a kept date was opened decides if the controllers in error are read, so the opening
  // comes before this.
  const DateBasis basis = TRY(read_board_basis(db, date_text, include_traces, kept.has_value(), board));
  board.search = read_search(search_text);
  board.filter = std::string(core::trim_unicode_space(filter_text));
  BoardEvaluation out;
  out.day = board.day;
  out.closed = board.closed;
  // The key is built from the normalised search, so " Chen " and "chen" share one finished board.
  // Anything else that changes which people or rows are shown must be added here, or boards would
  // be mixed up.
  const BoardQuery query{board.traces,
                         board.search.user_no ? fmt::format("#{}", *board.search.user_no) : board.search.text,
                         board.filter, std::string(department)};
  if (kept) {
    // The basis just read is handed over before any kept board, selection or row is asked for.
    // Keep this order when adding another kept read.
    kept->settle_basis(basis);
    // A finished board needs no reading of people, leave or departments; the day and the closed
    // mark were already set above.
    if ((out.board = kept->finished(query, minutes_since(board.day.date)))) return out;
    board.selection = kept->selection(board.traces);
  }
  // Reached with no kept date, or with one that has no selection for this choice of traces.
  if (!board.selection) {
    board.selection = TRY(read_selection(db, board.day, board.traces, approval_account));
    if (kept) kept->keep_selection(board.traces, board.selection);
  }
  if (!department.empty()) board.departments = TRY(department_people(db, department));

  std::vector<const Person*> people;
  people.reserve(board.selection->people.size());
  for (const Person& person : board.selection->people) {
    if (board.departments && !board.departments->contains(person.user_no)) continue;
    if (!board.search.keeps(person.user_no, person.name)) continue;
    // Points into the selection's people, which `board` holds unchanged until the rows are made.
    people.push_back(&person);
  }
  const std::vector<SharedRow> rows = TRY(rows_of(db, board, people, kept, approval_account.has_value()));
  auto finished = std::make_shared<FinishedBoard>();
  for (const SharedRow& row : rows) {
    // Counted before the filter is applied: the summary covers everyone who meets the search and
    // department, whichever filter narrows the rows.
    count_board_row(*row, finished->counts);
    if (board_row_passes(board.filter, *row)) finished->matched.push_back(row);
    // The board holds only while all its rows do, so the latest start and the earliest end are
    // taken. Rows holding for minutes 540 to 600 and 555 to 570 give a board for 555 to 570.
    finished->from_minute = std::max(finished->from_minute, row->from_minute);
    finished->until_minute = std::min(finished->until_minute, row->until_minute);
  }
  // The result takes its share of the pointer before the next line moves it away.
  out.board = finished;
  if (kept) kept->keep_finished(query, std::move(finished));
  return out;
}

// Every user number in the boards' order (name in byte order, then number): each date's people are a part of it.
Result<std::unordered_map<std::uint32_t, std::size_t>> board_ranks(core::Db& db) {
  auto stmt = TRY(db.prepare("SELECT u.user_no FROM users u ORDER BY COALESCE(u.name,'') COLLATE BINARY,u.user_no"));
  std::unordered_map<std::uint32_t, std::size_t> out;
  while (TRY(stmt.step())) out.emplace(static_cast<std::uint32_t>(stmt.int64(0)), out.size());
  return out;
}

}  // namespace

// Returns nothing when the whole range was walked, the index of the date the sink stopped at, or
// an error. Rows go person by person, so rows of later dates may already have reached the sink
// when an earlier date stops or fails; a caller must disregard them. `first` must not come after
// `last`.
Result<std::optional<std::size_t>> for_each_month_board_row(core::Db& db, const web::CivilDate& first,
                                                            const web::CivilDate& last, std::string_view filter,
                                                            bool include_traces, const MonthBoardRowSink& sink) {
  // The outcome that date-by-date evaluation would meet first, by (date, place on the date's board): an error
  // while reading a date comes before its rows, a stopping row after all of them.
  constexpr std::size_t kBeforeRows = 0;
  // Places run from 0 for the reading of the date, through 1 and up for the people, to this value
  // for a stop. A failed fifth row on a date therefore comes before a stop by its second.
  constexpr std::size_t kAfterRows = std::numeric_limits<std::size_t>::max();
  struct Outcome {
    std::size_t date = 0, place = 0;
    std::optional<Error> error;  // none: a stop
  };
  std::optional<Outcome> first_outcome;
  // Keeps the smallest (date, place) reported, in whatever order the reports come; an equal one
  // does not replace the first.
  auto settle = [&](std::size_t date, std::size_t place, std::optional<Error> error) {
    if (first_outcome && std::pair{first_outcome->date, first_outcome->place} <= std::pair{date, place}) return;
    first_outcome = Outcome{date, place, std::move(error)};
  };
  // Only work strictly after the settled outcome is skipped. After a stop on date 3, rows of date
  // 3 still reach the sink, because a later person's error there would come before the stop.
  auto passed = [&](std::size_t date, std::size_t place) {
    return first_outcome && std::pair{first_outcome->date, first_outcome->place} < std::pair{date, place};
  };

  std::vector<BoardDate> boards;
  for (web::CivilDate date = first;;) {
    auto board = read_board_date(db, format_ymd(date), "", filter, std::nullopt, include_traces, "");
    if (!board) {
      // boards.size() is the index of the date that failed. The dates already read are still
      // evaluated, since one of them may yield an earlier outcome.
      settle(boards.size(), kBeforeRows, board.error());
      break;
    }
    boards.push_back(std::move(*board));
    // The only ordinary way out of the loop, which otherwise runs on until a read or the date
    // range fails.
    if (date == last) break;
    auto next = add_days(date, 1);
    if (!next) {
      settle(boards.size(), kBeforeRows, next.error());
      break;
    }
    date = *next;
  }
  // Where each person stands on each date's board (1 is the first row), and everyone in board order.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> places;
  for (std::size_t d = 0; d < boards.size(); ++d) {
    const std::vector<Person>& people = boards[d].selection->people;
    for (std::size_t i = 0; i < people.size(); ++i) {
      std::vector<std::size_t>& at = places[people[i].user_no];
      // Sizes the list on the person's first listing and changes nothing later. A 0 that remains
      // means the person is not on that date's board.
      at.resize(boards.size(), 0);
      at[d] = i + 1;
    }
  }
  std::vector<std::pair<std::size_t, std::uint32_t>> order;
  if (!places.empty()) {
    const auto ranks = board_ranks(db);
    if (!ranks) return std::unexpected(ranks.error());
    order.reserve(places.size());
    // Every listed person has a users row in the same read; one without would follow everyone, by number.
    for (const auto& [user_no, at] : places) {
      const auto rank = ranks->find(user_no);
      order.emplace_back(rank == ranks->end() ? ranks->size() : rank->second, user_no);
    }
    std::sort(order.begin(), order.end());
  }

  // One person at a time for every date of the range, their rows read for the range and dropped before the next
  // person's, so the rows read are never kept for everyone at once. Each date's rows still come in board order, and the
  // person's day is judged exactly as the date's board judges it.
  PersonDayReads reads(first, last);
  // One for each date, because the roster days kept in it belong to a single date while the loop
  // below changes date at every step.
  std::vector<BoardScratch> scratch(boards.size());
  for (const auto& [rank, user_no] : order) {
    const std::vector<std::size_t>& at = places.at(user_no);
    for (std::size_t d = 0; d < boards.size(); ++d) {
      if (at[d] == 0) continue;
      // A break and not a continue: if this place is past the outcome, so is any place on a later
      // date.
      if (passed(d, at[d])) break;
      const BoardDate& board = boards[d];
      // Places count from 1, the list from 0.
      const Person& person = board.selection->people[at[d] - 1];
      bool stops = false;
      auto done = board_person_row(db, board, person, reads, scratch[d], nullptr, [&](const DayBoardRowView& row) {
        // The sink stands first in the expression, so it is called for the row whatever `stops`
        // already holds.
        stops = sink(d, row) || stops;
      });
      // There is no need to leave the loop here: the next date is past the outcome just settled,
      // and passed() ends it.
      if (!done) settle(d, at[d], done.error());
      else if (stops) settle(d, kAfterRows, std::nullopt);
    }
    // Without this the rows read for everyone would pile up over the whole range.
    reads.forget(user_no);
  }
  if (!first_outcome) return std::optional<std::size_t>();
  if (first_outcome->error) return std::unexpected(std::move(*first_outcome->error));
  return std::optional<std::size_t>(first_outcome->date);
}

// Gives one page for each date from `first` to `last`, which must not be the earlier of the two.
// Only the people on the page are evaluated, so there are no counters and no filter; the total
// counts everyone who meets the search. An error on any date drops the pages already made.
Result<std::vector<DayBoardPage>> day_board_pages(core::Db& db, const web::CivilDate& first,
                                                  const web::CivilDate& last, std::string_view search,
                                                  std::uint64_t page) {
  std::vector<DayBoardPage> out;
  TRY(fill_approval_team(db, false));
  // The pages' people are read for the whole range once, and only they: a page's people are mostly the same
  // from one date to the next.
  PersonDayReads reads(first, last);
  for (web::CivilDate date = first;;) {
    const std::string date_text = format_ymd(date);
    std::optional<KeptDate> kept = KeptDate::open(db, date_text);
    BoardDate board;
    const DateBasis basis = TRY(read_board_basis(db, date_text, false, kept.has_value(), board));
    board.search = read_search(search);
    board.filter = "all";
    if (kept) {
      kept->settle_basis(basis);
      board.selection = kept->selection(board.traces);
    }
    if (!board.selection) {
      board.selection = TRY(read_selection(db, board.day, board.traces, std::nullopt));
      if (kept) kept->keep_selection(board.traces, board.selection);
    }
    std::vector<const Person*> shown_people;
    std::uint64_t total = 0;
    const std::vector<Person>& people = board.selection->people;
    // Counted in a pass of its own, because the page cannot be limited to the last one before the
    // total is known.
    for (const Person& person : people)
      if (board.search.keeps(person.user_no, person.name)) ++total;
    DayBoardPage& shown = out.emplace_back();
    shown.total = total;
    // Rounded up, with one empty page for no people, and page 0 read as page 1. Were the page size
    // 50, 101 people would make 3 pages, and asking for page 9 would show the third, starting at
    // place 100.
    const std::uint64_t pages = std::max<std::uint64_t>(1, (shown.total + kDayBoardPageSize - 1) / kDayBoardPageSize);
    const std::uint64_t from = (std::min(std::max<std::uint64_t>(page, 1), pages) - 1) * kDayBoardPageSize;
    std::uint64_t place = 0;
    for (const Person& person : people) {
      if (!board.search.keeps(person.user_no, person.name)) continue;
      if (place >= from && place < from + kDayBoardPageSize) shown_people.push_back(&person);
      // Nobody after the page's last place is needed, as the total is already known.
      if (++place >= from + kDayBoardPageSize) break;
    }
    const std::int64_t minute = minutes_since(board.day.date);
    BoardScratch scratch;
    for (const Person* person : shown_people) {
      SharedRow row = kept ? kept_row(*kept, *board.selection, person->user_no, minute) : nullptr;
      if (!row) {
        row = std::make_shared<const BoardRow>(TRY(make_board_row(db, board, *person, reads, scratch)));
        // A row made for a page is kept under the same date as those of a full board, so either
        // can use the other's rows.
        if (kept) kept->keep_row(person->user_no, row);
      }
      shown.rows.emplace_back(row->text);
    }
    if (date == last) break;
    date = TRY(add_days(date, 1));
  }
  return out;
}

// Writes the page as JSON from a finished board. That board holds every matched row, so another
// page with the same search and filter differs only in the slice taken here.
Result<std::string> build_day_board(core::Db& db, std::string_view date_text, std::string_view search_text,
                                    std::string_view filter_text, std::uint64_t page,
                                    std::optional<std::int64_t> approval_account, bool include_traces,
                                    std::string_view department) {
  const BoardEvaluation board =
      TRY(evaluate_board(db, date_text, search_text, filter_text, approval_account, include_traces, department));
  const BoardDay& day = board.day;
  const auto& counters = board.board->counts.counters;
  const std::int64_t review_count = board.board->counts.review_count;
  const std::vector<SharedRow>& matched = board.board->matched;
  if (page == 0) page = 1;

  auto count = [&](std::string_view key) {
    const auto it = counters.find(key);
    return it == counters.end() ? std::int64_t{0} : it->second;
  };
  // Each person adds one to a single status counter, so the sum without the request counters is
  // the number of people before the filter. A new request counter must join this list, or its
  // requests would be counted as people.
  std::int64_t people_count = 0;
  for (const auto& [key, n] : counters)
    if (!in(key, {kLate, kEarly, kCorrectionsPending, kOvertimePending, kOvertimeApproved, kLeavePending,
                  kLeaveApproved}))
      people_count += n;
  // People due to work: everyone less those unassigned, at rest or on leave. Of 50 people with 5
  // unassigned, 8 at rest and 2 on leave, 35 are expected.
  std::int64_t expected = std::max<std::int64_t>(
      0, people_count - (count("未排班") + count(kRowUnassignedPunched) + count("休息日") + count(kRowRestPunched)));
  expected = std::max<std::int64_t>(0, expected - count("請假"));

  const std::uint64_t total = matched.size();
  const std::uint64_t pages = std::max<std::uint64_t>(1, (total + kDayBoardPageSize - 1) / kDayBoardPageSize);
  page = std::min(page, pages);
  const std::uint64_t from = (page - 1) * kDayBoardPageSize;

  // "total" counts the rows the filter kept and drives the paging; "matched_total" counts the
  // people before the filter. The date text comes from format_ymd and the rows are already JSON,
  // so nothing here needs escaping.
  std::string out = "{\"ok\":true,\"date\":\"" + day.date_text + "\",\"period_closed\":" +
                    (board.closed ? "true" : "false") + ",\"total\":" + std::to_string(total) +
                    ",\"matched_total\":" + std::to_string(people_count) + ",\"page\":" + std::to_string(page) +
                    ",\"page_size\":" + std::to_string(kDayBoardPageSize) + ",\"summary\":{";
  // Written in this order. needs_review adds the statuses that always call for attention to
  // review_count, which left out the missing-punch statuses of evaluated rows for that reason.
  const std::pair<const char*, std::int64_t> summary[] = {
      {"expected", expected},
      {"completed", count("已打卡")},
      {"in_progress", count("進行中")},
      {"break", count(kRowOnBreak)},
      {"needs_review", count("未打卡") + count("缺上班卡") + count("缺下班卡") + count(kRowLeavePunched) + review_count},
      {"unassigned", count("未排班") + count(kRowUnassignedPunched)},
      {"unassigned_worked", count(kRowUnassignedPunched)},
      {"late", count(kLate)},
      {"early", count(kEarly)},
      {"not_started", count("尚未上班")},
      {"rest", count("休息日")},
      {"rest_worked", count(kRowRestPunched)},
      {"pending_corrections", count(kCorrectionsPending)},
      {"overtime_pending", count(kOvertimePending)},
      {"overtime_approved", count(kOvertimeApproved)},
      {"leave_pending", count(kLeavePending)},
      {"leave_approved", count(kLeaveApproved)},
      {"leave_conflict", count(kRowLeavePunched)},
  };
  bool first = true;
  for (const auto& [key, value] : summary) {
    out += (first ? "\"" : ",\"") + std::string(key) + "\":" + std::to_string(value);
    first = false;
  }
  out += "},\"rows\":[";
  // Bounded by the total as well, since the last page may be short; an empty board writes an empty
  // array.
  for (std::uint64_t i = from; i < total && i < from + kDayBoardPageSize; ++i) {
    if (i > from) out += ',';
    out += matched[i]->text;
  }
  out += "]}";
  return out;
}

// With no approver, traces or department asked for, this board may be answered from a kept date.
Result<std::string> day_board(core::Db& db, std::string_view date, std::string_view search, std::string_view filter,
                              std::uint64_t page) {
  return build_day_board(db, date, search, filter, page, std::nullopt, false, "");
}

// Giving an approver's account or asking for traces bypasses the kept date, so the board is
// evaluated anew on each call.
Result<std::string> day_board_with_options(core::Db& db, std::string_view date, std::string_view search,
                                           std::string_view filter, std::uint64_t page,
                                           std::optional<std::int64_t> approval_account, bool include_traces) {
  return build_day_board(db, date, search, filter, page, approval_account, include_traces, "");
}

Result<std::string> current_work_date(core::Db& db) {
  const std::tm t = platform::local_tm(platform::unix_ms() / 1000);
  const std::string cutoff = TRY(load_day_cutoff(db));
  const web::CivilDate today{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};  // from the same reading as the time
  const std::string now = fmt::format("{:02}:{:02}", t.tm_hour, t.tm_min);
  // With a cut-off of 05:00, 05:00 itself still belongs to yesterday and 05:01 to today, the same
  // edge select_people uses for punches. The comparison is of text, so the hour and minute need
  // their leading zeros.
  if (now <= cutoff) return format_ymd(TRY(add_days(today, -1)));
  return format_ymd(today);
}

}  // namespace vorn::attendance
