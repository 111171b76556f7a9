/*
 * Answers which shift a person has on a date, which punches belong to that work day, and how many
 * minutes they make, as observed time, overtime and cover of approved overtime requests. An
 * assignment gives the roster; the day is then settled by the personal calendar, the company
 * calendar, the holiday list or the roster's weekday, in that order. The main questions come in
 * two forms, one reading the database directly and one going through a RosterReads, which loads a
 * person's rows for a date range once. Both share the helpers that compute, but the row selection
 * is written once in SQL and once as loops, so a rule changed in one must be changed in the other.
 * Kept rows stay as first read until forget drops that person's part.
 */
#include "attendance/roster_model.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>

#include "attendance/dates.h"
#include "attendance/range_rows.h"
#include "attendance/segments.h"
#include "controller/identity.h"
#include "core/hhmm.h"
#include "core/json_text.h"

namespace vorn::attendance {

namespace {

// The remainder of a negative number is negative in C++, hence the second step: -60 gives 1380,
// which is 23:00 of the day before.
std::int64_t mod1440(std::int64_t v) { return ((v % 1440) + 1440) % 1440; }

std::string label_or(std::string name, std::string_view fallback) {
  return name.empty() ? std::string(fallback) : name;
}

// The day a personal calendar row gives.
RosterDay personal_day(const std::string& kind, std::optional<std::int64_t> shift_id, std::string name) {
  RosterDay day;
  day.source = kSourcePersonal;
  // A rest row drops whatever shift it carries. Every other kind takes the shift as stored, which
  // may be none.
  if (kind == "rest") {
    day.label = label_or(std::move(name), "個人排休");
  } else {
    day.shift_id = shift_id;
    day.label = label_or(std::move(name), "個人指定班別");
  }
  return day;
}

// A work day's punch as load_day_punches gathers them, with its direction.
struct PunchEntry {
  RosterPunch punch;
  // "in", "out", or empty when the punch has no known direction.
  std::string direction;
};

PunchEntry correction_entry(std::int64_t id, std::string punch_date, std::string punch_time, std::string_view kind) {
  // Anything but "in" counts as out, in the label and in the direction alike.
  const bool in = kind == "in";
  return {{std::move(punch_date), std::move(punch_time),
           "人工補登 #" + std::to_string(id) + "（" + (in ? "上班卡" : "下班卡") + "）"},
          in ? "in" : "out"};
}

// Device punches then corrections, stable-sorted by date and time; directions kept only when a device punch has one.
DayPunches assemble_day_punches(std::vector<PunchEntry> entries, bool device_direction) {
  // The order has to be stable: callers append device punches before corrections, so at the same
  // date and time the device punch stays first.
  std::stable_sort(entries.begin(), entries.end(), [](const PunchEntry& a, const PunchEntry& b) {
    return a.punch.date != b.punch.date ? a.punch.date < b.punch.date : a.punch.time < b.punch.time;
  });
  DayPunches out;
  // Both lists grow together, so one index names a punch and its direction, even when the
  // directions are blanked.
  for (PunchEntry& e : entries) {
    out.punches.push_back(std::move(e.punch));
    out.directions.push_back(device_direction ? std::move(e.direction) : std::string());
  }
  return out;
}

using MinutesPair = std::pair<std::int64_t, std::int64_t>;

// roster_observed_minutes from the punches and a reader of the person's roster shift of the day (none without a
// roster or a shift).
template <typename ShiftOfDay>
Result<MinutesPair> observed_minutes_with(std::string_view next_text, const std::vector<RosterPunch>& punches,
                                          ShiftOfDay&& shift_of_day) {
  // Returns before the shift is looked up, so a day with a single punch cannot fail over a missing
  // shift.
  if (punches.size() < 2) return MinutesPair{0, 0};
  std::vector<std::int64_t> values;
  for (const RosterPunch& p : punches) {
    auto m = core::parse_hhmm(p.time);
    if (!m) continue;
    // Minutes count from the work date's midnight, so 02:00 on the next day becomes 1560 and sorts
    // after the evening punches.
    values.push_back(*m + (p.date == next_text ? 1440 : 0));
  }
  // Punches of which no time reads measure nothing.
  if (values.empty()) return MinutesPair{0, 0};
  std::sort(values.begin(), values.end());
  const std::int64_t first = values.front(), last = values.back();
  const std::int64_t span = std::max<std::int64_t>(0, last - first);

  // The reader is called only now, when the punches are known to measure something; for the
  // database form this saves the lookups.
  const std::optional<ShiftRow> found = TRY(shift_of_day());
  // Without a shift the whole span counts as observed and nothing as overtime, because there is no
  // end to measure from.
  if (!found) return MinutesPair{span, 0};
  const ShiftRow& s = *found;
  // An end at or before the start lies on the next day: 22:00 to 06:00 is 1320 to 1800. Equal
  // times therefore make a shift of 24 hours.
  const std::int64_t shift_end = s.end_minute + (s.end_minute <= s.start_minute ? 1440 : 0);
  // Overtime starts only after early_grace has also passed. With an end at 1080, an early_grace of
  // 10 and a last punch at 1130, 40 minutes remain; a last punch up to 1090 gives none.
  const std::int64_t overtime = std::max<std::int64_t>(0, last - shift_end - s.early_grace);

  std::int64_t observed = 0;
  if (!s.segments.empty()) {
    // Segments are measured only with exactly two punches for each. For two segments, 480, 720,
    // 780 and 1020 give 240 + 240 = 480; with three punches the observed minutes stay 0, while the
    // overtime is still returned.
    if (values.size() == 2 * s.segments.size())
      for (std::size_t i = 0; i + 1 < values.size(); i += 2) observed += std::max<std::int64_t>(0, values[i + 1] - values[i]);
  } else {
    std::int64_t overlap = 0;
    if (s.break_start_minute && s.break_end_minute) {
      // Places the break after the shift start, past midnight if need be. For a start of 1320 and
      // a break at 120, mod1440(-1200) is 240, so the break begins at 1560.
      const std::int64_t bs = s.start_minute + mod1440(*s.break_start_minute - s.start_minute);
      const std::int64_t be = bs + mod1440(*s.break_end_minute - *s.break_start_minute);
      // Only the part of the break between the first and last punch is taken off. Punches at 1320
      // and 1800 with a break from 1560 to 1590 give 480 - 30 = 450; someone who left at 1500
      // loses nothing.
      overlap = std::max<std::int64_t>(0, std::min(be, last) - std::max(bs, first));
    }
    observed = std::max<std::int64_t>(0, span - overlap);
  }
  return MinutesPair{observed, overtime};
}

// The punch pairs' minutes, for approved_overtime_overlap_minutes; none when the punches cannot be paired.
std::vector<Span> worked_spans(std::string_view work_date, std::string_view next_text,
                               const std::vector<RosterPunch>& punches) {
  // An odd number of punches has no reliable pairing, so it gives no spans at all.
  if (punches.size() < 2 || punches.size() % 2 != 0) return {};
  std::vector<std::int64_t> values;
  for (const RosterPunch& p : punches) {
    auto m = core::parse_hhmm(p.time);
    if (!m) continue;
    if (p.date == work_date) values.push_back(*m);
    else if (!next_text.empty() && p.date == next_text) values.push_back(*m + 1440);
  }
  // An unreadable time or a punch from another date leaves values shorter than punches. Nothing is
  // paired then, since one gap would turn the breaks after it into work.
  if (values.size() != punches.size() || values.size() % 2 != 0) return {};
  std::sort(values.begin(), values.end());
  std::vector<Span> worked_raw;
  // In order of time, the first and second value make one span, the third and fourth the next;
  // directions are not looked at.
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) worked_raw.push_back({values[i], values[i + 1]});
  return merge_spans(worked_raw);
}

// The minutes of the approved overtime ((start, end) texts) that the worked spans cover; unreadable or empty
// requests are passed over.
std::int64_t overtime_overlap(const std::vector<Span>& worked,
                              const std::vector<std::pair<std::string, std::string>>& approved) {
  std::vector<Span> overtime_raw;
  for (const auto& [start, end] : approved) {
    auto a = core::parse_hhmm(start);
    auto b = core::parse_hhmm(end);
    // Equal start and end count as an empty request here, not as 24 hours as they do for a shift.
    if (!a || !b || *a == *b) continue;
    // An end before the start falls on the next day: 22:00 to 01:00 becomes 1320 to 1500.
    overtime_raw.push_back({*a, *b + (*b < *a ? 1440 : 0)});
  }
  std::int64_t total = 0;
  // The requests are merged before they are measured, so minutes covered by two of them count
  // once: 18:00 to 20:00 and 19:00 to 21:00 together make at most 180.
  for (const Span& ot : merge_spans(overtime_raw)) total += overlap_minutes(worked, ot);
  return total;
}

// Empty when the date does not read or has no following day. worked_spans then accepts punches of
// the work date only.
std::string next_day_text(std::string_view work_date) {
  auto day = parse_ymd(work_date);
  if (!day) return {};
  auto next = add_days(*day, 1);
  return next ? format_ymd(*next) : std::string();
}

}  // namespace

