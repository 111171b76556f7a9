/*
 * Evaluates one person's attendance on one work date and returns the result as a row or as JSON. A
 * closed month answers first with its frozen row; otherwise the live path resolves the
 * arrangements of the date and both neighbours, loads punches, corrections and leave, picks the
 * shifts to evaluate, and settles which shift owns each punch before deriving totals, status and
 * flags. Database rows are read lazily through a PersonDayReads, which holds them for a whole date
 * range so that consecutive dates and callers share them. Those rows are kept until forget is
 * called for the user or the object is destroyed, so changes saved in between are not seen for
 * rows already read.
 */
#include "attendance/person_day.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "attendance/dates.h"
#include "attendance/period_close.h"
#include "attendance/range_rows.h"
#include "attendance/record_reader.h"
#include "attendance/workbench_resolve.h"
#include "controller/identity.h"
#include "core/json_reader.h"
#include "core/json_writer.h"

namespace vorn::attendance {

// The cache behind PersonDayReads. Dates are held as text and compared as text throughout, which
// relies on format_ymd and the stored columns sharing a form that sorts in date order.
struct PersonDayReads::State {
  web::CivilDate first, last;
  std::string first_text, last_text;  // the work dates
  // The margins are wider than the range because evaluating a date needs its neighbours'
  // arrangements, and its punch window runs to the second day after. For a range ending on the
  // 10th, punches are therefore read up to the 12th.
  std::string before_text, after_text, punches_to_text;  // first−1, last+1, last+2
  struct Punch {
    std::string date, time, source, direction, device;
    // Worked out once for the windows of every date the punch falls in: its key, and its minute counted from
    // `first` (none when the date or time does not read, which passes the punch over).
    std::string key;
    std::optional<std::int64_t> minute;
  };
  struct Correction {
    std::string work_date;
    std::int64_t id;
    std::string punch_date, punch_time, punch_kind;
  };
  struct LeaveDay {
    std::string work_date;
    // Set when either slot bound is null in the database. The fault is only recorded here;
    // load_leave turns it into an error when that very date is evaluated, so other dates of the
    // range still work.
    bool slots_missing;
    LeaveEntry entry;
  };
  struct Overtime {
    // The times stay as text because only approved requests of the evaluated date are parsed, and
    // a bad time must fail that date alone.
    std::string work_date, status, start, end;
  };
  struct Roster {
    std::string starts_on;
    // None means the assignment has no end and covers every date from its start on.
    std::optional<std::string> ends_on;
    std::int64_t roster_id;
  };
  struct User {
    // Stays false when the query gave no row, so a missing user is also remembered and not queried
    // again.
    bool found = false;
    std::optional<std::string> start, end;
    std::string name;
  };
  // Each member is read on first use, for the whole range.
  struct Person {
    // The outer optional tells whether the lookup was done, the inner one whether the user has a
    // person. Collapsing them would repeat the query for each date of a user without a person.
    std::optional<std::optional<std::int64_t>> person_id;
    std::optional<User> user;
    std::optional<std::vector<Punch>> punches;
    std::optional<std::vector<Correction>> corrections;
    std::optional<std::vector<LeaveDay>> leave;
    std::optional<std::vector<std::pair<std::string, std::int64_t>>> pending_corrections;  // by work date
    std::optional<std::vector<Overtime>> overtime;
    std::optional<std::vector<Roster>> rosters;
    // An entry holding no value means the weekly roster gives nothing for that date, which differs
    // from a date not yet asked.
    std::map<std::string, std::optional<Arrangement>> legacy;  // by date
  };
  // References to elements of an unordered_map survive later insertions. The helpers depend on
  // this: they hold a Person, or return a pointer into one, while other helpers add to the same
  // map. Erasing an entry ends those pointers.
  std::unordered_map<std::uint32_t, Person> people;
  std::unordered_map<std::int64_t, ArrangementRows> arrangements;  // by person id
  std::optional<std::vector<std::string>> transport_errors;         // devices of live controllers in error
  std::optional<RosterReads> roster;
};

// Fixes the range and derives its margins; no person's rows are read yet.
PersonDayReads::PersonDayReads(const web::CivilDate& first, const web::CivilDate& last)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.first = first;
  s.last = last;
  s.first_text = format_ymd(first);
  s.last_text = format_ymd(last);
  // Dates outside 2000–2100 are refused before any read, so these never fail for a date an evaluation accepts.
  auto shifted = [](const web::CivilDate& d, int n) {
    auto r = add_days(d, n);
    return r ? format_ymd(*r) : format_ymd(d);
  };
  s.before_text = shifted(first, -1);
  s.after_text = shifted(last, 1);
  s.punches_to_text = shifted(last, 2);
  s.roster.emplace(first, last);
}

RosterReads& PersonDayReads::roster_reads() { return *state_->roster; }

// Drops what was kept for one user, so the next evaluation reads it afresh. The arrangement rows
// are keyed by person id, which is only found in the user's entry, so they have to go before that
// entry is erased. Pointers handed out earlier for this user are invalid afterwards.
void PersonDayReads::forget(std::uint32_t user_no) {
  State& s = *state_;
  if (const auto p = s.people.find(user_no); p != s.people.end()) {
    if (p->second.person_id && *p->second.person_id) s.arrangements.erase(**p->second.person_id);
    s.people.erase(p);
  }
  s.roster->forget(user_no);
}

