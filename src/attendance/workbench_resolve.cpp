/*
 * Works out which shifts a person has on each day of a date range. A published day wins; a day
 * without one, or whose newest published row carries the inherit marker, falls to the plan
 * assignment in force, whose plan is then adjusted by the company calendar. Rows are read for the
 * whole range first and resolved afterwards, so a caller holding rows already can enter at the
 * second step. A day that neither layer covers stays empty rather than failing. Parsed plans are
 * shared between calls through a locked process-wide cache. Helpers turn weekly-roster shifts into
 * the same form and express work, leave and clock times in minutes.
 */
#include "attendance/workbench_resolve.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "attendance/dates.h"
#include "attendance/record_reader.h"
#include "attendance/roster_model.h"
#include "attendance/segments.h"
#include "controller/identity.h"
#include "core/text.h"

namespace vorn::attendance {

namespace {

constexpr std::size_t kPlanCacheEntries = 32;
// In bytes of payload text; a longer plan is still resolved, but is parsed and validated again on
// every call.
constexpr std::size_t kPlanCacheMaxPayload = 131072;

// One cache for the process, not one per thread: a thread_local object with a destructor on a thread that ends
// (kept threads end after a minute idle) corrupted the Windows build's heap when the thread was torn down.
// Entries are found by the payload's hash under the lock and compared outside it, so the lock is held for a
// lookup only, however long the payload. Shared pointers, so emptying the cache never takes a plan from a
// caller still reading it.
struct CachedPlan {
  // The full text is kept because the map is keyed by hash alone: a hit counts only when this
  // equals the payload asked for.
  std::string payload;
  Plan plan;
};
struct PlanCache {
  std::mutex mutex;
  std::unordered_map<std::size_t, std::shared_ptr<const CachedPlan>> by_hash;
};

// Never destroyed: threads that outlive main may still resolve days.
PlanCache& plan_cache() {
  static auto* cache = new PlanCache;
  return *cache;
}

// Parsing and validation run outside the lock, so two threads may both build the same plan; the
// later insert replaces the earlier, and each caller keeps the one it made. A payload that fails
// either step is not stored and fails anew each time.
Result<std::shared_ptr<const Plan>> cached_plan(const std::string& payload) {
  PlanCache& cache = plan_cache();
  const std::size_t hash = std::hash<std::string>{}(payload);
  std::shared_ptr<const CachedPlan> hit;
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.by_hash.find(hash); it != cache.by_hash.end()) hit = it->second;
  }
  // The returned pointer addresses the plan inside the entry but shares ownership of the whole
  // entry, so the plan outlives its removal from the map.
  if (hit && hit->payload == payload) return std::shared_ptr<const Plan>(hit, &hit->plan);
  Plan plan = TRY(parse_plan_json(payload));
  TRY(validate_plan(plan));
  if (payload.size() > kPlanCacheMaxPayload) return std::make_shared<const Plan>(std::move(plan));
  auto made = std::make_shared<const CachedPlan>(CachedPlan{payload, std::move(plan)});
  {
    std::lock_guard lock(cache.mutex);
    // A full cache is emptied at once instead of evicting single entries. Replacing the entry of a
    // hash already present does not grow the map, so it skips the clearing.
    if (cache.by_hash.size() >= kPlanCacheEntries && !cache.by_hash.contains(hash)) cache.by_hash.clear();
    cache.by_hash.insert_or_assign(hash, made);  // of two payloads with one hash, the later is kept
  }
  return std::shared_ptr<const Plan>(made, &made->plan);
}

std::string_view mode_label(std::string_view mode) {
  if (mode == "rotation") return "週期輪班";
  if (mode == "smart") return "萬能班表";
  return "一般班表";
}

// Monday 0 to Sunday 6.
int monday_weekday(const web::CivilDate& d) {
  // The library counts Sunday as 0, so adding 6 modulo 7 turns Sunday into 6 and Monday (1) into
  // 0, matching the order of a weekly plan's days.
  const std::chrono::sys_days day{std::chrono::year(d.year) / d.month / d.day};
  return static_cast<int>((std::chrono::weekday(day).c_encoding() + 6) % 7);
}

