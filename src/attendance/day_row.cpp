/*
 * Turns an evaluated day into JSON by two parallel paths. The functions ending in _value build
 * nlohmann values, whose objects sort their own members, while the put_ functions append text to
 * one string and have to name the members in sorted order by hand. day_row_to_value and
 * append_day_row are the tops of the two paths, so a change to a member, a null rule or a number's
 * form has to be made in both. The other functions build parts of a row: the shift summary, a
 * punch at a given minute and the test for a missing-punch flag.
 */
#include "attendance/day_row.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "attendance/dates.h"
#include "core/json_value.h"

namespace vorn::attendance {

namespace {

using nlohmann::json;

// An empty optional still yields a member, with null as its value, so the set of members in the
// output does not depend on the data. put_optional is the text twin.
template <typename T>
json optional_value(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Starts from json::array() because a default json is null: with no shifts the member has to read
// [], as put_array writes it.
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

// Zero and negative minutes both become null: 5 stays 5, while 0 and -3 give null.
// put_positive_or_null applies the same test.
json positive_or_null(std::int64_t n) { return n > 0 ? json(n) : json(nullptr); }

// The direct writer: members in the byte order of their names, as the value form sorts them.
void put_int(std::string& out, std::int64_t n) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code is not looked at.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void put_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void put_text(std::string& out, std::string_view s) { core::append_value_string(out, s); }

// put is called as put(out, item), so put_span, put_shift and the like can be passed as they are.
// The comma goes before each item but the first, which makes an empty vector [].
template <typename T, typename F>
void put_array(std::string& out, const std::vector<T>& items, F&& put) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    put(out, items[i]);
  }
  out += ']';
}

void put_texts(std::string& out, const std::vector<std::string>& items) {
  put_array(out, items, [](std::string& o, const std::string& s) { put_text(o, s); });
}

void put_span(std::string& out, const Span& s) {
  out += "{\"end\":";
  put_int(out, s.end);
  out += ",\"start\":";
  put_int(out, s.start);
  out += '}';
}

// Spells out by hand the members the value path gets from shift_to_value. A member added there
// needs its line here at its sorted place: one named delay would go between color and devices.
void put_shift(std::string& out, const Shift& s) {
  out += "{\"breaks\":";
  put_array(out, s.breaks, put_span);
  out += ",\"color\":";
  put_text(out, s.color);
  out += ",\"devices\":";
  put_texts(out, s.devices);
  out += ",\"duplicate\":";
  put_int(out, s.duplicate);
  out += ",\"early_grace\":";
  put_int(out, s.early_grace);
  out += ",\"flex\":";
  put_int(out, s.flex);
  out += ",\"late_grace\":";
  put_int(out, s.late_grace);
  out += ",\"name\":";
  put_text(out, s.name);
  out += ",\"segments\":";
  put_array(out, s.segments, put_span);
  out += ",\"window\":";
  put_int(out, s.window);
  out += '}';
}

template <typename T, typename F>
void put_optional(std::string& out, const std::optional<T>& v, F&& put) {
  if (v) put(out, *v);
  else out += "null";
}

void put_positive_or_null(std::string& out, std::int64_t n) {
  if (n > 0) put_int(out, n);
  else out += "null";
}

// No summary gives the integer 0, a finite number goes through append_value_double, and NaN or
// infinity gives null because JSON has no form for them. leave_units_value makes the same three
// choices, with json(0) as the integer.
void put_units(std::string& out, const std::optional<double>& units) {
  if (!units) out += '0';
  else if (std::isfinite(*units)) core::append_value_double(out, *units);
  else out += "null";
}

// The member order follows the bytes, so in_key precedes in_minute and out_key precedes
// out_minute. An absent key or minute is written as null rather than left out.
void put_pair(std::string& out, const SegmentPair& p) {
  out += "{\"early\":";
  put_int(out, p.early);
  out += ",\"expected\":";
  put_span(out, p.expected);
  out += ",\"in_key\":";
  put_optional(out, p.in_key, put_text);
  out += ",\"in_minute\":";
  put_optional(out, p.in_minute, put_int);
  out += ",\"late\":";
  put_int(out, p.late);
  out += ",\"observed\":";
  put_int(out, p.observed);
  out += ",\"out_key\":";
  put_optional(out, p.out_key, put_text);
  out += ",\"out_minute\":";
  put_optional(out, p.out_minute, put_int);
  out += ",\"segment\":";
  put_int(out, p.segment);
  out += ",\"shift_name\":";
  put_text(out, p.shift_name);
  out += ",\"status\":";
  put_text(out, p.status);
  out += '}';
}

void put_punch(std::string& out, const DayRowPunch& p) {
  out += "{\"date\":";
  put_text(out, p.date);
  out += ",\"device\":";
  put_text(out, p.device);
  out += ",\"direction\":";
  put_text(out, p.direction);
  out += ",\"exclusion\":";
  put_optional(out, p.exclusion, put_text);
  out += ",\"key\":";
  put_text(out, p.key);
  out += ",\"source\":";
  put_text(out, p.source);
  out += ",\"time\":";
  put_text(out, p.time);
  out += ",\"used\":";
  put_bool(out, p.used);
  out += '}';
}

void put_summary(std::string& out, const DayRowShift& s) {
  out += "{\"cross_midnight\":";
  put_bool(out, s.cross_midnight);
  out += ",\"end\":";
  put_text(out, s.end);
  out += ",\"name\":";
  put_text(out, s.name);
  out += ",\"rules\":";
  put_array(out, s.rules, put_shift);
  out += ",\"segments\":";
  put_texts(out, s.segments);
  out += ",\"start\":";
  put_text(out, s.start);
  out += '}';
}

}  // namespace