// Defined here because destroying the owned State needs its complete type.
PersonDayReads::~PersonDayReads() = default;

// Both ends are inclusive. The margins do not count as covered: they serve as neighbours only, and
// their own neighbours may not have been read.
bool PersonDayReads::covers(const web::CivilDate& date) const {
  const std::string d = format_ymd(date);
  return d >= state_->first_text && d <= state_->last_text;
}

namespace {

using nlohmann::json;

using Reads = PersonDayReads::State;

// Looks the person up once per user. A failed lookup returns before the assignment, so an error is
// not cached and the next call tries again.
Result<std::optional<std::int64_t>> person_id_of(core::Db& db, Reads& r, std::uint32_t user_no) {
  Reads::Person& p = r.people[user_no];
  if (!p.person_id) p.person_id = TRY(controller::find_person_id(db, user_no));
  return *p.person_id;
}

// The pointer leads into the cached entry and holds until the user is forgotten. An unknown user
// gives a User with found false, not an error; the caller decides what that means.
Result<const Reads::User*> user_of(core::Db& db, Reads& r, std::uint32_t user_no) {
  Reads::Person& p = r.people[user_no];
  if (!p.user) {
    auto stmt = TRY(db.prepare("SELECT employment_start,employment_end,COALESCE(name,'') FROM users WHERE user_no=?1"));
    TRY(stmt.bind(1, static_cast<std::int64_t>(user_no)));
    Reads::User u;
    if (TRY(stmt.step())) u = Reads::User{true, stmt.opt_text(0), stmt.opt_text(1), stmt.text(2)};
    p.user = std::move(u);
  }
  return &*p.user;
}

// Reads one day more on each side than the range, since evaluating the first or last date also
// resolves the day before or after it. The map is keyed by person id, not by user number as the
// other rows are.
Result<const ArrangementRows*> arrangement_rows_of(core::Db& db, Reads& r, std::int64_t person_id) {
  auto at = r.arrangements.find(person_id);
  if (at == r.arrangements.end())
    at = r.arrangements.emplace(person_id, TRY(read_arrangement_rows(db, person_id, r.before_text, r.after_text))).first;
  return &at->second;
}

// Returns the stored punches from one day before the range to two days after it. The ordering by
// date is a precondition of the binary search in load_punches.
Result<const std::vector<Reads::Punch>*> punches_of(core::Db& db, Reads& r, std::uint32_t user_no) {
  // The direction of a punch is that of the lowest event it was made from, else its own.
  return rows_once(db, r.people[user_no].punches,
                   "SELECT p.date,p.time,COALESCE(p.source,''),COALESCE(NULLIF(e.device_direction_snapshot,''),"
                   "p.direction,''),COALESCE(e.source_device,'') FROM punches p LEFT JOIN access_events e ON "
                   "e.id=(SELECT l.event_id FROM event_punch_links l WHERE l.user_no=p.user_no AND l.date=p.date AND "
                   "l.time=p.time ORDER BY l.event_id LIMIT 1) WHERE p.user_no=?1 AND p.date BETWEEN ?2 AND ?3 "
                   "ORDER BY p.date,p.time",
                   user_no, r.before_text, r.punches_to_text, [&r](core::Stmt& st) {
                     Reads::Punch p{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), {}, {}};
                     p.key = p.date + "T" + p.time;
                     const auto minute = parse_schedule_time(p.time);
                     const auto day = parse_wb_date(p.date);
                     // Counts from midnight of the range's first day, so one number serves every
                     // date. With the range starting on the 10th, a punch on the 11th at 08:30
                     // gives 1 × 1440 + 510 = 1950; one on the 9th at 23:00 gives −1440 + 1380 =
                     // −60.
                     if (minute && day) p.minute = days_between(r.first, *day) * 1440 + *minute;
                     return p;
                   });
}

// Approved corrections only, selected by the work date they count for. The punch date is a
// separate column and may differ, for instance when a night shift ends on the following morning.
Result<const std::vector<Reads::Correction>*> corrections_of(core::Db& db, Reads& r, std::uint32_t user_no) {
  return rows_once(db, r.people[user_no].corrections,
                   "SELECT work_date,id,punch_date,punch_time,punch_kind FROM attendance_corrections WHERE "
                   "user_no=?1 AND work_date BETWEEN ?2 AND ?3 AND status='approved' ORDER BY work_date,id",
                   user_no, r.first_text, r.last_text, [](core::Stmt& st) {
                     return Reads::Correction{st.text(0), st.int64(1), st.text(2), st.text(3), st.text(4)};
                   });
}