// Both ends of an assignment are inclusive, and one without an end stays open. Where several cover
// the date, the latest start wins, then the highest id. A user without a person id has no roster,
// which is not an error.
Result<std::optional<std::int64_t>> find_roster_for_person(core::Db& db, std::uint32_t user_no,
                                                           std::string_view date) {
  auto person = TRY(controller::find_person_id(db, user_no));
  if (!person) return std::optional<std::int64_t>();
  return db.query_int(
      "SELECT roster_id FROM attendance_assignments WHERE person_id=?1 AND starts_on<=?2 AND "
      "(ends_on IS NULL OR ends_on>=?2) ORDER BY starts_on DESC,id DESC LIMIT 1",
      *person, date);
}

// A personal row settles the day before the roster is consulted, so it wins over company holidays
// and make-up days as well.
Result<RosterDay> resolve_person_day(core::Db& db, std::uint32_t user_no, std::int64_t roster_id,
                                     const web::CivilDate& date) {
  const std::string ymd = format_ymd(date);
  {
    auto stmt = TRY(db.prepare(
        "SELECT kind,shift_id,name FROM attendance_person_calendar WHERE user_no=?1 AND date=?2"));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), ymd));
    if (TRY(stmt.step())) return personal_day(stmt.text(0), stmt.opt_int64(1), stmt.text(2));
  }
  return resolve_roster_day(db, roster_id, date);
}