json leave_units_value(const std::optional<double>& units) {
  if (!units) return json(0);
  return std::isfinite(*units) ? json(*units) : json(nullptr);
}

// Describes the day as running from the first shift's first segment to the last shift's last
// segment. With 08:00-12:00 named A and 13:00-17:00 named B, start is 08:00, end is 17:00 and name
// is A＋B. rules copies both shifts, while segments lists those of the first shift alone. The
// result depends on the order of the input, which is not sorted here.
std::optional<DayRowShift> summarize_shifts(std::span<const Shift> evaluated) {
  if (evaluated.empty()) return std::nullopt;
  DayRowShift s;
  const Shift& first = evaluated.front();
  const Shift& last = evaluated.back();
  // A shift without segments counts as ending at minute 0, which keeps back() off an empty vector.
  const std::int64_t end = last.segments.empty() ? 0 : last.segments.back().end;
  // Minutes run on past midnight of the work date: an end of 1800 is 1440 + 360, six hours into
  // the next day. An end of exactly 1440 counts as crossing too.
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

// The date can differ from the work date, because a minute of 1440 or more belongs to a later day.
// An error from minute_date is passed on. In the result key, source, device and direction are
// still empty and used is false.
Result<DayRowPunch> row_punch_at(const web::CivilDate& work_date, std::int64_t minute) {
  DayRowPunch p;
  p.date = format_ymd(TRY(minute_date(work_date, minute)));
  p.time = minutes_to_hhmm(minute);
  return p;
}

// Searches inside the flag rather than comparing it whole, so a flag with a shift name and
// separator in front still counts. 休息日有打卡 and 未排班有打卡 do not match: they contain 打卡 but neither 缺
// nor the unbroken 未打卡.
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
  v["leave_approved_units"] = leave_units_value(r.leave_approved_units);
  v["leave_label"] = r.leave_label;
  v["leave_pending"] = r.leave_pending;
  v["leave_pending_units"] = leave_units_value(r.leave_pending_units);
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
  // One matching flag is enough. append_day_row repeats this loop and has to use the same test.
  for (const std::string& f : r.flags) segment_review = segment_review || is_segment_review_flag(f);
  v["segment_review"] = segment_review;
  v["shift"] = r.shift ? shift_summary_value(*r.shift) : json(nullptr);
  v["source"] = r.source;
  v["source_revision"] = r.source_revision;
  v["status"] = r.status;
  v["user_no"] = r.user_no;
  return v;
}

