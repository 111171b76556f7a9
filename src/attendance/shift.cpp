/*
 * Converts a shift between JSON and its struct, and checks its limits. Reading accepts an object
 * with named members or an array of values in a fixed order; both forms end in read_fields, which
 * fills the struct. Reading checks shape and types, while the rules on lengths, order and ranges
 * are in validate_shift, which read_shift does not call. Two writers produce the same members, one
 * as text and one as a JSON value.
 */
#include "attendance/shift.h"

#include <array>
#include <nlohmann/json.hpp>

#include "attendance/record_reader.h"
#include "core/json_text.h"
#include "core/text.h"

namespace vorn::attendance {

namespace reader {

namespace {

using core::JsonValue;

// The order is a contract: read_fields picks values by these positions, and the array form of a
// shift lists its values in the same order. A new field needs its index there too.
constexpr std::array<std::string_view, 10> kShiftFields = {"name",        "segments", "breaks",    "flex",
                                                           "late_grace",  "early_grace", "window", "duplicate",
                                                           "devices",     "color"};

// Accepts either [start, end] or an object with both names. [540, 720] and {"start":540,"end":720}
// give the same span.
Read<Span> read_span(const JsonValue& v) {
  if (v.is_array()) {
    if (v.items.size() != 2)
      return refuse("invalid length " + std::to_string(v.items.size()) + ", expected struct Span with 2 elements",
                    v.pos);
    return Span{TRY(read_i64(v.items[0])), TRY(read_i64(v.items[1]))};
  }
  if (!v.is_object()) return invalid_type(v, "struct Span");
  const JsonValue* start = nullptr;
  const JsonValue* end = nullptr;
  for (const auto& [key, member] : v.members) {
    // slot points at the variable for this key, so one test catches a repeat of either name. The
    // pointers refer into v, and the numbers are read only after both are known to be present.
    const JsonValue** slot = key == "start" ? &start : key == "end" ? &end : nullptr;
    if (!slot) continue;  // a span's other members are skipped
    if (*slot) return refuse("duplicate field " + quoted_name(key), member.pos);
    *slot = &member;
  }
  if (!start) return refuse("missing field `start`", v.pos);
  if (!end) return refuse("missing field `end`", v.pos);
  return Span{TRY(read_i64(*start)), TRY(read_i64(*end))};
}

Read<std::vector<Span>> read_spans(const JsonValue& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<Span> out;
  out.reserve(v.items.size());
  for (const JsonValue& item : v.items) out.push_back(TRY(read_span(item)));
  return out;
}

Read<std::vector<std::string>> read_strings(const JsonValue& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const JsonValue& item : v.items) out.push_back(TRY(read_string(item)));
  return out;
}

// Fills the shift from the ten values in declared order (absent ones keep the defaults).
Read<Shift> read_fields(const std::array<const JsonValue*, 10>& f) {
  Shift s;
  if (f[0]) s.name = TRY(read_string(*f[0]));
  if (f[1]) s.segments = TRY(read_spans(*f[1]));
  if (f[2]) s.breaks = TRY(read_spans(*f[2]));
  // Field i of this list sits at position 3 + i, so i = 2 reads early_grace from f[5]. The list
  // must keep the order of kShiftFields.
  std::int64_t* ints[] = {&s.flex, &s.late_grace, &s.early_grace, &s.window, &s.duplicate};
  for (std::size_t i = 0; i < 5; ++i)
    if (f[3 + i]) *ints[i] = TRY(read_i64(*f[3 + i]));
  if (f[8]) s.devices = TRY(read_strings(*f[8]));
  if (f[9]) s.color = TRY(read_string(*f[9]));
  return s;
}

}  // namespace

Read<Shift> read_shift(const JsonValue& v) {
  std::array<const JsonValue*, 10> fields{};
  if (v.is_array()) {
    // The name and the segments have no default, hence the minimum of two. Trailing values may be
    // left out: an array of three sets the breaks too and leaves the rest at their defaults.
    if (v.items.size() < 2 || v.items.size() > kShiftFields.size())
      return refuse("invalid length " + std::to_string(v.items.size()) + ", expected struct Shift with 10 elements",
                    v.pos);
    for (std::size_t i = 0; i < v.items.size(); ++i) fields[i] = &v.items[i];
    return read_fields(fields);
  }
  auto members = TRY(read_members(v, "Shift", kShiftFields));
  std::copy(members.begin(), members.end(), fields.begin());
  // Only the object form needs these checks, since the length test already ensures both values in
  // the array form.
  TRY(required(v, fields[0], "name"));
  TRY(required(v, fields[1], "segments"));
  return read_fields(fields);
}

}  // namespace reader

namespace {

using reader::read_shift;

void append_i64(std::string& out, std::int64_t n) { out += std::to_string(n); }

void append_spans(std::string& out, const std::vector<Span>& spans) {
  out += '[';
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i) out += ',';
    out += "{\"start\":";
    append_i64(out, spans[i].start);
    out += ",\"end\":";
    append_i64(out, spans[i].end);
    out += '}';
  }
  out += ']';
}

}  // namespace

Result<Shift> shift_from_value(const core::JsonValue& value) { return reader::from_value(value, read_shift); }