// The second addition is needed because % keeps the sign of a negative value: -60 gives -60, then
// 1380.
std::int64_t mod1440(std::int64_t v) { return ((v % 1440) + 1440) % 1440; }

// The shift a company 'shift' day names: a shift version by id, else the weekly-roster shift of that id.
Result<Shift> calendar_shift(core::Db& db, const CalendarDay& c) {
  // An id found among the shift versions wins over a weekly-roster shift with the same id.
  if (!c.shift_id) return fail(std::string(kCalendarDayWithoutShiftText));
  auto payload = TRY(db.query_text("SELECT payload FROM attendance_wb_versions WHERE id=?1 AND kind='shift'", *c.shift_id));
  if (payload) return parse_shift_json(*payload);
  return legacy_shift_to_shift(db, *c.shift_id);
}

// Picks the plan's day for the date, then lets the calendar entry replace or annotate it. Expects
// a plan that passed validate_plan: a rotation with no days would divide by zero, and a short
// weekly plan would make at() throw.
Result<Arrangement> plan_day(core::Db& db, const Plan& plan, const web::CivilDate& date,
                             const std::optional<CalendarDay>& calendar) {
  std::size_t index = 0;
  if (plan.mode == "rotation") {
    const auto start = TRY(parse_wb_date(plan.cycle_start));
    const auto n = static_cast<std::int64_t>(plan.days.size());
    // Dates before cycle_start wrap backwards too: with a 5-day cycle, a distance of -1 gives
    // index 4, the last day of the cycle.
    index = static_cast<std::size_t>(((days_between(start, date) % n) + n) % n);
  } else {
    index = static_cast<std::size_t>(monday_weekday(date));
  }
  // A copy, since the plan is shared through the cache and the note may be changed below.
  Arrangement day = plan.days.at(index);
  if (!calendar) return day;
  const CalendarDay& c = *calendar;
  // A company rest day overrides every plan mode, and holiday_policy has no say in it.
  if (c.kind == "rest") return Arrangement{"rest_day", {}, c.name};
  if (c.kind == "holiday") {
    if (plan.holiday_policy == "rest") return Arrangement{"holiday", {}, c.name};
    day.note = "國定假日照原排班：" + c.name;
    return day;
  }
  if (c.kind == "workday") {
    // A make-up workday changes only the off days of a fixed plan. Rotation and smart plans keep
    // their own day, as does a fixed day that is already working, a holiday or unassigned.
    if (plan.mode != "fixed" || (day.day_type != "rest" && day.day_type != "rest_day" && day.day_type != "regular_off"))
      return day;
    // The off day borrows the first working day of the week that has shifts, searching from
    // Monday: a Saturday off in a Monday-to-Friday plan gets Monday's shifts. If the plan has no
    // such day, the off day stands.
    for (const Arrangement& d : plan.days) {
      if ((d.day_type == "work" || d.day_type == "auto") && !d.shifts.empty()) {
        const bool blank = core::trim_unicode_space(c.name).empty();
        return Arrangement{d.day_type, d.shifts, blank ? std::string("補行上班日") : "補班：" + c.name};
      }
    }
    return day;
  }
  if (c.kind == "shift") return Arrangement{"work", {TRY(calendar_shift(db, c))}, c.name};
  // A calendar kind not handled above leaves the plan's day unchanged.
  return day;
}

struct DayText {
  web::CivilDate date;
  std::string text;
};

Result<std::vector<DayText>> day_texts(const web::CivilDate& from, int days) {
  std::vector<DayText> out;
  // Converting a negative count to size_t would ask for an enormous reservation; with the clamp,
  // zero or fewer days yields an empty list.
  out.reserve(static_cast<std::size_t>(std::max(days, 0)));
  for (int i = 0; i < days; ++i) {
    const web::CivilDate d = TRY(add_days(from, i));
    out.push_back({d, format_ymd(d)});
  }
  return out;
}