Result<RosterDay> resolve_roster_day(core::Db& db, std::int64_t roster_id, const web::CivilDate& date) {
  const std::string ymd = format_ymd(date);
  std::optional<std::int64_t> workday, holiday_shift;
  // Holds when the roster has no row for the weekday: the shift is then none, on a working day as
  // on a holiday.
  std::string mode = "same";
  {
    auto stmt = TRY(db.prepare(
        "SELECT workday_shift_id,holiday_mode,holiday_shift_id FROM attendance_roster_days "
        "WHERE roster_id=?1 AND weekday=?2"));
    TRY(stmt.bind_all(roster_id, weekday_of(date)));
    if (TRY(stmt.step())) {
      workday = stmt.opt_int64(0);
      mode = stmt.text(1);
      holiday_shift = stmt.opt_int64(2);
    }
  }
  std::optional<std::string> kind;
  std::optional<std::int64_t> exception_shift;
  std::string exception_name;
  {
    // The exception's shift only counts when it is a legacy shift: the company calendar also takes workbench
    // shift versions, which this model cannot read.
    auto stmt = TRY(db.prepare(
        "SELECT c.kind,(SELECT s.id FROM attendance_shifts s WHERE s.id=c.shift_id),c.name "
        "FROM attendance_calendar c WHERE c.date=?1"));
    TRY(stmt.bind(1, ymd));
    if (TRY(stmt.step())) {
      kind = stmt.text(0);
      exception_shift = stmt.opt_int64(1);
      exception_name = stmt.text(2);
    }
  }
  const bool in_holidays = TRY(db.query_int("SELECT 1 FROM holiday_dates WHERE date=?1", ymd)).has_value();
  // What the roster gives on a holiday: nothing for "rest", its own shift for "shift", and the
  // ordinary workday shift for any other mode.
  const std::optional<std::int64_t> holiday_choice =
      mode == "rest" ? std::nullopt : mode == "shift" ? holiday_shift : workday;

  const std::string exception_source(kSourceException);
  // The company calendar goes before the holiday list, so a listed holiday that the calendar calls
  // a workday gets the workday shift. A kind not named here falls through to the list and the
  // weekday.
  if (kind == "holiday") return RosterDay{holiday_choice, label_or(exception_name, "假日"), exception_source};
  if (kind == "workday") return RosterDay{workday, label_or(exception_name, "補班日"), exception_source};
  if (kind == "rest") return RosterDay{std::nullopt, label_or(exception_name, "休息日"), exception_source};
  if (kind == "shift") return RosterDay{exception_shift, label_or(exception_name, "指定班別"), exception_source};
  if (in_holidays) return RosterDay{holiday_choice, "假日", std::string(kSourceHolidays)};
  return RosterDay{workday, "工作日", std::string(kSourceWeekly)};
}

Result<bool> legacy_shift_exists(core::Db& db, std::int64_t id) {
  return TRY(db.query_int("SELECT 1 FROM attendance_shifts WHERE id=?1", id)).has_value();
}

Result<bool> is_active_person(core::Db& db, std::uint32_t user_no) {
  return TRY(db.query_int("SELECT 1 FROM users WHERE user_no=?1 AND employment_status='active'",
                          static_cast<std::int64_t>(user_no)))
      .has_value();
}

Result<std::optional<ShiftRow>> load_shift_record(core::Db& db, std::int64_t id) {
  ShiftRow row;
  {
    auto stmt = TRY(db.prepare(
        "SELECT name,start_minute,end_minute,break_start_minute,break_end_minute,late_grace,early_grace "
        "FROM attendance_shifts WHERE id=?1"));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<ShiftRow>();
    row.id = id;
    row.name = stmt.text(0);
    row.start_minute = stmt.int64(1);
    row.end_minute = stmt.int64(2);
    row.break_start_minute = stmt.opt_int64(3);
    row.break_end_minute = stmt.opt_int64(4);
    row.late_grace = stmt.int64(5);
    row.early_grace = stmt.int64(6);
  }
  // The offsets are minutes from the shift's start, not clock times; shift_row_json adds
  // start_minute to show them. Their order pairs them with the punches in time.
  auto stmt = TRY(db.prepare(
      "SELECT start_offset,end_offset FROM attendance_shift_segments WHERE shift_id=?1 ORDER BY segment_no"));
  TRY(stmt.bind(1, id));
  while (TRY(stmt.step())) row.segments.emplace_back(stmt.int64(0), stmt.int64(1));
  return std::optional<ShiftRow>(std::move(row));
}

