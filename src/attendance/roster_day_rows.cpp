/*
 * Builds one person's row for one day as JSON text, along with the status, flags and counts that a
 * caller can use without parsing it. Both row builders get punches, request counts and minute
 * totals from day_figures and write them through the same helpers. The roster row first resolves
 * the day's shift, through a cache keyed by roster id, then compares punches and clock with it to
 * find lateness, early leaving and status. Times are minutes from midnight of the row's date, so a
 * shift end after midnight lies above 1440.
 */
#include "attendance/roster_day_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "attendance/dates.h"
#include "attendance/segments.h"
#include "core/hhmm.h"
#include "core/json_text.h"

namespace vorn::attendance {

namespace {

// A missing index, or one past the end of the list, gives an empty text, so a row without a first
// or last punch still has the member.
std::string punch_time_text(const std::optional<std::size_t>& index, const std::vector<RosterPunch>& punches) {
  if (!index || *index >= punches.size()) return "";
  return core::json_escape(punches[*index].time);
}

// Writes the objects without the surrounding brackets, which the row builders add. Punches and
// directions are parallel lists; the shorter one bounds the loop, so neither is read past its end.
std::string punches_json(const DayPunches& day) {
  std::string out;
  const std::size_t n = std::min(day.punches.size(), day.directions.size());
  for (std::size_t i = 0; i < n; ++i) {
    const RosterPunch& p = day.punches[i];
    if (i) out += ',';
    out += "{\"date\":\"" + core::json_escape(p.date) + "\",\"time\":\"" + core::json_escape(p.time) +
           "\",\"source\":\"" + core::json_escape(p.source) + "\",\"direction\":\"" +
           core::json_escape(day.directions[i]) + "\"}";
  }
  return out;
}

std::string units_text(double units) { return fmt::format("{:.2f}", units); }

// The minutes of the union of approved overtime requests ((start, end) texts).
Result<std::int64_t> overtime_union_minutes(const std::vector<std::pair<std::string, std::string>>& approved) {
  std::vector<Span> spans;
  for (const auto& [start_text, end_text] : approved) {
    const auto start = core::parse_hhmm(start_text);
    const auto end = core::parse_hhmm(end_text);
    // A request whose times do not read, or that lasts no time, cannot be summed: the stored row is damaged.
    if (!start || !end || *start == *end)
      return fail("加班申請的時間無法計算：" + start_text + "-" + end_text, SQLITE_MISMATCH);
    // An end before its start belongs to the next day: 22:00-01:00 becomes 1320 to 1500, which is
    // 180 minutes. Equal times were refused above, so a span here has a positive length.
    spans.push_back({*start, *end < *start ? *end + 1440 : *end});
  }
  // The spans are merged before they are summed so that shared time counts once: 18:00-20:00 and
  // 19:00-21:00 give 180 minutes, not 240.
  std::int64_t total = 0;
  for (const Span& s : merge_spans(spans)) total += s.end - s.start;
  return total;
}

// A roster shift's (start minute, end minute) on the date; none without a roster or a shift.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> roster_shift_of(core::Db& db, RosterReads& reads,
                                                                             std::uint32_t user_no,
                                                                             const web::CivilDate& date) {
  using Out = std::optional<std::pair<std::int64_t, std::int64_t>>;
  // No roster and a day without a shift are normal empty results. A shift id whose record cannot
  // be found is returned as core::no_rows() instead, so callers don't mistake it for a day off.
  const auto roster = TRY(find_roster_for_person(db, reads, user_no, date));
  if (!roster) return Out();
  const RosterDay day = TRY(resolve_person_day(db, reads, user_no, *roster, date));
  if (!day.shift_id) return Out();
  const auto shift = TRY(load_shift_record(db, reads, *day.shift_id));
  if (!shift) return core::no_rows();
  return Out(std::pair{shift->start_minute, shift->end_minute});
}

// The minutes, request counts and punches both rows share.
struct DayFigures {
  DayPunches punches;
  FirstLast first_last;
  std::int64_t pending_corrections = 0;
  std::int64_t overtime_pending = 0;
  std::int64_t overtime_approved = 0;
  std::int64_t observed = 0;
  std::int64_t overtime_observed = 0;
  std::int64_t overtime_approved_minutes = 0;
  std::int64_t overlap = 0;
};

// The punches come first because the first/last choice, the observed minutes and the overlap are
// all worked out from that one list. The indexes in first_last point into it, so the list must not
// be reordered afterwards.
Result<DayFigures> day_figures(core::Db& db, const BoardDay& day, std::uint32_t user_no, RosterReads& reads) {
  DayFigures f;
  f.punches = TRY(load_day_punches(db, reads, user_no, day.date, day.cutoff));
  f.first_last = select_first_last_punch(f.punches.punches.size(), f.punches.directions);
  const DayRequests requests = TRY(day_requests(db, reads, user_no, day.date));
  f.pending_corrections = requests.pending_corrections;
  f.overtime_pending = requests.overtime_pending;
  f.overtime_approved = requests.overtime_approved;
  std::tie(f.observed, f.overtime_observed) =
      TRY(roster_observed_minutes(db, reads, user_no, day.date, f.punches.punches));
  f.overtime_approved_minutes = TRY(overtime_union_minutes(requests.approved_overtime));
  f.overlap = approved_overtime_overlap_minutes(requests, day.date, f.punches.punches);
  return f;
}

// "name","day_type" etc. are appended by the callers; these are the members from "first" on that both share in
// their own orders.
std::string figures_json(const DayFigures& f) {
  // Starts without a comma, unlike leave_json, which starts with one. The row builders rely on
  // this when they join the pieces, so changing either start breaks the JSON.
  return "\"observed_minutes\":" + std::to_string(f.observed) +
         ",\"overtime_observed_minutes\":" + std::to_string(f.overtime_observed) +
         ",\"overtime_approved_minutes\":" + std::to_string(f.overtime_approved_minutes) +
         ",\"overtime_approved_observed_overlap_minutes\":" + std::to_string(f.overlap) +
         ",\"pending_corrections\":" + std::to_string(f.pending_corrections) +
         ",\"overtime_pending\":" + std::to_string(f.overtime_pending) +
         ",\"overtime_approved\":" + std::to_string(f.overtime_approved);
}

// Units are written with two decimals, so half a day appears as 0.50. The leading comma means this
// can only follow another member.
std::string leave_json(const LeaveSummary& leave) {
  return ",\"leave_pending\":" + std::to_string(leave.pending) + ",\"leave_approved\":" +
         std::to_string(leave.approved) + ",\"leave_pending_units\":" + units_text(leave.pending_units) +
         ",\"leave_approved_units\":" + units_text(leave.approved_units) + ",\"leave_label\":\"" +
         core::json_escape(leave.label) + "\"";
}

// A day without a shift is a valid result and keeps shift_json at its default "null". A shift id
// with no record fails the row and names the id.
Result<ResolvedRosterDay> resolve_roster_row_day(core::Db& db, std::uint32_t user_no, std::int64_t roster_id,
                                                 const web::CivilDate& date, RosterReads& reads) {
  ResolvedRosterDay out;
  out.day = TRY(resolve_person_day(db, reads, user_no, roster_id, date));
  if (!out.day.shift_id) return out;
  auto shift = TRY(load_shift_record(db, reads, *out.day.shift_id));
  if (!shift) return fail("找不到班別 #" + std::to_string(*out.day.shift_id));
  // The JSON must be made before the next line moves the record away.
  out.shift_json = shift_row_json(*shift);
  out.shift = std::move(shift);
  return out;
}

// The first source that knows the day decides: the person's own calendar, then the company
// calendar, then the holiday list, and last whether the roster gives a shift. A company entry can
// therefore turn a listed holiday into a workday. The result is one of three plain words, which is
// why the row writes it unescaped.
Result<std::string> day_kind(core::Db& db, std::uint32_t user_no, const BoardDay& day, bool has_shift,
                             RosterReads& reads) {
  if (auto kind = TRY(personal_day_kind(db, reads, user_no, day.date)))
    return std::string(*kind == "rest" ? "rest" : "workday");
  if (auto kind = TRY(company_day_kind(db, reads, day.date_text)))
    return std::string(*kind == "holiday" ? "holiday" : *kind == "rest" ? "rest" : "workday");
  if (TRY(in_holiday_list(db, reads, day.date_text))) return std::string("holiday");
  return std::string(has_shift ? "workday" : "rest");
}

Result<std::vector<std::string>> schedule_warnings(core::Db& db, std::uint32_t user_no, const BoardDay& day,
                                                   const ShiftRow& shift, RosterReads& reads) {
  std::vector<std::string> out;
  if (day.min_rest_minutes > 0) {
    if (auto previous = add_days(day.date, -1)) {
      if (auto prev = TRY(roster_shift_of(db, reads, user_no, *previous))) {
        const auto [ps, pe] = *prev;
        // The previous end is on the previous day unless that shift ran past midnight. After
        // 09:00-18:00, a start at 08:00 gives 480 - 1080 + 1440 = 840 minutes. After 22:00-06:00,
        // a start at 14:00 gives 840 - 360 = 480, since that end already falls on this date.
        const std::int64_t gap = shift.start_minute - pe + (pe > ps ? 1440 : 0);
        if (gap < day.min_rest_minutes)
          out.push_back("班表間隔 " + shortest_number(static_cast<double>(gap) / 60.0) + " 小時，低於管理提醒門檻 " +
                        shortest_number(static_cast<double>(day.min_rest_minutes) / 60.0) + " 小時");
      }
    }
  }
  if (day.max_consecutive_days > 0) {
    // The day itself counts as one, as the caller only asks when it has a shift. The walk back
    // stops at the first day without a shift, at the threshold or after 30 days, so the warning
    // says "at least" and the count never passes 31.
    std::int64_t count = 1;
    for (int k = 1; k <= 30 && count < day.max_consecutive_days; ++k) {
      auto earlier = add_days(day.date, -k);
      if (!earlier) break;
      if (!TRY(roster_shift_of(db, reads, user_no, *earlier))) break;
      ++count;
    }
    if (count >= day.max_consecutive_days)
      out.push_back("連續排班至少 " + std::to_string(count) + " 天，已達管理提醒門檻 " +
                    std::to_string(day.max_consecutive_days) + " 天");
  }
  return out;
}

}  // namespace