// The plan layer for the days at `wanted` (indexes into `days`) from the rows, filling `out`.
Result<void> resolve_plan_days(core::Db& db, const ArrangementRows& rows, const std::vector<DayText>& days,
                               const std::vector<std::size_t>& wanted,
                               std::vector<std::optional<ResolvedDay>>& out) {
  // Entries of `out` without an assignment in force are left untouched, so they stay empty. The
  // first plan that cannot be read or resolved fails the whole call.
  if (wanted.empty() || rows.assignments.empty()) return {};
  for (std::size_t i : wanted) {
    const DayText& day = days[i];
    const PlanAssignmentRow* in_force = assignment_in_force(rows.assignments, day.text);
    if (!in_force) continue;
    const auto plan = TRY(cached_plan(in_force->payload));
    const auto c = rows.calendar.find(day.text);
    ResolvedDay resolved;
    resolved.arrangement = TRY(
        plan_day(db, *plan, day.date, c == rows.calendar.end() ? std::nullopt : std::optional<CalendarDay>(c->second)));
    // Plan days carry the negated plan version id and published days their positive row id, so the
    // sign tells which layer a day came from.
    resolved.source = -in_force->version_id;
    resolved.label = std::string(mode_label(plan->mode)) + " · " + plan->name;
    out[i] = std::move(resolved);
  }
  return {};
}

Result<std::vector<PublishedDayRow>> read_published_rows(core::Db& db, std::int64_t person_id, std::string_view first,
                                                         std::string_view last) {
  // The newest row of each day (SQLite takes payload from the row that holds the MAX).
  auto stmt = TRY(db.prepare(
      "SELECT work_date,MAX(id),payload FROM attendance_wb_published WHERE person_id=?1 "
      "AND work_date BETWEEN ?2 AND ?3 GROUP BY work_date"));
  TRY(stmt.bind_all(person_id, first, last));
  std::vector<PublishedDayRow> out;
  while (TRY(stmt.step())) out.push_back({stmt.text(0), stmt.int64(1), stmt.text(2)});
  return out;
}

Result<std::unordered_map<std::string, CalendarDay>> read_calendar_days(core::Db& db, std::string_view first,
                                                                        std::string_view last) {
  auto stmt = TRY(db.prepare("SELECT date,kind,shift_id,name FROM attendance_calendar WHERE date BETWEEN ?1 AND ?2"));
  TRY(stmt.bind_all(first, last));
  std::unordered_map<std::string, CalendarDay> out;
  while (TRY(stmt.step())) out[stmt.text(0)] = CalendarDay{stmt.text(1), stmt.opt_int64(2), stmt.text(3)};
  return out;
}

}  // namespace

// Published rows are placed first and marked; the plan layer then fills just the unmarked days.
// The result has one entry per day, in date order.
Result<std::vector<std::optional<ResolvedDay>>> resolve_arrangements_from(core::Db& db, const ArrangementRows& rows,
                                                                          const web::CivilDate& from, int days) {
  const std::vector<DayText> texts = TRY(day_texts(from, days));
  std::vector<std::optional<ResolvedDay>> out(texts.size());
  if (texts.empty()) return out;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < texts.size(); ++i) index.emplace(texts[i].text, i);
  std::vector<bool> published(texts.size(), false);
  for (const PublishedDayRow& row : rows.published) {
    const auto at = index.find(row.work_date);
    // Rows may cover a wider range than the days asked for; those outside it are ignored.
    if (at == index.end()) continue;
    // Parsed loosely before the strict reading, because the inherit marker is not an arrangement
    // and the strict reader would refuse its member.
    auto value = core::parse_json(row.payload);
    if (!value) return fail(reader::with_position(value.error().detail, value.error().pos));
    const core::JsonValue* inherit = value->is_object() ? value->find("inherit") : nullptr;
    // Leaving the day unmarked is what sends it on to the plan layer.
    if (inherit && inherit->is_true()) continue;
    Arrangement a = TRY(parse_arrangement_json(row.payload));
    // Stored text is checked again on reading; one bad published day fails the whole range instead
    // of showing up as an empty day.
    TRY(validate_arrangement(a));
    out[at->second] = ResolvedDay{std::move(a), row.id, std::string(kPublishedLabel)};
    published[at->second] = true;
  }
  std::vector<std::size_t> wanted;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!published[i]) wanted.push_back(i);
  TRY(resolve_plan_days(db, rows, texts, wanted, out));
  return out;
}

