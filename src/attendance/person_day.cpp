#include "attendance/person_day.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>

#include "attendance/dates.h"
#include "attendance/period_close.h"
#include "attendance/record_reader.h"
#include "attendance/workbench_resolve.h"
#include "controller/identity.h"
#include "core/json_reader.h"
#include "core/json_writer.h"

namespace vorn::attendance {

struct ClosedMonthRows::Snapshot {
  enum class State { verified, no_rows, unreadable, mismatch };
  State state = State::no_rows;
  std::string error;  // the reader's text of an unreadable snapshot
  core::JsonValue tree;
  // (person id, date) to the first matching row of daily_rows.
  std::map<std::pair<std::int64_t, std::string>, const core::JsonValue*> rows;
};

namespace {

using nlohmann::json;

std::optional<std::int64_t> integral_number(const core::JsonValue& v) {
  if (v.kind != core::JsonKind::number) return std::nullopt;
  if (auto n = v.as_int64()) return n;
  // A number written with a fraction or exponent still names the person when its value is whole.
  char* end = nullptr;
  const double d = std::strtod(v.text.c_str(), &end);
  if (end == v.text.c_str() || d != static_cast<double>(static_cast<std::int64_t>(d))) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

Result<std::shared_ptr<const ClosedMonthRows::Snapshot>> read_snapshot(core::Db& db, std::int64_t close_id,
                                                                        const std::string& digest) {
  using Snapshot = ClosedMonthRows::Snapshot;
  auto snap = std::make_shared<Snapshot>();
  const std::string text =
      TRY(db.query_text("SELECT snapshot_json FROM attendance_period_closes WHERE id=?1", close_id)).value_or("");
  auto parsed = core::parse_json(text);
  if (!parsed) {
    snap->state = Snapshot::State::unreadable;
    snap->error = reader::with_position(parsed.error().detail, parsed.error().pos);
    return std::shared_ptr<const Snapshot>(snap);
  }
  snap->tree = std::move(*parsed);
  const core::JsonValue* rows = snap->tree.find("daily_rows");
  // A damaged close is refused whether or not daily_rows survived: showing live values for it would hide that
  // the stored month no longer is what was closed.
  if (snapshot_digest(text) != digest) {
    snap->state = Snapshot::State::mismatch;
    return std::shared_ptr<const Snapshot>(snap);
  }
  if (!rows || !rows->is_array()) return std::shared_ptr<const Snapshot>(snap);
  snap->state = Snapshot::State::verified;
  for (const core::JsonValue& row : rows->items) {
    const core::JsonValue* engine = row.find("engine");
    const core::JsonValue* person = row.find("person_id");
    const core::JsonValue* date = row.find("date");
    if (!engine || !engine->is_string() || engine->text != kDayRowEngine || !person || !date || !date->is_string())
      continue;
    const auto id = integral_number(*person);
    if (!id) continue;
    snap->rows.emplace(std::pair{*id, date->text}, &row);
  }
  return std::shared_ptr<const Snapshot>(snap);
}

}  // namespace

Result<std::optional<json>> ClosedMonthRows::frozen_row(core::Db& db, std::string_view date, std::int64_t person_id) {
  auto stmt = TRY(db.prepare(
      "SELECT id,version,snapshot_sha256 FROM attendance_period_closes WHERE month=?1 AND status='closed' "
      "ORDER BY version DESC LIMIT 1"));
  TRY(stmt.bind(1, date.substr(0, 7)));
  if (!TRY(stmt.step())) return std::optional<json>();
  const std::int64_t close_id = stmt.int64(0);
  const std::int64_t version = stmt.int64(1);
  std::pair<std::int64_t, std::string> key{close_id, stmt.text(2)};
  auto found = snapshots_.find(key);
  if (found == snapshots_.end()) {
    auto snap = TRY(read_snapshot(db, close_id, key.second));
    found = snapshots_.emplace(std::move(key), std::move(snap)).first;
  }
  const Snapshot& snap = *found->second;
  switch (snap.state) {
    case Snapshot::State::unreadable: return fail(snap.error);
    case Snapshot::State::mismatch: return fail(std::string(kSnapshotIntegrityText));
    case Snapshot::State::no_rows: return std::optional<json>();
    case Snapshot::State::verified: break;
  }
  const auto row = snap.rows.find(std::pair{person_id, std::string(date)});
  if (row == snap.rows.end()) return std::optional<json>();
  json out = json::parse(core::json_compact(*row->second), nullptr, false);
  if (!out.is_object()) return std::optional<json>();
  out["frozen"] = true;
  out["close_version"] = version;
  return std::optional<json>(std::move(out));
}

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

constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

std::int64_t distance_or_unlimited(std::int64_t minute, std::span<const Shift> shifts, int offset = 0) {
  return distance_to_shifts(minute, shifts, offset).value_or(kUnlimited);
}

bool is_work_type(std::string_view type) { return type == "work" || type == "auto"; }

struct Leave {
  std::vector<LeaveEntry> entries;
  bool full_day = false;
};

// The punches of the day before to the second day after, then the approved corrections of the work date.
Result<std::vector<DayPunch>> load_punches(core::Db& db, std::uint32_t user_no, const web::CivilDate& date) {
  std::vector<DayPunch> out;
  const std::string from = format_ymd(TRY(add_days(date, -1)));
  const std::string to = format_ymd(TRY(add_days(date, 2)));
  auto add = [&](const std::string& d, const std::string& t, DayPunch p) {
    const auto minute = parse_schedule_time(t);
    const auto day = parse_wb_date(d);
    if (!minute || !day) return;
    p.minute = days_between(date, *day) * 1440 + *minute;
    out.push_back(std::move(p));
  };
  {
    // The direction of a punch is that of the lowest event it was made from, else its own.
    auto stmt = TRY(db.prepare(
        "SELECT p.date,p.time,COALESCE(p.source,''),COALESCE(NULLIF(e.device_direction_snapshot,''),p.direction,''),"
        "COALESCE(e.source_device,'') FROM punches p LEFT JOIN access_events e ON e.id=(SELECT l.event_id FROM "
        "event_punch_links l WHERE l.user_no=p.user_no AND l.date=p.date AND l.time=p.time ORDER BY l.event_id "
        "LIMIT 1) WHERE p.user_no=?1 AND p.date BETWEEN ?2 AND ?3 ORDER BY p.date,p.time"));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), from, to));
    while (TRY(stmt.step())) {
      const std::string d = stmt.text(0), t = stmt.text(1);
      add(d, t, DayPunch{d + "T" + t, stmt.text(3), stmt.text(2), stmt.text(4), 0, false});
    }
  }
  auto stmt = TRY(db.prepare(
      "SELECT id,punch_date,punch_time,punch_kind FROM attendance_corrections WHERE user_no=?1 AND work_date=?2 "
      "AND status='approved'"));
  TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), format_ymd(date)));
  while (TRY(stmt.step())) {
    const std::string id = std::to_string(stmt.int64(0));
    add(stmt.text(1), stmt.text(2), DayPunch{"correction:" + id, stmt.text(3), "核准補登 #" + id, "", 0, true});
  }
  return out;
}