// Approved leave only, one row for each leave day and request. The order is fixed so that the
// entries reach the evaluation in the same sequence each time.
Result<const std::vector<Reads::LeaveDay>*> leave_of(core::Db& db, Reads& r, std::uint32_t user_no) {
  return rows_once(db, r.people[user_no].leave,
                   "SELECT d.work_date,d.slot_start,d.slot_end,l.duration_kind,l.part FROM attendance_leave_days d "
                   "JOIN attendance_leave_requests l ON l.id=d.request_id WHERE d.user_no=?1 AND d.work_date BETWEEN "
                   "?2 AND ?3 AND l.status='approved' ORDER BY d.work_date,d.leave_type,d.request_id",
                   user_no, r.first_text, r.last_text, [](core::Stmt& st) {
                     return Reads::LeaveDay{st.text(0), st.is_null(1) || st.is_null(2),
                                            LeaveEntry{st.text(3), st.int64(1), st.int64(2), st.text(4)}};
                   });
}

// The grouped query has no row for a date without pending corrections, hence the 0 at the end. The
// counts of the whole range are read at once and searched for the date.
Result<std::int64_t> pending_corrections_of(core::Db& db, Reads& r, std::uint32_t user_no, const std::string& date) {
  const auto& days = *TRY(rows_once(
      db, r.people[user_no].pending_corrections,
      "SELECT work_date,COUNT(*) FROM attendance_corrections WHERE user_no=?1 AND work_date BETWEEN ?2 AND ?3 AND "
      "status='pending' GROUP BY work_date",
      user_no, r.first_text, r.last_text,
      [](core::Stmt& st) { return std::pair<std::string, std::int64_t>{st.text(0), st.int64(1)}; }));
  for (const auto& [day, count] : days)
    if (day == date) return count;
  return 0;
}

Result<const std::vector<Reads::Overtime>*> overtime_of(core::Db& db, Reads& r, std::uint32_t user_no) {
  return rows_once(db, r.people[user_no].overtime,
                   "SELECT work_date,status,start_time,end_time FROM attendance_overtime_requests WHERE user_no=?1 "
                   "AND work_date BETWEEN ?2 AND ?3 AND status IN ('pending','approved') ORDER BY work_date,status,id",
                   user_no, r.first_text, r.last_text, [](core::Stmt& st) {
                     return Reads::Overtime{st.text(0), st.text(1), st.text(2), st.text(3)};
                   });
}

// Shared by all users, so it is read once for the life of the reads and is not cleared by forget.
Result<const std::vector<std::string>*> transport_errors_of(core::Db& db, Reads& r) {
  if (!r.transport_errors) r.transport_errors = TRY(controllers_in_error(db));
  return &*r.transport_errors;
}

// legacy_arrangement from the person's weekly-roster assignments of the range.
// The cached entry, which lives as long as the person's rows are kept.
Result<const std::optional<Arrangement>*> legacy_arrangement_of(core::Db& db, Reads& r, std::uint32_t user_no,
                                                                const web::CivilDate& date) {
  const std::string ymd = format_ymd(date);
  Reads::Person& p = r.people[user_no];
  // An entry is returned even when it holds no arrangement, so that answer is not worked out
  // again.
  if (const auto hit = p.legacy.find(ymd); hit != p.legacy.end()) return &hit->second;
  if (!p.rosters) {
    const auto person = TRY(person_id_of(db, r, user_no));
    std::vector<Reads::Roster> out;
    if (person) {
      // Latest start first; of equal starts the later saved.
      auto stmt = TRY(db.prepare(
          "SELECT starts_on,ends_on,roster_id FROM attendance_assignments WHERE person_id=?1 AND starts_on<=?3 AND "
          "(ends_on IS NULL OR ends_on>=?2) ORDER BY starts_on DESC,id DESC"));
      TRY(stmt.bind_all(*person, r.before_text, r.after_text));
      while (TRY(stmt.step())) out.push_back({stmt.text(0), stmt.opt_text(1), stmt.int64(2)});
    }
    p.rosters = std::move(out);
  }
  // The rows run from the latest start to the earliest, so the first one covering the date wins.
  // With one assignment open from the 1st and another from the 5th to the 7th, the 6th takes the
  // second and the 8th falls back to the first.
  std::optional<std::int64_t> roster;
  for (const Reads::Roster& a : *p.rosters) {
    if (a.starts_on <= ymd && (!a.ends_on || *a.ends_on >= ymd)) {
      roster = a.roster_id;
      break;
    }
  }
  std::optional<Arrangement> out;
  if (roster) out = TRY(legacy_roster_arrangement(db, user_no, *roster, date));
  // Map nodes do not move, so this pointer stays valid while other dates are added for the same
  // user.
  return &p.legacy.emplace(ymd, std::move(out)).first->second;
}

}  // namespace

// Gives the distance in minutes to the nearest start or end of any segment, with the shifts moved
// by `offset` days; none when there are no segments. A minute inside a segment is not at distance
// 0: for 540–1080, minute 600 gives 60. For a shift of the day before, 1320–1800 with offset −1
// becomes −120–360, so minute 370 gives 10.
std::optional<std::int64_t> distance_to_shifts(std::int64_t minute, std::span<const Shift> shifts, int offset) {
  std::optional<std::int64_t> best;
  const std::int64_t shift_by = static_cast<std::int64_t>(offset) * 1440;
  for (const Shift& s : shifts) {
    for (const Span& seg : s.segments) {
      for (std::int64_t bound : {seg.start + shift_by, seg.end + shift_by}) {
        const std::int64_t d = bound > minute ? bound - minute : minute - bound;
        if (!best || d < *best) best = d;
      }
    }
  }
  return best;
}