Result<std::vector<std::optional<ResolvedDay>>> resolve_arrangements(core::Db& db, std::int64_t person_id,
                                                                     const web::CivilDate& from, int days) {
  const std::vector<DayText> texts = TRY(day_texts(from, days));
  if (texts.empty()) return std::vector<std::optional<ResolvedDay>>();
  // The first and last day texts bound the query, hence the return above for an empty range.
  const ArrangementRows rows = TRY(read_arrangement_rows(db, person_id, texts.front().text, texts.back().text));
  return resolve_arrangements_from(db, rows, from, days);
}

// Takes the first row covering the date, both ends included, so precedence rests entirely on the
// order of the rows: read_plan_assignments puts the latest start first. Comparing texts works
// because YYYY-MM-DD sorts as dates do. The pointer refers into `rows` and is valid only while
// that vector is unchanged.
const PlanAssignmentRow* assignment_in_force(const std::vector<PlanAssignmentRow>& rows, std::string_view date) {
  for (const PlanAssignmentRow& a : rows)
    if (a.starts_on <= date && (!a.ends_on || *a.ends_on >= date)) return &a;
  return nullptr;
}

// Selects every assignment that overlaps the range, not just those covering all of it;
// assignment_in_force then chooses per day.
Result<std::vector<PlanAssignmentRow>> read_plan_assignments(core::Db& db, std::int64_t person_id,
                                                             std::string_view first, std::string_view last) {
  // Latest start first; of equal starts the later saved.
  auto stmt = TRY(db.prepare(
      "SELECT a.starts_on,a.ends_on,v.id,v.payload FROM attendance_wb_assignments a "
      "JOIN attendance_wb_versions v ON v.id=a.plan_id WHERE a.person_id=?1 AND a.starts_on<=?3 "
      "AND (a.ends_on IS NULL OR a.ends_on>=?2) ORDER BY a.starts_on DESC,a.id DESC"));
  TRY(stmt.bind_all(person_id, first, last));
  std::vector<PlanAssignmentRow> out;
  while (TRY(stmt.step())) out.push_back({stmt.text(0), stmt.opt_text(1), stmt.int64(2), stmt.text(3)});
  return out;
}

Result<ArrangementRows> read_arrangement_rows(core::Db& db, std::int64_t person_id, std::string_view first,
                                              std::string_view last) {
  ArrangementRows rows;
  rows.published = TRY(read_published_rows(db, person_id, first, last));
  rows.assignments = TRY(read_plan_assignments(db, person_id, first, last));
  // The calendar only modifies plan days, so without assignments the query is skipped.
  if (!rows.assignments.empty()) rows.calendar = TRY(read_calendar_days(db, first, last));
  return rows;
}

Result<std::optional<ResolvedDay>> resolve_arrangement(core::Db& db, std::int64_t person_id,
                                                       const web::CivilDate& date) {
  auto days = TRY(resolve_arrangements(db, person_id, date, 1));
  // One day was asked for, so a successful result has exactly one entry.
  return std::move(days.front());
}