Result<Leave> load_leave(core::Db& db, std::uint32_t user_no, std::string_view date) {
  Leave out;
  auto stmt = TRY(db.prepare(
      "SELECT d.slot_start,d.slot_end,l.duration_kind,l.part FROM attendance_leave_days d JOIN "
      "attendance_leave_requests l ON l.id=d.request_id WHERE d.user_no=?1 AND d.work_date=?2 AND "
      "l.status='approved'"));
  TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), date));
  while (TRY(stmt.step())) {
    if (stmt.is_null(0) || stmt.is_null(1)) return fail("請假時段資料不完整", SQLITE_MISMATCH);
    LeaveEntry e{stmt.text(2), stmt.int64(0), stmt.int64(1), stmt.text(3)};
    out.full_day = out.full_day || e.duration_kind == "full_day";
    out.entries.push_back(std::move(e));
  }
  return out;
}

// The neighbour's arrangement: the workbench's, else the weekly roster model's; both are always asked, so an
// error of either ends the evaluation.
Result<std::optional<Arrangement>> neighbour_arrangement(core::Db& db, std::uint32_t user_no,
                                                         const std::optional<ResolvedDay>& resolved,
                                                         const web::CivilDate& date) {
  auto legacy = TRY(legacy_arrangement(db, user_no, date));
  if (resolved) return std::optional<Arrangement>(resolved->arrangement);
  return legacy;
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
    if (theirs < ours || (theirs == ours && offset < 0)) excluded.insert(p.key);
  }
}

struct ShiftChoice {
  std::vector<Shift> evaluated;
  std::vector<std::int64_t> candidates;
  std::vector<std::string> flags;
};