namespace {

// Stands for the distance to shifts without segments, so any real distance beats it and two such
// sides tie.
constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

std::int64_t distance_or_unlimited(std::int64_t minute, std::span<const Shift> shifts, int offset = 0) {
  return distance_to_shifts(minute, shifts, offset).value_or(kUnlimited);
}

// An auto day counts as a work day even while its shift is still undecided.
bool is_work_type(std::string_view type) { return type == "work" || type == "auto"; }

struct Leave {
  std::vector<LeaveEntry> entries;
  // True as soon as one approved entry of the date is for the full day.
  bool full_day = false;
};

// The punches of the day before to the second day after, then the approved corrections of the work date.
Result<std::vector<DayPunch>> load_punches(core::Db& db, Reads& r, std::uint32_t user_no, const web::CivilDate& date) {
  std::vector<DayPunch> out;
  // Starts a day early and ends two days late so that punches of shifts crossing midnight, and of
  // the neighbours' shifts, are in the list for the claims.
  const std::string from = format_ymd(TRY(add_days(date, -1)));
  const std::string to = format_ymd(TRY(add_days(date, 2)));
  const std::string ymd = format_ymd(date);
  // Used for corrections, whose minutes are not worked out in advance. One whose date or time does
  // not read is passed over without an error, as stored punches are.
  auto add = [&](const std::string& d, const std::string& t, DayPunch p) {
    const auto minute = parse_schedule_time(t);
    const auto day = parse_wb_date(d);
    if (!minute || !day) return;
    p.minute = days_between(date, *day) * 1440 + *minute;
    out.push_back(std::move(p));
  };
  const std::vector<Reads::Punch>& stored = *TRY(punches_of(db, r, user_no));
  // The window's punches are consecutive in the date-ordered rows.
  const auto begin = std::lower_bound(stored.begin(), stored.end(), from,
                                      [](const Reads::Punch& p, const std::string& d) { return p.date < d; });
  const auto end = std::upper_bound(begin, stored.end(), to,
                                    [](const std::string& d, const Reads::Punch& p) { return d < p.date; });
  out.reserve(static_cast<std::size_t>(end - begin) + 2);
  // Moves the cached minutes from the range's first day to this date. With the range starting on
  // the 1st and the date being the 3rd, a punch on the 4th at 01:00 is 3 × 1440 + 60 = 4380, and
  // less 2880 it becomes 1500.
  const std::int64_t date_minute = days_between(r.first, date) * 1440;
  for (const Reads::Punch& p : std::span(begin, end))
    if (p.minute) out.push_back(DayPunch{p.key, p.direction, p.source, p.device, *p.minute - date_minute, false});
  for (const Reads::Correction& c : *TRY(corrections_of(db, r, user_no))) {
    if (c.work_date != ymd) continue;
    const std::string id = std::to_string(c.id);
    // The prefix keeps the key apart from those of stored punches, which are made of date and
    // time. Corrections are appended after all stored punches, so the list as a whole is not in
    // time order.
    add(c.punch_date, c.punch_time, DayPunch{"correction:" + id, c.punch_kind, "核准補登 #" + id, "", 0, true});
  }
  return out;
}

// Collects the approved leave of one date. Missing slots fail the evaluation, since computing with
// them would silently yield wrong leave time.
Result<Leave> load_leave(core::Db& db, Reads& r, std::uint32_t user_no, std::string_view date) {
  Leave out;
  for (const Reads::LeaveDay& d : *TRY(leave_of(db, r, user_no))) {
    if (d.work_date != date) continue;
    if (d.slots_missing) return fail("請假時段資料不完整", SQLITE_MISMATCH);
    out.full_day = out.full_day || d.entry.duration_kind == "full_day";
    out.entries.push_back(d.entry);
  }
  return out;
}

// The neighbour's arrangement: the workbench's, else the weekly roster model's; both are always asked, so an
// error of either ends the evaluation.
Result<const Arrangement*> neighbour_arrangement(core::Db& db, Reads& r, std::uint32_t user_no,
                                                 const std::optional<ResolvedDay>& resolved,
                                                 const web::CivilDate& date) {
  const std::optional<Arrangement>* legacy = TRY(legacy_arrangement_of(db, r, user_no, date));
  if (resolved) return &resolved->arrangement;
  return *legacy ? &**legacy : nullptr;
}

// Adjacent-day claims of one neighbour into `excluded`.
void claim_for_neighbour(const Arrangement& neighbour, int offset, const Arrangement& own,
                         std::span<const DayPunch> punches, std::set<std::string>& excluded) {
  if (!is_work_type(neighbour.day_type)) return;
  const std::int64_t shift_by = static_cast<std::int64_t>(offset) * 1440;
  for (const DayPunch& p : punches) {
    const bool in_window = std::any_of(neighbour.shifts.begin(), neighbour.shifts.end(), [&](const Shift& s) {
      return !s.segments.empty() && shift_by + s.segments.front().start - s.window <= p.minute &&
             p.minute <= shift_by + s.segments.back().end + s.window;
    });
    if (!in_window) continue;
    const std::int64_t theirs = distance_or_unlimited(p.minute, neighbour.shifts, offset);
    const std::int64_t ours = distance_or_unlimited(p.minute, own.shifts);
    // A tie goes to the earlier day: the day before takes the punch, the day after does not. If
    // this day has no segments, its distance is unlimited and any punch in the neighbour's window
    // is lost to it.
    if (theirs < ours || (theirs == ours && offset < 0)) excluded.insert(p.key);
  }
}

// When no shift could be settled, `evaluated` is empty and the flags tell why, if there is a
// reason to tell. The candidates are indexes into the arrangement's shifts.
struct ShiftChoice {
  std::vector<Shift> evaluated;
  std::vector<std::int64_t> candidates;
  std::vector<std::string> flags;
};

// Decides which shift of an auto day was worked, in this order: the latest stored confirmation,
// the only shift with a clock-in for its first segment, the only shift with complete pairs. If
// none of these settles it, no shift is evaluated.
Result<ShiftChoice> choose_auto_shift(core::Db& db, std::int64_t person_id, const web::CivilDate& date,
                                      std::int64_t source_revision, const Arrangement& arrangement,
                                      std::span<const DayPunch> punches, std::span<const Span> leave_spans,
                                      bool full_day, const DayMinute& now) {
  ShiftChoice out;
  // The confirmation must match the source revision, because its index refers to the shifts of
  // that revision; after a change the same index could mean another shift.
  const auto confirmed = TRY(db.query_int(
      "SELECT shift_index FROM attendance_wb_confirmations WHERE person_id=?1 AND work_date=?2 AND "
      "source_revision=?3 ORDER BY id DESC LIMIT 1",
      person_id, format_ymd(date), source_revision));
  std::vector<std::size_t> complete;
  const std::set<std::string> none;
  for (std::size_t i = 0; i < arrangement.shifts.size(); ++i) {
    // Each shift is tried against all the punches with nothing excluded, since the claims of
    // neighbours are only worked out after the choice.
    const SegmentEvaluation e = evaluate_shift_segments(arrangement.shifts[i], punches, leave_spans, now, none);
    if (e.pairs.empty()) continue;
    if (e.pairs.front().in_minute) out.candidates.push_back(static_cast<std::int64_t>(i));
    // Only shifts with two or more segments can qualify as complete; a shift with one segment has
    // to be told by its clock-in alone.
    if (e.pairs.size() >= 2 && std::all_of(e.pairs.begin(), e.pairs.end(),
                                           [](const SegmentPair& p) { return p.in_key && p.out_key; }))
      complete.push_back(i);
  }
  std::optional<std::size_t> chosen;
  // Compared unsigned, so a negative stored index never matches.
  if (confirmed && static_cast<std::uint64_t>(*confirmed) < arrangement.shifts.size())
    chosen = static_cast<std::size_t>(*confirmed);
  else if (out.candidates.size() == 1)
    chosen = static_cast<std::size_t>(out.candidates.front());
  else if (complete.size() == 1)
    chosen = complete.front();
  if (chosen) {
    out.evaluated.push_back(arrangement.shifts[*chosen]);
    return out;
  }
  // Without any punch the day is not flagged until the last shift, with its flex, is over: until
  // then the person may simply not have come yet. A full day of leave is not flagged either.
  std::int64_t latest_end = 0;
  for (const Shift& s : arrangement.shifts)
    if (!s.segments.empty()) latest_end = std::max(latest_end, s.segments.back().end + s.flex);
  if (!full_day && !(punches.empty() && now.before(latest_end)))
    out.flags.emplace_back(punches.empty() ? kFlagShiftUnknown : kFlagAutoShift);
  return out;
}

}  // namespace