// Gives the JSON text null both without an id and for an id that has no shift, so the result can
// be put into a larger JSON text as it is.
Result<std::string> load_shift_row(core::Db& db, std::optional<std::int64_t> id) {
  if (!id) return std::string("null");
  auto found = TRY(load_shift_record(db, *id));
  if (!found) return std::string("null");
  return shift_row_json(*found);
}

// Builds the text by hand with a fixed key order. Only the name needs escaping, as the other
// values are numbers, clock times or literals.
std::string shift_row_json(const ShiftRow& s) {
  auto opt_time = [](const std::optional<std::int64_t>& m) {
    return m ? "\"" + core::format_hhmm(*m) + "\"" : std::string("null");
  };
  std::string out = "{\"id\":" + std::to_string(s.id) + ",\"name\":\"" + core::json_escape(s.name) +
                    "\",\"start\":\"" + core::format_hhmm(s.start_minute) + "\",\"end\":\"" +
                    core::format_hhmm(s.end_minute) + "\",\"break_start\":" + opt_time(s.break_start_minute) +
                    ",\"break_end\":" + opt_time(s.break_end_minute) + ",\"segments\":[";
  for (std::size_t i = 0; i < s.segments.size(); ++i) {
    if (i) out += ',';
    // Turns offsets into clock times that wrap at midnight: with a start of 1320, a segment from
    // 240 to 480 reads 02:00-06:00.
    out += "\"" + core::format_hhmm(mod1440(s.start_minute + s.segments[i].first)) + "-" +
           core::format_hhmm(mod1440(s.start_minute + s.segments[i].second)) + "\"";
  }
  // Uses the same rule as observed_minutes_with: an end at or before the start means the shift
  // runs into the next day.
  out += "],\"late_grace\":" + std::to_string(s.late_grace) + ",\"early_grace\":" + std::to_string(s.early_grace) +
         ",\"cross_midnight\":" + (s.end_minute <= s.start_minute ? "true" : "false") + "}";
  return out;
}

// The work day runs from just after the cutoff to the cutoff on the next date, inclusive. With a
// cutoff of 05:00, a punch at 05:00 still belongs to the day before and one at 05:01 to this day,
// so neighbouring days neither share a punch nor leave one out.
Result<DayPunches> load_day_punches(core::Db& db, std::uint32_t user_no, std::string_view work_date,
                                    std::string_view next_date, std::string_view cutoff) {
  std::vector<PunchEntry> entries;
  bool device_direction = false;
  {
    // Several access events can be linked to one punch; the direction comes from the one with the
    // lowest id among those that say in or out.
    auto stmt = TRY(db.prepare(
        "SELECT p.date,p.time,p.source,(SELECT e.device_direction_snapshot FROM event_punch_links l "
        "JOIN access_events e ON e.id=l.event_id WHERE l.user_no=p.user_no AND l.date=p.date AND l.time=p.time "
        "AND e.device_direction_snapshot IN ('in','out') ORDER BY e.id LIMIT 1) "
        "FROM punches p WHERE p.user_no=?1 AND ((p.date=?2 AND p.time>?4) OR (p.date=?3 AND p.time<=?4)) "
        "ORDER BY p.date,p.time"));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), work_date, next_date, cutoff));
    while (TRY(stmt.step())) {
      PunchEntry e{{stmt.text(0), stmt.text(1), stmt.text(2)}, stmt.text(3)};
      device_direction = device_direction || !e.direction.empty();
      entries.push_back(std::move(e));
    }
  }
  {
    // A correction must name this work day and also lie in its window, so an approved one outside
    // the window is not counted.
    auto stmt = TRY(db.prepare(
        "SELECT id,punch_date,punch_time,punch_kind FROM attendance_corrections WHERE user_no=?1 AND work_date=?2 "
        "AND status='approved' AND ((punch_date=?2 AND punch_time>?4) OR (punch_date=?3 AND punch_time<=?4)) "
        "ORDER BY id"));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), work_date, next_date, cutoff));
    while (TRY(stmt.step())) entries.push_back(correction_entry(stmt.int64(0), stmt.text(1), stmt.text(2), stmt.text(3)));
  }
  return assemble_day_punches(std::move(entries), device_direction);
}