// Adds to out without clearing it, so a caller can place several rows in one buffer and supply the
// commas between them. Each new member needs its literal at the sorted position here and its
// counterpart in day_row_to_value.
void append_day_row(std::string& out, const DayRow& r) {
  out += "{\"arrangement\":{\"day_type\":";
  put_text(out, r.arrangement.day_type);
  out += ",\"note\":";
  put_text(out, r.arrangement.note);
  out += ",\"shifts\":";
  put_array(out, r.arrangement.shifts, put_shift);
  out += "},\"candidates\":";
  put_array(out, r.candidates, put_int);
  out += ",\"data_incomplete\":";
  put_bool(out, r.data_incomplete);
  out += ",\"date\":";
  put_text(out, r.date);
  out += ",\"day_type\":";
  put_text(out, r.day_type);
  out += ",\"early_minutes\":";
  put_positive_or_null(out, r.early_minutes);
  out += ",\"engine\":";
  put_text(out, kDayRowEngine);
  out += ",\"expected_minutes\":";
  put_int(out, r.expected_minutes);
  out += ",\"first\":";
  put_text(out, r.first);
  out += ",\"flags\":";
  put_texts(out, r.flags);
  out += ",\"last\":";
  put_text(out, r.last);
  out += ",\"late_minutes\":";
  put_positive_or_null(out, r.late_minutes);
  out += ",\"leave_approved\":";
  put_int(out, r.leave_approved);
  out += ",\"leave_approved_units\":";
  put_units(out, r.leave_approved_units);
  out += ",\"leave_label\":";
  put_text(out, r.leave_label);
  out += ",\"leave_pending\":";
  put_int(out, r.leave_pending);
  out += ",\"leave_pending_units\":";
  put_units(out, r.leave_pending_units);
  out += ",\"name\":";
  put_text(out, r.name);
  out += ",\"needs_review\":";
  put_bool(out, !r.flags.empty());
  out += ",\"observed_minutes\":";
  put_int(out, r.observed_minutes);
  out += ",\"overtime_approved\":";
  put_int(out, r.overtime_approved);
  out += ",\"overtime_approved_minutes\":";
  put_int(out, r.overtime_approved_minutes);
  out += ",\"overtime_approved_observed_overlap_minutes\":";
  put_int(out, r.overtime_approved_observed_overlap_minutes);
  out += ",\"overtime_observed_minutes\":";
  put_int(out, r.overtime_observed_minutes);
  out += ",\"overtime_pending\":";
  put_int(out, r.overtime_pending);
  out += ",\"pairs\":";
  put_array(out, r.pairs, put_pair);
  out += ",\"pending_corrections\":";
  put_int(out, r.pending_corrections);
  out += ",\"person_id\":";
  put_int(out, r.person_id);
  out += ",\"punch_count\":";
  put_int(out, static_cast<std::int64_t>(r.punches.size()));
  out += ",\"punches\":";
  put_array(out, r.punches, put_punch);
  out += ",\"record_mode\":";
  put_text(out, kDayRowRecordMode);
  // schedule_warnings is a fixed empty array with no field of DayRow behind it, so it is part of
  // the literal. It stands ahead of segment_review because c sorts before e.
  out += ",\"schedule_warnings\":[],\"segment_review\":";
  bool segment_review = false;
  for (const std::string& f : r.flags) segment_review = segment_review || is_segment_review_flag(f);
  put_bool(out, segment_review);
  out += ",\"shift\":";
  put_optional(out, r.shift, put_summary);
  out += ",\"source\":";
  put_text(out, r.source);
  out += ",\"source_revision\":";
  put_int(out, r.source_revision);
  out += ",\"status\":";
  put_text(out, r.status);
  out += ",\"user_no\":";
  put_int(out, r.user_no);
  out += '}';
}

std::string write_day_row(const DayRow& row) {
  std::string out;
  append_day_row(out, row);
  return out;
}

}  // namespace vorn::attendance