Result<Shift> parse_shift_json(std::string_view text) { return reader::from_text(text, read_shift); }

// Writes every field, defaults included, under the names read_shift expects. The text is built by
// hand and keeps the declared order, whereas the object from shift_to_value sorts its keys by
// name.
std::string write_shift_json(const Shift& s) {
  std::string out = "{\"name\":";
  core::append_json_string(out, s.name);
  out += ",\"segments\":";
  append_spans(out, s.segments);
  out += ",\"breaks\":";
  append_spans(out, s.breaks);
  const std::pair<const char*, std::int64_t> ints[] = {{"flex", s.flex},          {"late_grace", s.late_grace},
                                                       {"early_grace", s.early_grace}, {"window", s.window},
                                                       {"duplicate", s.duplicate}};
  for (const auto& [key, n] : ints) {
    out += ",\"";
    out += key;
    out += "\":";
    append_i64(out, n);
  }
  out += ",\"devices\":[";
  for (std::size_t i = 0; i < s.devices.size(); ++i) {
    if (i) out += ',';
    core::append_json_string(out, s.devices[i]);
  }
  out += "],\"color\":";
  core::append_json_string(out, s.color);
  out += '}';
  return out;
}

nlohmann::json span_to_value(const Span& span) { return {{"start", span.start}, {"end", span.end}}; }

nlohmann::json shift_to_value(const Shift& s) {
  auto spans = [](const std::vector<Span>& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const Span& span : list) out.push_back(span_to_value(span));
    return out;
  };
  nlohmann::json v = nlohmann::json::object();
  v["name"] = s.name;
  v["segments"] = spans(s.segments);
  v["breaks"] = spans(s.breaks);
  v["flex"] = s.flex;
  v["late_grace"] = s.late_grace;
  v["early_grace"] = s.early_grace;
  v["window"] = s.window;
  v["duplicate"] = s.duplicate;
  v["devices"] = s.devices;
  v["color"] = s.color;
  return v;
}

// Times are minutes from midnight of the shift's first day, so values past 1440 fall on the next
// day. A night shift from 22:00 to 06:00 is 1320 to 1800: it starts within the day, lasts 480
// minutes and stays under 2880. The first failed rule decides the message.
Result<void> validate_shift(const Shift& s) {
  // The length is counted in characters, not bytes, so 40 Chinese characters pass. Trimming serves
  // only to refuse a blank name; the stored name keeps its spaces.
  if (core::trim_unicode_space(s.name).empty() || core::utf8_char_count(s.name) > 40)
    return fail("班別名稱需為 1～40 個字");
  if (s.segments.empty() || s.segments.size() > 4) return fail("工作時段需有 1～4 段");
  // Taking the first and last segment relies on the emptiness check just above.
  const Span& first = s.segments.front();
  if (first.start < 0 || first.start > 1439) return fail("第一段開始需位於當日");
  if (s.segments.back().end - first.start > 1440) return fail("一個班別不得超過 24 小時；請拆成不同班次");
  for (std::size_t i = 0; i < s.segments.size(); ++i) {
    const Span& seg = s.segments[i];
    // A segment may begin exactly where the previous one ends, as with 480 to 720 and 720 to 1020.
    if (seg.start < 0 || seg.end <= seg.start || seg.end > 2880 || (i > 0 && seg.start < s.segments[i - 1].end))
      return fail("工作時段須依序排列、結束晚於開始且不得重疊");
  }
  if (s.breaks.size() > 8) return fail("休息時段最多 8 段");
  for (std::size_t i = 0; i < s.breaks.size(); ++i) {
    const Span& b = s.breaks[i];
    bool inside = false;
    // A break must fit within a single segment. With segments 540 to 720 and 780 to 1080, a break
    // from 700 to 800 is refused because neither holds all of it.
    for (const Span& seg : s.segments) inside = inside || (seg.start <= b.start && b.end <= seg.end);
    bool overlaps = false;
    // Compares with every earlier break, so breaks may come in any order. Breaks that only touch,
    // such as 720 to 730 and 730 to 740, do not overlap.
    for (std::size_t j = 0; j < i; ++j) overlaps = overlaps || (b.start < s.breaks[j].end && b.end > s.breaks[j].start);
    if (b.end <= b.start || !inside || overlaps)
      return fail("無薪休息須在工作段內且不得重疊；工作段之間的空檔不必再設定休息");
  }
  // Both bounds are allowed values. The window has a minimum of 5, so unlike the other four it
  // cannot be 0.
  auto within = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; };
  if (!within(s.flex, 0, 180) || !within(s.late_grace, 0, 60) || !within(s.early_grace, 0, 60) ||
      !within(s.window, 5, 240) || !within(s.duplicate, 0, 10))
    return fail("彈性到班、寬限或打卡範圍超出允許值");
  if (s.flex > 0 && s.segments.size() > 1) return fail("彈性到班限單段班；多段班請明確指定各段時間");
  if (s.devices.size() > 200) return fail("考勤卡機清單無效");
  // Device keys are measured in bytes, unlike the name. An empty list passes, but an empty key
  // does not.
  for (const std::string& key : s.devices)
    if (key.empty() || key.size() > 160) return fail("考勤卡機清單無效");
  return {};
}

}  // namespace vorn::attendance