// The plan layer alone: published rows are not read, so this gives what the day would be if it
// followed its assignment.
Result<std::optional<ResolvedDay>> resolve_plan_day(core::Db& db, std::int64_t person_id, const web::CivilDate& date) {
  const std::vector<DayText> texts = TRY(day_texts(date, 1));
  ArrangementRows rows;
  rows.assignments = TRY(read_plan_assignments(db, person_id, texts.front().text, texts.front().text));
  if (!rows.assignments.empty()) rows.calendar = TRY(read_calendar_days(db, texts.front().text, texts.front().text));
  std::vector<std::optional<ResolvedDay>> out(1);
  TRY(resolve_plan_days(db, rows, texts, {0}, out));
  return std::move(out.front());
}

Result<std::optional<ResolvedDay>> resolve_user_arrangement(core::Db& db, std::uint32_t user_no,
                                                            const web::CivilDate& date) {
  const auto person = TRY(controller::find_person_id(db, user_no));
  // An unknown user number gives an empty result here, whereas require_person_id turns it into an
  // error.
  if (!person) return std::optional<ResolvedDay>();
  return resolve_arrangement(db, *person, date);
}

Result<Shift> legacy_shift_to_shift(core::Db& db, std::int64_t legacy_shift_id) {
  const auto found = TRY(load_shift_record(db, legacy_shift_id));
  if (!found) return core::no_rows();
  const ShiftRow& row = *found;
  Shift s;
  s.name = row.name;
  // Segment offsets count from the shift's start, as the weekly roster stores them.
  for (const auto& [start, end] : row.segments) s.segments.push_back({row.start_minute + start, row.start_minute + end});
  // Without stored segments, the shift becomes a single one. An end not after the start falls on
  // the next day: 22:00 to 06:00 becomes 1320 to 1800, and equal times give a full 24 hours.
  if (s.segments.empty())
    s.segments.push_back(
        {row.start_minute, row.start_minute < row.end_minute ? row.end_minute : row.end_minute + 1440});
  if (row.break_start_minute && row.break_end_minute) {
    // Places the break after the shift's start, past midnight if need be: for a start of 1320 and
    // a break of 60 to 120, mod1440(-1260) is 180, giving 1500 to 1560.
    const std::int64_t start = row.start_minute + mod1440(*row.break_start_minute - row.start_minute);
    s.breaks.push_back({start, start + mod1440(*row.break_end_minute - *row.break_start_minute)});
  }
  s.late_grace = row.late_grace;
  s.early_grace = row.early_grace;
  s.color = "blue";
  return s;
}

Result<std::optional<Arrangement>> legacy_arrangement(core::Db& db, std::uint32_t user_no, const web::CivilDate& date) {
  const auto roster = TRY(find_roster_for_person(db, user_no, format_ymd(date)));
  if (!roster) return std::optional<Arrangement>();
  return legacy_roster_arrangement(db, user_no, *roster, date);
}

Result<std::optional<Arrangement>> legacy_roster_arrangement(core::Db& db, std::uint32_t user_no,
                                                             std::int64_t roster_id, const web::CivilDate& date) {
  const RosterDay day = TRY(resolve_person_day(db, user_no, roster_id, date));
  // A roster day without a shift id counts as a rest day.
  if (day.shift_id) return std::optional<Arrangement>(Arrangement{"work", {TRY(legacy_shift_to_shift(db, *day.shift_id))}, "沿用既有班表"});
  return std::optional<Arrangement>(Arrangement{"rest", {}, "沿用既有排休"});
}

Result<std::int64_t> require_person_id(core::Db& db, std::uint32_t user_no) {
  const auto person = TRY(controller::find_person_id(db, user_no));
  if (!person) return fail("找不到這位人員，請重新整理");
  return *person;
}

std::vector<Span> work_spans(std::span<const Shift> shifts) {
  std::vector<Span> out;
  for (const Shift& s : shifts) {
    const std::vector<Span> spans = filter_break_spans(s.segments, s.breaks);
    out.insert(out.end(), spans.begin(), spans.end());
  }
  return out;
}

