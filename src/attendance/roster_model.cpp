#include "attendance/roster_model.h"

#include <algorithm>
#include <chrono>

#include "attendance/dates.h"
#include "attendance/segments.h"
#include "controller/identity.h"
#include "core/hhmm.h"
#include "core/json_text.h"

namespace vorn::attendance {

namespace {

std::int64_t mod1440(std::int64_t v) { return ((v % 1440) + 1440) % 1440; }

std::string label_or(std::string name, std::string_view fallback) {
  return name.empty() ? std::string(fallback) : name;
}

}  // namespace

Result<std::optional<std::int64_t>> find_roster_for_person(core::Db& db, std::uint32_t user_no,
                                                           std::string_view date) {
  auto person = TRY(controller::find_person_id(db, user_no));
  if (!person) return std::optional<std::int64_t>();
  return db.query_int(
      "SELECT roster_id FROM attendance_assignments WHERE person_id=?1 AND starts_on<=?2 AND "
      "(ends_on IS NULL OR ends_on>=?2) ORDER BY starts_on DESC,id DESC LIMIT 1",
      *person, date);
}

Result<RosterDay> resolve_person_day(core::Db& db, std::uint32_t user_no, std::int64_t roster_id,
                                     const web::CivilDate& date) {
  const std::string ymd = format_ymd(date);
  {
    auto stmt = TRY(db.prepare(
        "SELECT kind,shift_id,name FROM attendance_person_calendar WHERE user_no=?1 AND date=?2"));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), ymd));
    if (TRY(stmt.step())) {
      RosterDay day;
      day.source = kSourcePersonal;
      if (stmt.text(0) == "rest") {
        day.label = label_or(stmt.text(2), "個人排休");
      } else {
        day.shift_id = stmt.opt_int64(1);
        day.label = label_or(stmt.text(2), "個人指定班別");
      }
      return day;
    }
  }
  return resolve_roster_day(db, roster_id, date);
}

Result<RosterDay> resolve_roster_day(core::Db& db, std::int64_t roster_id, const web::CivilDate& date) {
  const std::string ymd = format_ymd(date);
  std::optional<std::int64_t> workday, holiday_shift;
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
  const std::optional<std::int64_t> holiday_choice =
      mode == "rest" ? std::nullopt : mode == "shift" ? holiday_shift : workday;

  const std::string exception_source(kSourceException);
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
  auto stmt = TRY(db.prepare(
      "SELECT start_offset,end_offset FROM attendance_shift_segments WHERE shift_id=?1 ORDER BY segment_no"));
  TRY(stmt.bind(1, id));
  while (TRY(stmt.step())) row.segments.emplace_back(stmt.int64(0), stmt.int64(1));
  return std::optional<ShiftRow>(std::move(row));
}

Result<std::string> load_shift_row(core::Db& db, std::optional<std::int64_t> id) {
  if (!id) return std::string("null");
  auto found = TRY(load_shift_record(db, *id));
  if (!found) return std::string("null");
  return shift_row_json(*found);
}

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
    out += "\"" + core::format_hhmm(mod1440(s.start_minute + s.segments[i].first)) + "-" +
           core::format_hhmm(mod1440(s.start_minute + s.segments[i].second)) + "\"";
  }
  out += "],\"late_grace\":" + std::to_string(s.late_grace) + ",\"early_grace\":" + std::to_string(s.early_grace) +
         ",\"cross_midnight\":" + (s.end_minute <= s.start_minute ? "true" : "false") + "}";
  return out;
}

Result<DayPunches> load_day_punches(core::Db& db, std::uint32_t user_no, std::string_view work_date,
                                    std::string_view next_date, std::string_view cutoff) {
  struct Entry {
    RosterPunch punch;
    std::string direction;
  };
  std::vector<Entry> entries;
  bool device_direction = false;
  {
    auto stmt = TRY(db.prepare(
        "SELECT p.date,p.time,p.source,(SELECT e.device_direction_snapshot FROM event_punch_links l "
        "JOIN access_events e ON e.id=l.event_id WHERE l.user_no=p.user_no AND l.date=p.date AND l.time=p.time "
        "AND e.device_direction_snapshot IN ('in','out') ORDER BY e.id LIMIT 1) "
        "FROM punches p WHERE p.user_no=?1 AND ((p.date=?2 AND p.time>?4) OR (p.date=?3 AND p.time<=?4)) "
        "ORDER BY p.date,p.time"));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), work_date, next_date, cutoff));
    while (TRY(stmt.step())) {
      Entry e{{stmt.text(0), stmt.text(1), stmt.text(2)}, stmt.text(3)};
      device_direction = device_direction || !e.direction.empty();
      entries.push_back(std::move(e));
    }
  }
  {
    auto stmt = TRY(db.prepare(
        "SELECT id,punch_date,punch_time,punch_kind FROM attendance_corrections WHERE user_no=?1 AND work_date=?2 "
        "AND status='approved' AND ((punch_date=?2 AND punch_time>?4) OR (punch_date=?3 AND punch_time<=?4)) "
        "ORDER BY id"));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), work_date, next_date, cutoff));
    while (TRY(stmt.step())) {
      const bool in = stmt.text(3) == "in";
      entries.push_back({{stmt.text(1), stmt.text(2),
                          "人工補登 #" + std::to_string(stmt.int64(0)) + "（" + (in ? "上班卡" : "下班卡") + "）"},
                         in ? "in" : "out"});
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.punch.date != b.punch.date ? a.punch.date < b.punch.date : a.punch.time < b.punch.time;
  });
  DayPunches out;
  for (Entry& e : entries) {
    out.punches.push_back(std::move(e.punch));
    out.directions.push_back(device_direction ? std::move(e.direction) : std::string());
  }
  return out;
}