Result<ShiftChoice> choose_auto_shift(core::Db& db, std::int64_t person_id, const web::CivilDate& date,
                                      std::int64_t source_revision, const Arrangement& arrangement,
                                      std::span<const DayPunch> punches, std::span<const Span> leave_spans,
                                      bool full_day, std::int64_t now) {
  ShiftChoice out;
  const auto confirmed = TRY(db.query_int(
      "SELECT shift_index FROM attendance_wb_confirmations WHERE person_id=?1 AND work_date=?2 AND "
      "source_revision=?3 ORDER BY id DESC LIMIT 1",
      person_id, format_ymd(date), source_revision));
  std::vector<std::size_t> complete;
  const std::set<std::string> none;
  for (std::size_t i = 0; i < arrangement.shifts.size(); ++i) {
    const SegmentEvaluation e = evaluate_shift_segments(arrangement.shifts[i], punches, leave_spans, now, none);
    if (e.pairs.empty()) continue;
    if (e.pairs.front().in_minute) out.candidates.push_back(static_cast<std::int64_t>(i));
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
  std::int64_t latest_end = 0;
  for (const Shift& s : arrangement.shifts)
    if (!s.segments.empty()) latest_end = std::max(latest_end, s.segments.back().end + s.flex);
  if (!full_day && !(punches.empty() && now < latest_end))
    out.flags.emplace_back(punches.empty() ? kFlagShiftUnknown : kFlagAutoShift);
  return out;
}

}  // namespace