Result<std::pair<std::int64_t, std::int64_t>> roster_observed_minutes(core::Db& db, std::uint32_t user_no,
                                                                      std::string_view work_date,
                                                                      const std::vector<RosterPunch>& punches) {
  if (punches.size() < 2) return MinutesPair{0, 0};
  const web::CivilDate day = TRY(parse_ymd(work_date));
  auto next = add_days(day, 1);
  if (!next) return fail(std::string(kDateRangeText));
  // The lookup is passed as a function, so the roster, the day and the shift are read only when
  // the punches can be measured.
  return observed_minutes_with(format_ymd(*next), punches, [&]() -> Result<std::optional<ShiftRow>> {
    auto roster = TRY(find_roster_for_person(db, user_no, work_date));
    if (!roster) return std::optional<ShiftRow>();
    const RosterDay resolved = TRY(resolve_person_day(db, user_no, *roster, day));
    if (!resolved.shift_id) return std::optional<ShiftRow>();
    auto found = TRY(load_shift_record(db, *resolved.shift_id));
    // A day that names a shift without a record is an error. Treating it as a day without a shift
    // would return the whole span as observed time.
    if (!found) return fail("找不到班別 #" + std::to_string(*resolved.shift_id));
    return found;
  });
}

Result<std::int64_t> approved_overtime_overlap_minutes(core::Db& db, std::uint32_t user_no,
                                                       std::string_view work_date,
                                                       const std::vector<RosterPunch>& punches) {
  // An unreadable work date gives 0 here, whereas roster_observed_minutes fails on it.
  if (!parse_ymd(work_date)) return std::int64_t{0};
  const std::vector<Span> worked = worked_spans(work_date, next_day_text(work_date), punches);
  // Punches that cannot be paired cover nothing, so the requests are not read.
  if (worked.empty()) return std::int64_t{0};
  std::vector<std::pair<std::string, std::string>> approved;
  auto stmt = TRY(db.prepare(
      "SELECT start_time,end_time FROM attendance_overtime_requests WHERE user_no=?1 AND work_date=?2 "
      "AND status='approved' ORDER BY id"));
  TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), work_date));
  while (TRY(stmt.step())) approved.emplace_back(stmt.text(0), stmt.text(1));
  return overtime_overlap(worked, approved);
}

// What one RosterReads has loaded so far. A person's calendar, punches, corrections and overtime
// cover only the range, while assignments holds all of that person's. The maps after people are
// filled per question and are shared between people.
struct RosterReads::State {
  std::string first_text, last_text;        // the work dates
  std::string calendar_from, calendar_to;   // the personal days kept: first−31 … last+1
  std::string punches_to;                   // last+1
  struct Assignment {
    std::int64_t id;
    std::int64_t roster_id;
    std::string starts_on;
    std::optional<std::string> ends_on;
  };
  struct PersonalDay {
    std::string kind;
    std::optional<std::int64_t> shift_id;
    std::string name;
  };
  struct Punch {
    std::string date, time, source, direction;
  };
  struct Correction {
    std::int64_t id;
    std::string work_date, punch_date, punch_time, punch_kind, status;
  };
  struct Overtime {
    std::string work_date, status, start, end;
  };
  // Each member is read on first use.
  struct Person {
    std::optional<std::optional<std::vector<Assignment>>> assignments;  // none inside: no identity
    std::optional<std::map<std::string, PersonalDay, std::less<>>> calendar;
    std::optional<std::vector<Punch>> punches;
    std::optional<std::vector<Correction>> corrections;  // in id order
    std::optional<std::vector<Overtime>> overtime;        // in id order
  };
  // References to a Person survive later insertions, because an unordered_map does not move its
  // elements. The pointers handed out by the helpers below thus stay valid until forget erases
  // that person.
  std::unordered_map<std::uint32_t, Person> people;
  // Holds only what the roster and the company give for a date; personal days are left out, since
  // everyone on the roster shares these entries.
  std::map<std::pair<std::int64_t, std::string>, RosterDay> roster_days;
  std::map<std::int64_t, std::optional<ShiftRow>> shifts;
  // No entry means the date has not been asked for; an entry holding none means it was asked for
  // and the calendar has no row.
  std::map<std::string, std::optional<std::string>, std::less<>> company_kinds;
  std::map<std::string, bool, std::less<>> holidays;

  // Plain text comparison is enough, because the dates are written year first with fixed widths.
  bool work_day_kept(std::string_view d) const { return d >= first_text && d <= last_text; }
  bool calendar_kept(std::string_view d) const { return d >= calendar_from && d <= calendar_to; }
};

RosterReads::RosterReads(const web::CivilDate& first, const web::CivilDate& last)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  // Dates outside 2000–2100 fall back to the date itself: the range then keeps less and the rest reads directly.
  auto shifted = [](const web::CivilDate& d, int n) {
    auto r = add_days(d, n);
    return r ? format_ymd(*r) : format_ymd(d);
  };
  s.first_text = format_ymd(first);
  s.last_text = format_ymd(last);
  s.calendar_from = shifted(first, -31);
  s.calendar_to = shifted(last, 1);
  // Punches are needed one day past the range, because the last work day's window reaches into the
  // following morning.
  s.punches_to = s.calendar_to;
}

// Defined here because the unique_ptr needs the complete State to delete it.
RosterReads::~RosterReads() = default;