// Gives "8" for 8.0 and "7.5" for 7.5, because "{}" in fmt writes the shortest text that reads
// back as the same double.
std::string shortest_number(double value) { return fmt::format("{}", value); }

FirstLast select_first_last_punch(std::size_t count, const std::vector<std::string>& directions) {
  FirstLast out;
  // One non-empty direction is enough to switch the whole day to direction mode. Punches without a
  // direction are then ignored for first and last, and either can stay empty.
  const bool directed =
      std::any_of(directions.begin(), directions.end(), [](const std::string& d) { return !d.empty(); });
  if (directed) {
    out.mode = "direction";
    for (std::size_t i = 0; i < directions.size() && i < count; ++i) {
      // The first "in" is kept, while each later "out" replaces the one before. The two are chosen
      // independently, so the directions "out", "in" give first = 1 and last = 0.
      if (!out.first && directions[i] == "in") out.first = i;
      if (directions[i] == "out") out.last = i;
    }
    return out;
  }
  out.mode = "first_last";
  // A single punch becomes both first and last. roster_day_row therefore checks the punch count
  // before it reads the last one as a departure.
  if (count > 0) {
    out.first = 0;
    out.last = count - 1;
  }
  return out;
}

Result<FallbackRow> unassigned_day_row(core::Db& db, const BoardDay& day, std::uint32_t user_no,
                                       std::string_view name, const LeaveSummary& leave) {
  RosterReads reads(day.date, day.date);
  return unassigned_day_row(db, day, user_no, name, leave, reads);
}