Result<std::pair<std::int64_t, std::int64_t>> roster_observed_minutes(core::Db& db, std::uint32_t user_no,
                                                                      std::string_view work_date,
                                                                      const std::vector<RosterPunch>& punches) {
  using Pair = std::pair<std::int64_t, std::int64_t>;
  if (punches.size() < 2) return Pair{0, 0};
  const web::CivilDate day = TRY(parse_ymd(work_date));
  auto next = add_days(day, 1);
  if (!next) return fail(std::string(kDateRangeText));
  const std::string next_text = format_ymd(*next);
  std::vector<std::int64_t> values;
  for (const RosterPunch& p : punches) {
    auto m = core::parse_hhmm(p.time);
    if (!m) continue;
    values.push_back(*m + (p.date == next_text ? 1440 : 0));
  }
  // Punches of which no time reads measure nothing.
  if (values.empty()) return Pair{0, 0};
  std::sort(values.begin(), values.end());
  const std::int64_t first = values.front(), last = values.back();
  const std::int64_t span = std::max<std::int64_t>(0, last - first);

  auto roster = TRY(find_roster_for_person(db, user_no, work_date));
  if (!roster) return Pair{span, 0};
  const RosterDay resolved = TRY(resolve_person_day(db, user_no, *roster, day));
  if (!resolved.shift_id) return Pair{span, 0};
  auto found = TRY(load_shift_record(db, *resolved.shift_id));
  if (!found) return fail("找不到班別 #" + std::to_string(*resolved.shift_id));
  const ShiftRow& s = *found;
  const std::int64_t shift_end = s.end_minute + (s.end_minute <= s.start_minute ? 1440 : 0);
  const std::int64_t overtime = std::max<std::int64_t>(0, last - shift_end - s.early_grace);

  std::int64_t observed = 0;
  if (!s.segments.empty()) {
    if (values.size() == 2 * s.segments.size())
      for (std::size_t i = 0; i + 1 < values.size(); i += 2) observed += std::max<std::int64_t>(0, values[i + 1] - values[i]);
  } else {
    std::int64_t overlap = 0;
    if (s.break_start_minute && s.break_end_minute) {
      const std::int64_t bs = s.start_minute + mod1440(*s.break_start_minute - s.start_minute);
      const std::int64_t be = bs + mod1440(*s.break_end_minute - *s.break_start_minute);
      overlap = std::max<std::int64_t>(0, std::min(be, last) - std::max(bs, first));
    }
    observed = std::max<std::int64_t>(0, span - overlap);
  }
  return Pair{observed, overtime};
}

Result<std::int64_t> approved_overtime_overlap_minutes(core::Db& db, std::uint32_t user_no,
                                                       std::string_view work_date,
                                                       const std::vector<RosterPunch>& punches) {
  if (punches.size() < 2 || punches.size() % 2 != 0) return std::int64_t{0};
  auto day = parse_ymd(work_date);
  if (!day) return std::int64_t{0};
  auto next = add_days(*day, 1);
  const std::string next_text = next ? format_ymd(*next) : std::string();
  std::vector<std::int64_t> values;
  for (const RosterPunch& p : punches) {
    auto m = core::parse_hhmm(p.time);
    if (!m) continue;
    if (p.date == work_date) values.push_back(*m);
    else if (!next_text.empty() && p.date == next_text) values.push_back(*m + 1440);
  }
  if (values.size() != punches.size() || values.size() % 2 != 0) return std::int64_t{0};
  std::sort(values.begin(), values.end());
  std::vector<Span> worked_raw;
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) worked_raw.push_back({values[i], values[i + 1]});
  const std::vector<Span> worked = merge_spans(worked_raw);
  if (worked.empty()) return std::int64_t{0};

  std::vector<Span> overtime_raw;
  auto stmt = TRY(db.prepare(
      "SELECT start_time,end_time FROM attendance_overtime_requests WHERE user_no=?1 AND work_date=?2 "
      "AND status='approved' ORDER BY id"));
  TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), work_date));
  while (TRY(stmt.step())) {
    auto a = core::parse_hhmm(stmt.text(0));
    auto b = core::parse_hhmm(stmt.text(1));
    if (!a || !b || *a == *b) continue;
    overtime_raw.push_back({*a, *b + (*b < *a ? 1440 : 0)});
  }
  std::int64_t total = 0;
  for (const Span& ot : merge_spans(overtime_raw)) total += overlap_minutes(worked, ot);
  return total;
}

}  // namespace vorn::attendance