// Makes the next question about this person read again, which is needed once any of their rows has
// changed. Roster days, shifts and company dates stay as kept, and pointers obtained earlier for
// the person no longer hold.
void RosterReads::forget(std::uint32_t user_no) { state_->people.erase(user_no); }

namespace {

using Reads = RosterReads::State;

Result<const std::optional<std::vector<Reads::Assignment>>*> assignments_of(core::Db& db, Reads& r,
                                                                            std::uint32_t user_no) {
  Reads::Person& p = r.people[user_no];
  if (!p.assignments) {
    auto person = TRY(controller::find_person_id(db, user_no));
    if (!person) {
      // Sets the outer optional and leaves the inner one none, so that a user without an identity
      // is remembered and not looked up each time.
      p.assignments.emplace();
    } else {
      std::vector<Reads::Assignment> rows;
      // Reads every assignment of the person whatever the range, and in no order, because
      // find_roster_for_person compares them itself.
      auto stmt = TRY(db.prepare("SELECT id,roster_id,starts_on,ends_on FROM attendance_assignments WHERE person_id=?1"));
      TRY(stmt.bind(1, *person));
      while (TRY(stmt.step())) rows.push_back({stmt.int64(0), stmt.int64(1), stmt.text(2), stmt.opt_text(3)});
      // Stored only after all rows have been read; a failure on the way leaves the member unset,
      // and the next call tries again.
      p.assignments.emplace(std::move(rows));
    }
  }
  return &*p.assignments;
}

Result<const std::map<std::string, Reads::PersonalDay, std::less<>>*> calendar_of(core::Db& db, Reads& r,
                                                                                  std::uint32_t user_no) {
  Reads::Person& p = r.people[user_no];
  if (!p.calendar) {
    std::map<std::string, Reads::PersonalDay, std::less<>> rows;
    // Both bounds are inclusive, matching calendar_kept; a date it accepts but the map lacks
    // really has no personal row.
    auto stmt = TRY(db.prepare("SELECT date,kind,shift_id,name FROM attendance_person_calendar WHERE user_no=?1 AND "
                               "date BETWEEN ?2 AND ?3"));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), r.calendar_from, r.calendar_to));
    while (TRY(stmt.step())) rows.emplace(stmt.text(0), Reads::PersonalDay{stmt.text(1), stmt.opt_int64(2), stmt.text(3)});
    p.calendar.emplace(std::move(rows));
  }
  return &*p.calendar;
}

Result<const std::vector<Reads::Punch>*> punches_of(core::Db& db, Reads& r, std::uint32_t user_no) {
  // Punches without a time are excluded by name. The direct form drops them through its
  // comparisons with the cutoff, which null never satisfies.
  return rows_once(db, r.people[user_no].punches,
                   "SELECT p.date,p.time,p.source,(SELECT e.device_direction_snapshot FROM event_punch_links l "
                   "JOIN access_events e ON e.id=l.event_id WHERE l.user_no=p.user_no AND l.date=p.date AND "
                   "l.time=p.time AND e.device_direction_snapshot IN ('in','out') ORDER BY e.id LIMIT 1) "
                   "FROM punches p WHERE p.user_no=?1 AND p.date BETWEEN ?2 AND ?3 AND p.time IS NOT NULL "
                   "ORDER BY p.date,p.time",
                   user_no, r.first_text, r.punches_to, [](core::Stmt& st) {
                     return Reads::Punch{st.text(0), st.text(1), st.text(2), st.text(3)};
                   });
}

Result<const std::vector<Reads::Correction>*> corrections_of(core::Db& db, Reads& r, std::uint32_t user_no) {
  // Selected by work date, so a correction punched on the morning after the last day is still
  // included. Every status is read, because load_day_punches needs the approved ones and
  // day_requests the pending ones.
  return rows_once(db, r.people[user_no].corrections,
                   "SELECT id,work_date,punch_date,punch_time,punch_kind,status FROM attendance_corrections WHERE "
                   "user_no=?1 AND work_date BETWEEN ?2 AND ?3 ORDER BY id",
                   user_no, r.first_text, r.last_text, [](core::Stmt& st) {
                     return Reads::Correction{st.int64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)};
                   });
}

Result<const std::vector<Reads::Overtime>*> overtime_of(core::Db& db, Reads& r, std::uint32_t user_no) {
  // The status is kept and filtered later, since day_requests counts pending and approved requests
  // separately.
  return rows_once(db, r.people[user_no].overtime,
                   "SELECT work_date,status,start_time,end_time FROM attendance_overtime_requests WHERE user_no=?1 "
                   "AND work_date BETWEEN ?2 AND ?3 ORDER BY id",
                   user_no, r.first_text, r.last_text, [](core::Stmt& st) {
                     return Reads::Overtime{st.text(0), st.text(1), st.text(2), st.text(3)};
                   });
}

