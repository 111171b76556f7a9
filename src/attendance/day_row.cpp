#include "attendance/day_row.h"

#include <nlohmann/json.hpp>

#include "attendance/dates.h"
#include "core/json_value.h"

namespace vorn::attendance {

namespace {

using nlohmann::json;

template <typename T>
json optional_value(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json shifts_value(std::span<const Shift> shifts) {
  json out = json::array();
  for (const Shift& s : shifts) out.push_back(shift_to_value(s));
  return out;
}

json punch_to_value(const DayRowPunch& p) {
  json v = json::object();
  v["date"] = p.date;
  v["device"] = p.device;
  v["direction"] = p.direction;
  v["exclusion"] = optional_value(p.exclusion);
  v["key"] = p.key;
  v["source"] = p.source;
  v["time"] = p.time;
  v["used"] = p.used;
  return v;
}

json shift_summary_value(const DayRowShift& s) {
  json v = json::object();
  v["cross_midnight"] = s.cross_midnight;
  v["end"] = s.end;
  v["name"] = s.name;
  v["rules"] = shifts_value(s.rules);
  v["segments"] = s.segments;
  v["start"] = s.start;
  return v;
}

json positive_or_null(std::int64_t n) { return n > 0 ? json(n) : json(nullptr); }

}  // namespace

std::optional<DayRowShift> summarize_shifts(std::span<const Shift> evaluated) {
  if (evaluated.empty()) return std::nullopt;
  DayRowShift s;
  const Shift& first = evaluated.front();
  const Shift& last = evaluated.back();
  const std::int64_t end = last.segments.empty() ? 0 : last.segments.back().end;
  s.cross_midnight = end >= 1440;
  s.end = minutes_to_hhmm(end);
  for (std::size_t i = 0; i < evaluated.size(); ++i) {
    if (i) s.name += kShiftNameJoiner;
    s.name += evaluated[i].name;
  }
  s.rules.assign(evaluated.begin(), evaluated.end());
  for (const Span& seg : first.segments) s.segments.push_back(minutes_to_hhmm(seg.start) + "-" + minutes_to_hhmm(seg.end));
  s.start = minutes_to_hhmm(first.segments.empty() ? 0 : first.segments.front().start);
  return s;
}

Result<DayRowPunch> row_punch_at(const web::CivilDate& work_date, std::int64_t minute) {
  DayRowPunch p;
  p.date = format_ymd(TRY(minute_date(work_date, minute)));
  p.time = minutes_to_hhmm(minute);
  return p;
}

bool is_segment_review_flag(std::string_view flag) {
  return flag.find("缺") != std::string_view::npos || flag.find("未打卡") != std::string_view::npos;
}

json arrangement_to_value(const Arrangement& a) {
  json v = json::object();
  v["day_type"] = a.day_type;
  v["note"] = a.note;
  v["shifts"] = shifts_value(a.shifts);
  return v;
}

json pair_to_value(const SegmentPair& p) {
  json v = json::object();
  v["early"] = p.early;
  v["expected"] = span_to_value(p.expected);
  v["in_key"] = optional_value(p.in_key);
  v["in_minute"] = optional_value(p.in_minute);
  v["late"] = p.late;
  v["observed"] = p.observed;
  v["out_key"] = optional_value(p.out_key);
  v["out_minute"] = optional_value(p.out_minute);
  v["segment"] = p.segment;
  v["shift_name"] = p.shift_name;
  v["status"] = p.status;
  return v;
}

json day_row_to_value(const DayRow& r) {
  json v = json::object();
  v["arrangement"] = arrangement_to_value(r.arrangement);
  v["candidates"] = r.candidates;
  v["data_incomplete"] = r.data_incomplete;
  v["date"] = r.date;
  v["day_type"] = r.day_type;
  v["early_minutes"] = positive_or_null(r.early_minutes);
  v["engine"] = kDayRowEngine;
  v["expected_minutes"] = r.expected_minutes;
  v["first"] = r.first;
  v["flags"] = r.flags;
  v["last"] = r.last;
  v["late_minutes"] = positive_or_null(r.late_minutes);
  v["leave_approved"] = r.leave_approved;
  v["leave_approved_units"] = r.leave_approved_units;
  v["leave_label"] = r.leave_label;
  v["leave_pending"] = r.leave_pending;
  v["leave_pending_units"] = r.leave_pending_units;
  v["name"] = r.name;
  v["needs_review"] = !r.flags.empty();
  v["observed_minutes"] = r.observed_minutes;
  v["overtime_approved"] = r.overtime_approved;
  v["overtime_approved_minutes"] = r.overtime_approved_minutes;
  v["overtime_approved_observed_overlap_minutes"] = r.overtime_approved_observed_overlap_minutes;
  v["overtime_observed_minutes"] = r.overtime_observed_minutes;
  v["overtime_pending"] = r.overtime_pending;
  json pairs = json::array();
  for (const SegmentPair& p : r.pairs) pairs.push_back(pair_to_value(p));
  v["pairs"] = std::move(pairs);
  v["pending_corrections"] = r.pending_corrections;
  v["person_id"] = r.person_id;
  v["punch_count"] = r.punches.size();
  json punches = json::array();
  for (const DayRowPunch& p : r.punches) punches.push_back(punch_to_value(p));
  v["punches"] = std::move(punches);
  v["record_mode"] = kDayRowRecordMode;
  v["schedule_warnings"] = json::array();
  bool segment_review = false;
  for (const std::string& f : r.flags) segment_review = segment_review || is_segment_review_flag(f);
  v["segment_review"] = segment_review;
  v["shift"] = r.shift ? shift_summary_value(*r.shift) : json(nullptr);
  v["source"] = r.source;
  v["source_revision"] = r.source_revision;
  v["status"] = r.status;
  v["user_no"] = r.user_no;
  return v;
}

std::string write_day_row(const DayRow& row) { return core::write_value_json(day_row_to_value(row)); }

}  // namespace vorn::attendance