// Without a shift there is nothing to measure against, so late and early keep their false defaults
// and the status depends only on whether there are punches.
Result<FallbackRow> unassigned_day_row(core::Db& db, const BoardDay& day, std::uint32_t user_no,
                                       std::string_view name, const LeaveSummary& leave, RosterReads& reads) {
  const DayFigures f = TRY(day_figures(db, day, user_no, reads));
  FallbackRow row;
  row.punch_count = static_cast<std::int64_t>(f.punches.punches.size());
  row.status = row.punch_count > 0 ? kRowUnassignedPunched : "未排班";
  row.pending_corrections = f.pending_corrections;
  row.overtime_pending = f.overtime_pending;
  row.overtime_approved = f.overtime_approved;
  row.text = "{\"date\":\"" + day.date_text + "\",\"user_no\":" + std::to_string(user_no) + ",\"name\":\"" +
             core::json_escape(name) +
             "\",\"day_type\":\"尚未指派班表\",\"source\":\"\",\"shift\":null,\"schedule_warnings\":[],\"first\":\"" +
             punch_time_text(f.first_last.first, f.punches.punches) + "\",\"last\":\"" +
             punch_time_text(f.first_last.last, f.punches.punches) + "\",\"punch_count\":" +
             std::to_string(row.punch_count) + "," + figures_json(f) + leave_json(leave) + ",\"status\":\"" +
             row.status + "\",\"record_mode\":\"" + std::string(f.first_last.mode) + "\",\"punches\":[" +
             punches_json(f.punches) + "]}";
  return row;
}