Result<std::optional<Reads::PersonalDay>> personal_day_of(core::Db& db, Reads& r, std::uint32_t user_no,
                                                          const std::string& ymd) {
  using Out = std::optional<Reads::PersonalDay>;
  // Dates outside the kept range are read directly each time and not stored, so the answer is
  // right for any date and only the speed differs.
  if (!r.calendar_kept(ymd)) {
    auto stmt = TRY(db.prepare("SELECT kind,shift_id,name FROM attendance_person_calendar WHERE user_no=?1 AND date=?2"));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), ymd));
    if (!TRY(stmt.step())) return Out();
    return Out(Reads::PersonalDay{stmt.text(0), stmt.opt_int64(1), stmt.text(2)});
  }
  const auto& calendar = *TRY(calendar_of(db, r, user_no));
  const auto it = calendar.find(ymd);
  return it == calendar.end() ? Out() : Out(it->second);
}

}  // namespace

Result<std::optional<std::int64_t>> find_roster_for_person(core::Db& db, RosterReads& reads, std::uint32_t user_no,
                                                           const web::CivilDate& date) {
  const auto& assignments = *TRY(assignments_of(db, reads.state(), user_no));
  if (!assignments) return std::optional<std::int64_t>();
  // Of the covering assignments the latest starts_on, then the later one saved.
  const std::string ymd = format_ymd(date);
  const Reads::Assignment* best = nullptr;
  for (const Reads::Assignment& a : *assignments) {
    // The same inclusive test as in the direct form's SQL.
    if (!(a.starts_on <= ymd && (!a.ends_on || *a.ends_on >= ymd))) continue;
    // Stands in for the ORDER BY of the direct form. If one assignment starts on 01-01 with id 9
    // and another on 03-01 with id 4, 15 March gets the second: the start decides, and the id only
    // breaks a tie.
    if (!best || a.starts_on > best->starts_on || (a.starts_on == best->starts_on && a.id > best->id)) best = &a;
  }
  return best ? std::optional<std::int64_t>(best->roster_id) : std::optional<std::int64_t>();
}

Result<RosterDay> resolve_person_day(core::Db& db, RosterReads& reads, std::uint32_t user_no, std::int64_t roster_id,
                                     const web::CivilDate& date) {
  Reads& r = reads.state();
  std::string ymd = format_ymd(date);
  // Must come before the roster_days lookup, which knows nothing of the person.
  if (auto personal = TRY(personal_day_of(db, r, user_no, ymd))) return personal_day(personal->kind, personal->shift_id, personal->name);
  // The date text moves into the key, so ymd is not to be used below this line.
  auto key = std::pair{roster_id, std::move(ymd)};
  if (auto it = r.roster_days.find(key); it != r.roster_days.end()) return it->second;
  RosterDay day = TRY(resolve_roster_day(db, roster_id, date));
  r.roster_days.emplace(std::move(key), day);
  return day;
}

Result<std::optional<ShiftRow>> load_shift_record(core::Db& db, RosterReads& reads, std::int64_t id) {
  Reads& r = reads.state();
  if (auto it = r.shifts.find(id); it != r.shifts.end()) return it->second;
  auto shift = TRY(load_shift_record(db, id));
  // A missing shift is kept as none too, so an unknown id is queried only once.
  r.shifts.emplace(id, shift);
  return shift;
}

Result<DayPunches> load_day_punches(core::Db& db, RosterReads& reads, std::uint32_t user_no,
                                    const web::CivilDate& work_date, std::string_view cutoff) {
  Reads& r = reads.state();
  const std::string ymd = format_ymd(work_date);
  const std::string next = next_day_text(ymd);
  // The kept punches cover only the range's work days, so other days take the direct form, and so
  // does a date without a following day.
  if (!r.work_day_kept(ymd) || next.empty()) return load_day_punches(db, user_no, ymd, next, cutoff);
  // The rows of the work day's window, in the order the day's own reads give them.
  std::vector<PunchEntry> entries;
  bool device_direction = false;
  for (const Reads::Punch& p : *TRY(punches_of(db, r, user_no))) {
    // The same window as in the direct query: after the cutoff on the day itself, up to and
    // including it on the next.
    if (!((p.date == ymd && p.time > cutoff) || (p.date == next && p.time <= cutoff))) continue;
    device_direction = device_direction || !p.direction.empty();
    entries.push_back({{p.date, p.time, p.source}, p.direction});
  }
  // Corrections are added after the device punches, as in the direct form, because the stable sort
  // lets this order decide between equal times.
  for (const Reads::Correction& c : *TRY(corrections_of(db, r, user_no))) {
    if (c.work_date != ymd || c.status != "approved") continue;
    if (!((c.punch_date == ymd && c.punch_time > cutoff) || (c.punch_date == next && c.punch_time <= cutoff))) continue;
    entries.push_back(correction_entry(c.id, c.punch_date, c.punch_time, c.punch_kind));
  }
  return assemble_day_punches(std::move(entries), device_direction);
}