// Evaluates a single date with reads of its own, so nothing is shared with other calls.
Result<std::optional<DayRow>> evaluate_live_person_day(core::Db& db, std::uint32_t user_no, std::int64_t person_id,
                                                       const web::CivilDate& date) {
  PersonDayReads reads(date, date);
  return evaluate_live_person_day(db, user_no, person_id, date, reads);
}

// Returns no row when the workbench covers neither the date nor its neighbours; errors from any
// read end the evaluation. The order of steps matters: the arrangement is final before punches are
// judged, and the neighbours' claims are known before the shifts are evaluated.
Result<std::optional<DayRow>> evaluate_live_person_day(core::Db& db, std::uint32_t user_no, std::int64_t person_id,
                                                       const web::CivilDate& date, PersonDayReads& reads) {
  // The call without reads builds a range of exactly this date, which covers it, so this cannot
  // recurse further.
  if (!reads.covers(date)) return evaluate_live_person_day(db, user_no, person_id, date);
  Reads& r = reads.state();
  const std::string ymd = format_ymd(date);
  const web::CivilDate before = TRY(add_days(date, -1));
  const web::CivilDate after = TRY(add_days(date, 1));
  // The day and both neighbours: the neighbours are needed for the claims below anyway.
  auto around = TRY(resolve_arrangements_from(db, *TRY(arrangement_rows_of(db, r, person_id)), before, 3));
  DayRow row;
  if (around[1]) {
    // Only the neighbours of `around` are read again below.
    row.arrangement = std::move(around[1]->arrangement);
    row.source_revision = around[1]->source;
    row.source = std::move(around[1]->label);
  } else {
    // The index is 0 for the day before, 1 for the date and 2 for the day after. With only a
    // neighbour on the workbench the row is still built, from the weekly roster or as unassigned.
    if (!around[0] && !around[2]) return std::optional<DayRow>();
    const std::optional<Arrangement>& legacy = *TRY(legacy_arrangement_of(db, r, user_no, date));
    row.arrangement = legacy ? *legacy : Arrangement{"unassigned", {}, ""};
    row.source_revision = 0;
    row.source = kNeighbourCheckSource;
  }

  {
    const Reads::User& user = *TRY(user_of(db, r, user_no));
    // A missing user is an error here, unlike the empty result given above for a day without an
    // arrangement.
    if (!user.found) return core::no_rows();
    const auto& start = user.start;
    const auto& end = user.end;
    row.name = user.name;
    // Both employment dates are inclusive, and an empty text counts as no limit. With a start on
    // the 11th, the 10th becomes unassigned whatever was planned, while the 11th keeps its
    // arrangement.
    if ((start && !start->empty() && *start > ymd) || (end && !end->empty() && *end < ymd)) {
      row.arrangement = Arrangement{"unassigned", {}, std::string(kOutsideEmploymentNote)};
      row.source += " · ";
      row.source += kOutsideEmploymentNote;
    }
  }
  // Runs after the employment check, so it validates the arrangement that is really used. The
  // later steps take the front and back segments of a shift as its outer bounds.
  TRY(validate_arrangement(row.arrangement));
  const Arrangement& arrangement = row.arrangement;
  const bool work_type = is_work_type(arrangement.day_type);

  const std::vector<DayPunch> punches = TRY(load_punches(db, r, user_no, date));
  const Leave leave = TRY(load_leave(db, r, user_no, ymd));
  row.leave_approved = static_cast<std::int64_t>(leave.entries.size());
  const std::vector<Span> arrangement_leave = leave_minute_spans(arrangement.shifts, leave.entries);
  // Now is read once: the minute and the today test of the offline check use the same clock reading.
  const DayMinute now(minutes_since(date), r.roster->clock_note());
  // Minutes 0 to 1439 counted from the date's midnight are today; a past date gives 1440 or more,
  // a future one a negative minute.
  const bool is_today = now.at_or_after(0) && now.before(1440);

  // Which shifts are evaluated: the chosen one of an auto day, every shift of a work day (seen in place, as the
  // row's arrangement does not change from here on).
  std::vector<Shift> chosen;
  std::span<const Shift> evaluated;
  if (arrangement.day_type == "auto") {
    ShiftChoice choice = TRY(choose_auto_shift(db, person_id, date, row.source_revision, arrangement, punches,
                                               arrangement_leave, leave.full_day, now));
    // The vector is filled before the span is taken and not changed afterwards; a later change
    // could leave the span pointing at freed memory.
    chosen = std::move(choice.evaluated);
    evaluated = chosen;
    row.candidates = std::move(choice.candidates);
    row.flags = std::move(choice.flags);
  } else if (arrangement.day_type == "work") {
    evaluated = arrangement.shifts;
  }

  // Punches that a shift of the day before or after is closer to.
  std::set<std::string> excluded;
  for (const auto& [offset, index, day] : {std::tuple{-1, 0, before}, std::tuple{1, 2, after}}) {
    const auto neighbour = TRY(neighbour_arrangement(db, r, user_no, around[index], day));
    // Claims are measured against all shifts of the arrangement, including those an auto day did
    // not choose.
    if (neighbour) claim_for_neighbour(*neighbour, offset, arrangement, punches, excluded);
  }

  // Each shift in turn, without the punches another shift of the day is closer to (ties to the earlier one).
  const std::vector<Span> evaluated_leave = leave_minute_spans(evaluated, leave.entries);
  std::vector<SegmentEvaluation> results;
  for (std::size_t i = 0; i < evaluated.size(); ++i) {
    const Shift& s = evaluated[i];
    // A lone shift has no other shift of the day to lose punches to, so it takes the set as it stands.
    std::optional<std::set<std::string>> own_copy;
    if (evaluated.size() > 1) {
      own_copy.emplace(excluded);
      // Reserves each punch for the nearest shift. With shifts 08:00–12:00 and 13:00–17:00, a
      // punch at 12:30 is 30 minutes from both, so the tie leaves it to the first and bars it from
      // the second.
      for (const DayPunch& p : punches) {
        const std::int64_t mine = distance_or_unlimited(p.minute, std::span(&s, 1));
        for (std::size_t j = 0; j < evaluated.size(); ++j) {
          if (j == i) continue;
          const std::int64_t other = distance_or_unlimited(p.minute, std::span(&evaluated[j], 1));
          if (other < mine || (other == mine && j < i)) {
            own_copy->insert(p.key);
            break;
          }
        }
      }
    }
    const std::set<std::string>& own = own_copy ? *own_copy : excluded;
    SegmentEvaluation e = evaluate_shift_segments(s, punches, evaluated_leave, now, own);
    // Punches used by this shift are barred from the following ones, so none is counted twice.
    // This has to come after the evaluation, because for a lone shift `own` is this same set.
    excluded.insert(e.used_keys.begin(), e.used_keys.end());
    for (const std::string& f : e.flags)
      row.flags.push_back(evaluated.size() > 1 ? s.name + std::string(kShiftFlagSeparator) + f : f);
    results.push_back(std::move(e));
  }

  // The punches shown.
  for (const DayPunch& p : punches) {
    // On a work day corrections are always listed, and other punches when they fall in the window
    // of any planned shift, even one not chosen. On other days only punches within the date itself
    // are listed, and not those a neighbour claimed; no shift was evaluated then, so the set holds
    // nothing but claims.
    bool shown = false;
    if (work_type) {
      shown = p.is_correction ||
              std::any_of(arrangement.shifts.begin(), arrangement.shifts.end(), [&](const Shift& s) {
                return !s.segments.empty() && s.segments.front().start - s.window <= p.minute &&
                       p.minute <= s.segments.back().end + s.flex + s.window;
              });
    } else {
      shown = p.minute >= 0 && p.minute <= 1439 && !excluded.contains(p.key);
    }
    if (!shown) continue;
    DayRowPunch shown_punch = TRY(row_punch_at(date, p.minute));
    shown_punch.device = p.device;
    shown_punch.direction = p.direction;
    shown_punch.key = p.key;
    shown_punch.source = p.source;
    for (const SegmentEvaluation& e : results) {
      // With several shifts a punch is used if any of them used it, and the exclusion shown is the
      // first reason found. A punch can carry both, when one shift passed it over and another took
      // it.
      shown_punch.used = shown_punch.used ||
                         std::find(e.used_keys.begin(), e.used_keys.end(), p.key) != e.used_keys.end();
      if (shown_punch.exclusion) continue;
      for (const PunchExclusion& x : e.exclusions) {
        if (x.key == p.key) {
          shown_punch.exclusion = x.reason;
          break;
        }
      }
    }
    row.punches.push_back(std::move(shown_punch));
  }
  if (!work_type && !row.punches.empty())
    row.flags.emplace_back(arrangement.day_type == "unassigned" ? kFlagUnassignedPunch : kFlagRestDayPunch);

  for (const SegmentEvaluation& e : results) {
    row.observed_minutes += e.observed_minutes;
    row.expected_minutes += e.expected_minutes;
    row.late_minutes += e.late_minutes;
    row.early_minutes += e.early_minutes;
    row.pairs.insert(row.pairs.end(), e.pairs.begin(), e.pairs.end());
  }

  auto any_pair = [&](std::string_view status) {
    return std::any_of(row.pairs.begin(), row.pairs.end(), [&](const SegmentPair& p) { return p.status == status; });
  };
  // The first matching case wins, so the order is the rule. An auto day without a chosen shift is
  // leave, not started or unconfirmed, depending on full-day leave and flags; zero expected
  // minutes counts as leave; a running segment outranks missing punches of other segments; and
  // with both a missing clock-in and a missing clock-out, the clock-in is reported.
  if (!work_type) row.status = arrangement.day_type == "unassigned" ? kDayUnassigned : kDayRest;
  else if (evaluated.empty()) row.status = leave.full_day ? kDayLeave : row.flags.empty() ? kDayNotStarted : kDayShiftUnconfirmed;
  else if (row.expected_minutes == 0) row.status = kDayLeave;
  else if (any_pair(kSegmentAtWork) || any_pair(kSegmentNoClockInYet)) row.status = kDayInProgress;
  else if (std::all_of(row.pairs.begin(), row.pairs.end(),
                       [](const SegmentPair& p) { return p.status == kSegmentNotStarted; }))
    row.status = kDayNotStarted;
  else if (any_pair(kSegmentNoPunch)) row.status = kDayNoPunch;
  else if (any_pair(kSegmentMissingIn)) row.status = kDayMissingIn;
  else if (any_pair(kSegmentMissingOut)) row.status = kDayMissingOut;
  else row.status = kDayPunched;

  row.pending_corrections = TRY(pending_corrections_of(db, r, user_no, ymd));
  if (row.pending_corrections > 0) row.flags.emplace_back(kFlagCorrectionPending);

  {
    std::set<std::string> devices;
    for (const Shift& s : evaluated) devices.insert(s.devices.begin(), s.devices.end());
    bool offline = false;
    // When the evaluated shifts name no devices, or none is evaluated, any controller in error
    // counts. The list holds the current state, which is why the flag is given for today only.
    for (const std::string& device : *TRY(transport_errors_of(db, r)))
      offline = offline || devices.empty() || devices.contains(device);
    if (work_type && is_today && offline) {
      row.flags.emplace_back(kFlagDeviceOffline);
      row.data_incomplete = true;
    }
  }

  {
    std::vector<Span> spans;
    for (const Reads::Overtime& o : *TRY(overtime_of(db, r, user_no))) {
      if (o.work_date != ymd) continue;
      // Pending requests are only counted; their times are not parsed, so an unreadable one does
      // no harm here.
      if (o.status == "pending") {
        ++row.overtime_pending;
        continue;
      }
      ++row.overtime_approved;
      const auto start = parse_schedule_time(o.start);
      if (!start) return fail(std::string(kOvertimeStartInvalidText));
      const auto end = parse_schedule_time(o.end);
      if (!end) return fail(std::string(kOvertimeEndInvalidText));
      // An end not later than the start falls on the next day: 22:00–01:00 becomes 1320–1500,
      // which is 180 minutes. Equal times therefore make a full 24 hours.
      spans.push_back({*start, *end > *start ? *end : *end + 1440});
    }
    for (const Span& s : spans) row.overtime_approved_minutes += s.end - s.start;
    for (const SegmentPair& p : row.pairs) {
      // Time after the segment's expected end counts as observed whether or not it was approved.
      // With an expected end of 1080 and a clock-out at 1130 this adds 50.
      if (p.out_minute) row.overtime_observed_minutes += std::max<std::int64_t>(0, *p.out_minute - p.expected.end);
      if (!p.in_minute || !p.out_minute) continue;
      // Adds the part of an approved span the person was present for; negative means no overlap
      // and adds 0. For the span 1080–1200 and a pair 535–1130 it is 1130 − 1080 = 50.
      for (const Span& s : spans)
        row.overtime_approved_observed_overlap_minutes +=
            std::max<std::int64_t>(0, std::min(s.end, *p.out_minute) - std::max(s.start, *p.in_minute));
    }
  }

  // Taken from the pairs, not from the punches shown, so a punch that no segment used does not
  // move the first or last time. Either text is empty when no pair has that side.
  std::optional<std::int64_t> first, last;
  for (const SegmentPair& p : row.pairs) {
    if (p.in_minute && (!first || *p.in_minute < *first)) first = p.in_minute;
    if (p.out_minute && (!last || *p.out_minute > *last)) last = p.out_minute;
  }
  row.first = first ? minutes_to_hhmm(*first) : "";
  row.last = last ? minutes_to_hhmm(*last) : "";
  row.date = ymd;
  row.day_type = arrangement.day_type;
  row.user_no = user_no;
  row.person_id = person_id;
  // Summarises the evaluated shifts, not all planned ones, so an undecided auto day does not name
  // a shift as worked.
  row.shift = summarize_shifts(evaluated);
  return std::optional<DayRow>(std::move(row));
}