Result<std::optional<DayRow>> evaluate_live_person_day(core::Db& db, std::uint32_t user_no, std::int64_t person_id,
                                                       const web::CivilDate& date) {
  const std::string ymd = format_ymd(date);
  const web::CivilDate before = TRY(add_days(date, -1));
  const web::CivilDate after = TRY(add_days(date, 1));
  // The day and both neighbours in one range read: the neighbours are needed for the claims below anyway.
  const auto around = TRY(resolve_arrangements(db, person_id, before, 3));
  DayRow row;
  if (around[1]) {
    row.arrangement = around[1]->arrangement;
    row.source_revision = around[1]->source;
    row.source = around[1]->label;
  } else {
    if (!around[0] && !around[2]) return std::optional<DayRow>();
    auto legacy = TRY(legacy_arrangement(db, user_no, date));
    row.arrangement = legacy ? std::move(*legacy) : Arrangement{"unassigned", {}, ""};
    row.source_revision = 0;
    row.source = kNeighbourCheckSource;
  }

  {
    auto stmt = TRY(db.prepare("SELECT employment_start,employment_end,COALESCE(name,'') FROM users WHERE user_no=?1"));
    TRY(stmt.bind(1, static_cast<std::int64_t>(user_no)));
    if (!TRY(stmt.step())) return core::no_rows();
    const auto start = stmt.opt_text(0), end = stmt.opt_text(1);
    row.name = stmt.text(2);
    if ((start && !start->empty() && *start > ymd) || (end && !end->empty() && *end < ymd)) {
      row.arrangement = Arrangement{"unassigned", {}, std::string(kOutsideEmploymentNote)};
      row.source += " · ";
      row.source += kOutsideEmploymentNote;
    }
  }
  TRY(validate_arrangement(row.arrangement));
  const Arrangement& arrangement = row.arrangement;
  const bool work_type = is_work_type(arrangement.day_type);

  const std::vector<DayPunch> punches = TRY(load_punches(db, user_no, date));
  const Leave leave = TRY(load_leave(db, user_no, ymd));
  row.leave_approved = static_cast<std::int64_t>(leave.entries.size());
  const std::vector<Span> arrangement_leave = leave_minute_spans(arrangement.shifts, leave.entries);
  // Now is read once: the minute and the today test of the offline check use the same clock reading.
  const std::int64_t now = minutes_since(date);
  const bool is_today = now >= 0 && now < 1440;

  // Which shifts are evaluated.
  std::vector<Shift> evaluated;
  if (arrangement.day_type == "auto") {
    ShiftChoice choice = TRY(choose_auto_shift(db, person_id, date, row.source_revision, arrangement, punches,
                                               arrangement_leave, leave.full_day, now));
    evaluated = std::move(choice.evaluated);
    row.candidates = std::move(choice.candidates);
    row.flags = std::move(choice.flags);
  } else if (arrangement.day_type == "work") {
    evaluated = arrangement.shifts;
  }

  // Punches that a shift of the day before or after is closer to.
  std::set<std::string> excluded;
  for (const auto& [offset, index, day] : {std::tuple{-1, 0, before}, std::tuple{1, 2, after}}) {
    const auto neighbour = TRY(neighbour_arrangement(db, user_no, around[index], day));
    if (neighbour) claim_for_neighbour(*neighbour, offset, arrangement, punches, excluded);
  }

  // Each shift in turn, without the punches another shift of the day is closer to (ties to the earlier one).
  const std::vector<Span> evaluated_leave = leave_minute_spans(evaluated, leave.entries);
  std::vector<SegmentEvaluation> results;
  for (std::size_t i = 0; i < evaluated.size(); ++i) {
    std::set<std::string> own = excluded;
    const Shift& s = evaluated[i];
    for (const DayPunch& p : punches) {
      const std::int64_t mine = distance_or_unlimited(p.minute, std::span(&s, 1));
      for (std::size_t j = 0; j < evaluated.size(); ++j) {
        if (j == i) continue;
        const std::int64_t other = distance_or_unlimited(p.minute, std::span(&evaluated[j], 1));
        if (other < mine || (other == mine && j < i)) {
          own.insert(p.key);
          break;
        }
      }
    }
    SegmentEvaluation e = evaluate_shift_segments(s, punches, evaluated_leave, now, own);
    excluded.insert(e.used_keys.begin(), e.used_keys.end());
    for (const std::string& f : e.flags)
      row.flags.push_back(evaluated.size() > 1 ? s.name + std::string(kShiftFlagSeparator) + f : f);
    results.push_back(std::move(e));
  }

  // The punches shown.
  for (const DayPunch& p : punches) {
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

  row.pending_corrections = TRY(db.query_int(
      "SELECT COUNT(*) FROM attendance_corrections WHERE user_no=?1 AND work_date=?2 AND status='pending'",
      static_cast<std::int64_t>(user_no), ymd)).value_or(0);
  if (row.pending_corrections > 0) row.flags.emplace_back(kFlagCorrectionPending);

  {
    std::set<std::string> devices;
    for (const Shift& s : evaluated) devices.insert(s.devices.begin(), s.devices.end());
    auto stmt = TRY(db.prepare(
        "SELECT h.source_device FROM event_transport_health h JOIN configured_devices d ON "
        "d.device_key=h.source_device WHERE d.retired_at IS NULL AND h.state='transport_error'"));
    bool offline = false;
    while (TRY(stmt.step())) offline = offline || devices.empty() || devices.contains(stmt.text(0));
    if (work_type && is_today && offline) {
      row.flags.emplace_back(kFlagDeviceOffline);
      row.data_incomplete = true;
    }
  }

  {
    std::vector<Span> spans;
    auto stmt = TRY(db.prepare(
        "SELECT status,start_time,end_time FROM attendance_overtime_requests WHERE user_no=?1 AND work_date=?2 AND "
        "status IN ('pending','approved')"));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), ymd));
    while (TRY(stmt.step())) {
      if (stmt.text(0) == "pending") {
        ++row.overtime_pending;
        continue;
      }
      ++row.overtime_approved;
      const auto start = parse_schedule_time(stmt.text(1));
      if (!start) return fail(std::string(kOvertimeStartInvalidText));
      const auto end = parse_schedule_time(stmt.text(2));
      if (!end) return fail(std::string(kOvertimeEndInvalidText));
      spans.push_back({*start, *end > *start ? *end : *end + 1440});
    }
    for (const Span& s : spans) row.overtime_approved_minutes += s.end - s.start;
    for (const SegmentPair& p : row.pairs) {
      if (p.out_minute) row.overtime_observed_minutes += std::max<std::int64_t>(0, *p.out_minute - p.expected.end);
      if (!p.in_minute || !p.out_minute) continue;
      for (const Span& s : spans)
        row.overtime_approved_observed_overlap_minutes +=
            std::max<std::int64_t>(0, std::min(s.end, *p.out_minute) - std::max(s.start, *p.in_minute));
    }
  }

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
  row.shift = summarize_shifts(evaluated);
  return std::optional<DayRow>(std::move(row));
}

Result<std::optional<json>> evaluate_person_day(core::Db& db, std::uint32_t user_no, const web::CivilDate& date,
                                                ClosedMonthRows& closed) {
  const auto person = TRY(controller::find_person_id(db, user_no));
  if (!person) return std::optional<json>();
  if (auto frozen = TRY(closed.frozen_row(db, format_ymd(date), *person))) return frozen;
  auto row = TRY(evaluate_live_person_day(db, user_no, *person, date));
  if (!row) return std::optional<json>();
  return std::optional<json>(day_row_to_value(*row));
}

Result<std::optional<json>> evaluate_person_day(core::Db& db, std::uint32_t user_no, const web::CivilDate& date) {
  ClosedMonthRows closed;
  return evaluate_person_day(db, user_no, date, closed);
}

}  // namespace vorn::attendance