Result<std::pair<std::int64_t, std::int64_t>> roster_observed_minutes(core::Db& db, RosterReads& reads,
                                                                      std::uint32_t user_no,
                                                                      const web::CivilDate& work_date,
                                                                      const std::vector<RosterPunch>& punches) {
  if (punches.size() < 2) return MinutesPair{0, 0};
  auto next = add_days(work_date, 1);
  if (!next) return fail(std::string(kDateRangeText));
  // The minutes are computed by the same function as in the direct form; only the roster, the day
  // and the shift come from the kept reads.
  return observed_minutes_with(format_ymd(*next), punches, [&]() -> Result<std::optional<ShiftRow>> {
    auto roster = TRY(find_roster_for_person(db, reads, user_no, work_date));
    if (!roster) return std::optional<ShiftRow>();
    const RosterDay resolved = TRY(resolve_person_day(db, reads, user_no, *roster, work_date));
    if (!resolved.shift_id) return std::optional<ShiftRow>();
    auto found = TRY(load_shift_record(db, reads, *resolved.shift_id));
    if (!found) return fail("找不到班別 #" + std::to_string(*resolved.shift_id));
    return found;
  });
}

// Counts the day's pending corrections and its pending and approved overtime requests, and
// collects the hours of the approved ones. Requests in another status leave no trace in the
// result.
Result<DayRequests> day_requests(core::Db& db, RosterReads& reads, std::uint32_t user_no,
                                 const web::CivilDate& work_date) {
  Reads& r = reads.state();
  const std::string ymd = format_ymd(work_date);
  const auto user = static_cast<std::int64_t>(user_no);
  DayRequests out;
  // Days outside the range are counted straight from the database, by the same rules as the loops
  // below.
  if (!r.work_day_kept(ymd)) {
    out.pending_corrections = TRY(db.query_int("SELECT COUNT(*) FROM attendance_corrections WHERE user_no=?1 AND "
                                               "work_date=?2 AND status='pending'",
                                               user, ymd))
                                  .value_or(0);
    auto stmt = TRY(db.prepare("SELECT status,start_time,end_time FROM attendance_overtime_requests WHERE "
                               "user_no=?1 AND work_date=?2 ORDER BY id"));
    TRY(stmt.bind_all(user, ymd));
    while (TRY(stmt.step())) {
      const std::string status = stmt.text(0);
      if (status == "pending") ++out.overtime_pending;
      // Only approved requests hand over their hours; a pending one is counted and goes no
      // further.
      if (status != "approved") continue;
      ++out.overtime_approved;
      out.approved_overtime.emplace_back(stmt.text(1), stmt.text(2));
    }
    return out;
  }
  for (const Reads::Correction& c : *TRY(corrections_of(db, r, user_no)))
    if (c.work_date == ymd && c.status == "pending") ++out.pending_corrections;
  for (const Reads::Overtime& o : *TRY(overtime_of(db, r, user_no))) {
    if (o.work_date != ymd) continue;
    if (o.status == "pending") ++out.overtime_pending;
    if (o.status != "approved") continue;
    ++out.overtime_approved;
    out.approved_overtime.emplace_back(o.start, o.end);
  }
  return out;
}

// Needs no database, as the hours come with requests. They carry no date, so the caller must pass
// the work date they were loaded for.
std::int64_t approved_overtime_overlap_minutes(const DayRequests& requests, const web::CivilDate& work_date,
                                               const std::vector<RosterPunch>& punches) {
  const std::string ymd = format_ymd(work_date);
  const std::vector<Span> worked = worked_spans(ymd, next_day_text(ymd), punches);
  if (worked.empty()) return 0;
  return overtime_overlap(worked, requests.approved_overtime);
}

Result<std::optional<std::string>> personal_day_kind(core::Db& db, RosterReads& reads, std::uint32_t user_no,
                                                     const web::CivilDate& date) {
  // Gives only the row's kind, or none when the person has no entry for the date; the roster is
  // not consulted.
  auto day = TRY(personal_day_of(db, reads.state(), user_no, format_ymd(date)));
  return day ? std::optional<std::string>(day->kind) : std::optional<std::string>();
}

Result<std::optional<std::string>> company_day_kind(core::Db& db, RosterReads& reads, std::string_view date) {
  Reads& r = reads.state();
  if (auto it = r.company_kinds.find(date); it != r.company_kinds.end()) return it->second;
  auto kind = TRY(db.query_text("SELECT kind FROM attendance_calendar WHERE date=?1", date));
  // Dates without a calendar row are kept as well, so an ordinary day is not queried again for the
  // next person.
  r.company_kinds.emplace(std::string(date), kind);
  return kind;
}

Result<bool> in_holiday_list(core::Db& db, RosterReads& reads, std::string_view date) {
  Reads& r = reads.state();
  if (auto it = r.holidays.find(date); it != r.holidays.end()) return it->second;
  // EXISTS returns 1 or 0 in a single row, so a date that is not listed comes back as 0 and not as
  // an empty result.
  const bool listed = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM holiday_dates WHERE date=?1)", date)).value_or(0) != 0;
  r.holidays.emplace(std::string(date), listed);
  return listed;
}

}  // namespace vorn::attendance