// Takes the caller's closed months but reads the live rows for this date alone.
Result<std::optional<json>> evaluate_person_day(core::Db& db, std::uint32_t user_no, const web::CivilDate& date,
                                                ClosedMonthRows& closed) {
  PersonDayReads reads(date, date);
  return evaluate_person_day(db, user_no, date, closed, reads);
}

// Gives either the frozen JSON or a live row, and lets the caller tell them apart. The frozen row
// is asked for first, so a closed day is not worked out again from data that may have changed
// since. Empty means the user has no person or the live evaluation gave no row.
Result<std::optional<BoardPersonDay>> evaluate_board_person_day(core::Db& db, std::uint32_t user_no,
                                                                const web::CivilDate& date, ClosedMonthRows& closed,
                                                                PersonDayReads& reads) {
  if (!reads.covers(date)) {
    PersonDayReads own(date, date);
    return evaluate_board_person_day(db, user_no, date, closed, own);
  }
  const auto person = TRY(person_id_of(db, reads.state(), user_no));
  if (!person) return std::optional<BoardPersonDay>();
  if (auto frozen = TRY(closed.frozen_row(db, format_ymd(date), *person)))
    return std::optional<BoardPersonDay>(std::in_place, std::in_place_type<json>, std::move(*frozen));
  auto row = TRY(evaluate_live_person_day(db, user_no, *person, date, reads));
  if (!row) return std::optional<BoardPersonDay>();
  return std::optional<BoardPersonDay>(std::in_place, std::in_place_type<DayRow>, std::move(*row));
}