Result<FallbackRow> roster_day_row(core::Db& db, const BoardDay& day, std::uint32_t user_no, std::string_view name,
                                   const LeaveSummary& leave, std::int64_t roster_id, RosterDayCache& cache) {
  RosterReads reads(day.date, day.date);
  return roster_day_row(db, day, user_no, name, leave, roster_id, cache, reads);
}

Result<FallbackRow> roster_day_row(core::Db& db, const BoardDay& day, std::uint32_t user_no, std::string_view name,
                                   const LeaveSummary& leave, std::int64_t roster_id, RosterDayCache& cache,
                                   RosterReads& reads) {
  // A personal day applies to this person alone, while the cache is shared by everyone on the
  // roster. Such a day is neither read from the cache nor stored in it; otherwise one person's
  // exception would show up on others' rows. The key holds no date, so a cache must serve a single
  // date.
  const bool personal = TRY(personal_day_kind(db, reads, user_no, day.date)).has_value();
  ResolvedRosterDay resolved;
  if (auto hit = cache.find(roster_id); !personal && hit != cache.end()) {
    resolved = hit->second;
  } else {
    resolved = TRY(resolve_roster_row_day(db, user_no, roster_id, day.date, reads));
    if (!personal) cache.emplace(roster_id, resolved);
  }
  const std::optional<ShiftRow>& shift = resolved.shift;
  const std::string kind = TRY(day_kind(db, user_no, day, shift.has_value(), reads));
  const DayFigures f = TRY(day_figures(db, day, user_no, reads));
  const std::vector<RosterPunch>& punches = f.punches.punches;
  const std::size_t punch_count = punches.size();
  const bool any_punch = punch_count > 0;

  std::size_t segments_expected = 0;
  std::vector<std::string> warnings;
  if (shift) {
    segments_expected = shift->segments.size();
    warnings = TRY(schedule_warnings(db, user_no, day, *shift, reads));
  }
  // Each segment needs a punch in and a punch out, so two segments expect four punches, and three
  // or five are a mismatch. A shift without segments never mismatches.
  const bool segment_mismatch = segments_expected > 0 && punch_count != 2 * segments_expected;
  // The units are summed as doubles, and ten times 0.1 comes out just under 1. The margin makes
  // such a sum still count as a whole day.
  const bool leave_whole = leave.approved_units >= 0.999;
  const bool overnight = shift && shift->end_minute <= shift->start_minute;

  // Grace only decides whether the person is late; the value counts from the shift start. With a
  // 09:00 start and 5 minutes of grace, 09:05 gives null and 09:07 gives 7. A first punch dated on
  // another day is not measured.
  std::optional<std::int64_t> late_value;
  if (shift && f.first_last.first && !leave_whole) {
    const RosterPunch& p = punches[*f.first_last.first];
    if (p.date == day.date_text) {
      if (auto m = core::parse_hhmm(p.time); m && *m - shift->start_minute > shift->late_grace)
        late_value = *m - shift->start_minute;
    }
  }

  const DayMinute now(minutes_since(day.date), reads.clock_note());
  bool ended = false;
  std::int64_t end_pos = 0;
  if (shift) {
    if (shift->end_minute < 0 || shift->end_minute > 1439) return fail(std::string(kShiftEndInvalidText));
    // A 22:00-06:00 shift ends at 360 + 1440 = 1800. The range check above comes first so that a
    // damaged record fails the row rather than giving a wrong end.
    end_pos = shift->end_minute + (overnight ? 1440 : 0);
    ended = now.at_or_after(end_pos);
  }

  // Judged only after the shift has ended, since until then the last punch may not be the
  // departure. Direction mode also needs an "in", and first_last mode needs two punches, because a
  // lone punch is the arrival too.
  std::optional<std::int64_t> early_value;
  if (shift && f.first_last.last && !leave_whole && ended &&
      ((f.first_last.mode == "direction" && f.first_last.first) ||
       (f.first_last.mode == "first_last" && punch_count >= 2))) {
    const RosterPunch& p = punches[*f.first_last.last];
    if (auto m = core::parse_hhmm(p.time)) {
      // A punch dated the next day moves up by 1440 to match end_pos: 05:30 after a 22:00 start is
      // 1770 against an end of 1800, so 30 minutes early if the grace is below 30.
      const std::int64_t pos = *m + (p.date == day.next_text ? 1440 : 0);
      if (end_pos - pos > shift->early_grace) early_value = end_pos - pos;
    }
  }

  // The order of the branches sets priority. Whole-day leave wins over punches, part-day leave
  // shows only without punches, and the clock decides last. The !shift branch must stay ahead of
  // the final else, which reads the shift without checking it.
  std::string status;
  if (shift && leave_whole) {
    status = any_punch ? kRowLeavePunched : "請假";
  } else if (shift && leave.approved_units > 0 && !any_punch) {
    status = kRowPartLeave;
  } else if (shift && leave.pending_units > 0 && leave.pending_units < 0.999 && !any_punch) {
    status = kRowPartLeavePending;
  } else if (!shift) {
    status = any_punch ? kRowRestPunched : "休息日";
  } else if (ended && any_punch && segment_mismatch) {
    status = kRowSegmentsReview;
  } else {
    if (shift->start_minute < 0 || shift->start_minute > 1439) return fail(std::string(kShiftStartInvalidText));
    const std::int64_t start_pos = shift->start_minute;
    bool on_break = false;
    if (any_punch && shift->break_start_minute && shift->break_end_minute) {
      // The break is placed by its distance from the shift start, so it lands correctly after
      // midnight. For a 22:00 start and a break from 02:00 to 03:00, bs is 1320 + 240 = 1560 and
      // be is 1620.
      const std::int64_t bs = start_pos + (*shift->break_start_minute - shift->start_minute + 1440) % 1440;
      const std::int64_t be = bs + (*shift->break_end_minute - *shift->break_start_minute + 1440) % 1440;
      on_break = now.at_or_after(bs) && now.before(be);
    }
    // The clock is tested in time order, so the punch checks are reached only after the shift has
    // ended. Before that, a missing punch is not reported.
    if (now.before(start_pos)) status = "尚未上班";
    else if (on_break) status = kRowOnBreak;
    else if (now.before(end_pos)) status = "進行中";
    else if (!any_punch) status = "未打卡";
    else if (f.first_last.mode == "direction")
      status = !f.first_last.first ? "缺上班卡" : !f.first_last.last ? "缺下班卡" : "已打卡";
    else status = punch_count == 1 ? "缺下班卡" : "已打卡";
  }
  // Worked out apart from the status because a leave status can hide the mismatch: whole-day leave
  // with one punch on a two-segment shift shows the leave text, yet this flag is true.
  const bool segment_review = ended && any_punch && segment_mismatch;

  FallbackRow row;
  row.status = status;
  row.late = late_value.has_value();
  row.early = early_value.has_value();
  row.punch_count = static_cast<std::int64_t>(punch_count);
  row.pending_corrections = f.pending_corrections;
  row.overtime_pending = f.overtime_pending;
  row.overtime_approved = f.overtime_approved;
  std::string warnings_json = "[";
  for (std::size_t i = 0; i < warnings.size(); ++i)
    warnings_json += (i ? ",\"" : "\"") + core::json_escape(warnings[i]) + "\"";
  warnings_json += "]";
  auto opt_number = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("null"); };
  // shift_json and warnings_json are already JSON and go in without quotes. Names, labels and
  // sources are escaped, while the status, kind and mode are fixed texts from this code.
  row.text = "{\"date\":\"" + day.date_text + "\",\"user_no\":" + std::to_string(user_no) + ",\"name\":\"" +
             core::json_escape(name) + "\",\"day_type\":\"" + core::json_escape(resolved.day.label) +
             "\",\"day_kind\":\"" + kind + "\",\"source\":\"" + core::json_escape(resolved.day.source) +
             "\",\"shift\":" + resolved.shift_json + ",\"schedule_warnings\":" + warnings_json + ",\"first\":\"" +
             punch_time_text(f.first_last.first, punches) + "\",\"last\":\"" +
             punch_time_text(f.first_last.last, punches) + "\",\"record_mode\":\"" + std::string(f.first_last.mode) +
             "\",\"punch_count\":" + std::to_string(punch_count) +
             ",\"segments_expected\":" + std::to_string(segments_expected) +
             ",\"segment_review\":" + (segment_review ? "true" : "false") + "," + figures_json(f) +
             leave_json(leave) + ",\"status\":\"" + status + "\",\"late_minutes\":" + opt_number(late_value) +
             ",\"early_minutes\":" + opt_number(early_value) + ",\"punches\":[" + punches_json(f.punches) + "]}";
  return row;
}

}  // namespace vorn::attendance