// Turns leave entries into spans on the minute scale of the shifts, where values above 1440 belong
// to the next day. Spans come out in entry order and are neither merged nor, except for half days,
// cut to working time.
std::vector<Span> leave_minute_spans(std::span<const Shift> shifts, std::span<const LeaveEntry> leave) {
  const std::vector<Span> work = work_spans(shifts);
  std::int64_t total = 0;
  for (const Span& s : work) total += s.end - s.start;
  std::int64_t latest_end = 0;
  std::int64_t earliest_start = 0;
  for (std::size_t i = 0; i < shifts.size(); ++i) {
    if (shifts[i].segments.empty()) continue;
    latest_end = std::max(latest_end, shifts[i].segments.back().end);
    earliest_start = i == 0 ? shifts[i].segments.front().start : std::min(earliest_start, shifts[i].segments.front().start);
  }
  std::vector<Span> out;
  for (const LeaveEntry& e : leave) {
    if (e.duration_kind == "full_day") {
      // Two whole days, so that the part of a shift running past midnight is covered as well.
      out.push_back({0, 2880});
    } else if (e.duration_kind == "half_day") {
      // Halves are measured in working minutes, not clock time. For work at 540–720 and 780–1080
      // the total is 480: the first half is 540–720 plus 780–840, the second 840–1080. With an odd
      // total the "pm" half gets the extra minute.
      const std::int64_t half = total / 2;
      const std::int64_t lo = e.part == "pm" ? half : 0;
      const std::int64_t hi = e.part == "pm" ? total : half;
      std::int64_t counted = 0;  // work minutes before this span
      for (const Span& s : work) {
        const std::int64_t length = s.end - s.start;
        // Clips the wanted range of working minutes to this span, as offsets from its start; a
        // span wholly outside gives to <= from and adds nothing.
        const std::int64_t from = std::max(lo, counted) - counted;
        const std::int64_t to = std::min(hi, counted + length) - counted;
        if (to > from) out.push_back({s.start + from, s.start + to});
        counted += length;
      }
    } else if (!shifts.empty() && latest_end > 1440 && e.end <= earliest_start) {
      // For shifts running past midnight, leave that ends by the earliest start is taken to mean
      // the next morning: with a shift of 1320 to 1800, leave at 60 to 120 becomes 1500 to 1560.
      out.push_back({e.start + 1440, e.end + 1440});
    } else {
      out.push_back({e.start, e.end});
    }
  }
  return out;
}

// Accepts hours and minutes with optional seconds, one or two digits each, so "9:5" gives 545.
// Seconds are range-checked but dropped from the result.
std::optional<std::int64_t> parse_schedule_time(std::string_view text) {
  std::int64_t parts[3] = {0, 0, 0};
  std::size_t i = 0;
  int count = 0;
  while (count < 3) {
    if (count > 0) {
      if (i == text.size()) break;
      if (text[i] != ':') return std::nullopt;
      ++i;
    }
    const std::size_t begin = i;
    while (i < text.size() && i - begin < 2 && text[i] >= '0' && text[i] <= '9') parts[count] = parts[count] * 10 + (text[i++] - '0');
    // Each part needs at least one digit, which refuses "12:" and ":30".
    if (i == begin) return std::nullopt;
    ++count;
  }
  // Refuses a lone hour and any text left after the third part.
  if (count < 2 || i != text.size()) return std::nullopt;
  // 24:00 is refused, so the result lies between 0 and 1439.
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  return parts[0] * 60 + parts[1];
}

std::optional<std::string> optional_hhmm(std::optional<std::int64_t> minute) {
  if (!minute) return std::nullopt;
  return minutes_to_hhmm(*minute);
}

std::size_t plan_cache_size() {
  PlanCache& cache = plan_cache();
  std::lock_guard lock(cache.mutex);
  return cache.by_hash.size();
}

// Plans already handed out stay usable, as their holders share ownership; the next lookup of each
// payload parses it again.
void clear_plan_cache() {
  PlanCache& cache = plan_cache();
  std::lock_guard lock(cache.mutex);
  cache.by_hash.clear();
}

}  // namespace vorn::attendance