// Brings both forms of the result to JSON: a frozen value is moved out as it is, a live row is
// converted.
Result<std::optional<json>> evaluate_person_day(core::Db& db, std::uint32_t user_no, const web::CivilDate& date,
                                                ClosedMonthRows& closed, PersonDayReads& reads) {
  auto day = TRY(evaluate_board_person_day(db, user_no, date, closed, reads));
  if (!day) return std::optional<json>();
  if (json* frozen = std::get_if<json>(&*day)) return std::optional<json>(std::move(*frozen));
  return std::optional<json>(day_row_to_value(std::get<DayRow>(*day)));
}

// Keeps nothing between calls; for many dates or people, passing shared closed months and reads
// avoids repeated queries.
Result<std::optional<json>> evaluate_person_day(core::Db& db, std::uint32_t user_no, const web::CivilDate& date) {
  ClosedMonthRows closed;
  return evaluate_person_day(db, user_no, date, closed);
}

// Retired devices are left out, and a health row without a configured device is dropped by the
// join, so neither can mark a day as incomplete.
Result<std::vector<std::string>> controllers_in_error(core::Db& db) {
  auto stmt = TRY(db.prepare(
      "SELECT h.source_device FROM event_transport_health h JOIN configured_devices d ON "
      "d.device_key=h.source_device WHERE d.retired_at IS NULL AND h.state='transport_error'"));
  std::vector<std::string> out;
  while (TRY(stmt.step())) out.push_back(stmt.text(0));
  return out;
}

}  // namespace vorn::attendance
