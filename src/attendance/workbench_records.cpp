/*
 * Turns JSON into workbench records, writes records back as compact text and checks their limits.
 * The readers nest: read_plan uses read_arrangement, read_batch uses read_day_edit, and read_apply
 * reaches the reviews through read_input. They check shape only, so a plan or arrangement from
 * outside still needs validate_plan or validate_arrangement. The writers emit members in a fixed
 * order under the names the readers know. The date rules and shift ends here also serve the grid
 * and the day writer.
 */
#include "attendance/workbench_records.h"

#include <algorithm>

#include "attendance/dates.h"
#include "attendance/leave_rules.h"
#include "attendance/record_reader.h"
#include "core/json_text.h"
#include "core/text.h"

namespace vorn::attendance {

namespace {

using core::JsonValue;
using namespace reader;

// The order in these tables is a contract with the readers: m[i] is the member named at position
// i, so moving a name without changing its reader swaps values.
constexpr std::string_view kArrangementFields[] = {"day_type", "shifts", "note"};
constexpr std::string_view kPlanFields[] = {"name", "mode", "days", "cycle_start", "holiday_policy"};
constexpr std::string_view kAssignmentFields[] = {"user_nos", "plan_id", "from", "to", "revision", "reason"};
constexpr std::string_view kDayEditFields[] = {"user_no", "date", "arrangement"};
constexpr std::string_view kBatchFields[] = {"revision", "edits", "reason"};
constexpr std::string_view kReviewFields[] = {"skip", "replace", "user_no", "shifts"};
constexpr std::string_view kInputFields[] = {"month", "workbook", "review"};
constexpr std::string_view kApplyFields[] = {"input", "preview", "reason"};

// Only work and auto carry shifts; validate_arrangement requires the others to have none.
constexpr std::string_view kDayTypes[] = {"work", "auto", "rest", "regular_off", "rest_day", "holiday", "unassigned"};

// shifts and note may be left out and keep their defaults, but a null is handed on to their
// readers. Members tested with absent_or_null elsewhere treat null as left out.
Read<Arrangement> read_arrangement(const JsonValue& v) {
  const auto m = TRY(read_members(v, "Arrangement", kArrangementFields));
  Arrangement a;
  a.day_type = TRY(read_string(*TRY(required(v, m[0], "day_type"))));
  if (m[1]) a.shifts = TRY(read_list<Shift>(*m[1], read_shift));
  if (m[2]) a.note = TRY(read_string(*m[2]));
  return a;
}

Read<Plan> read_plan(const JsonValue& v) {
  const auto m = TRY(read_members(v, "Plan", kPlanFields));
  Plan p;
  p.name = TRY(read_string(*TRY(required(v, m[0], "name"))));
  p.mode = TRY(read_string(*TRY(required(v, m[1], "mode"))));
  p.days = TRY(read_list<Arrangement>(*TRY(required(v, m[2], "days")), read_arrangement));
  p.cycle_start = TRY(read_string(*TRY(required(v, m[3], "cycle_start"))));
  if (m[4]) p.holiday_policy = TRY(read_string(*m[4]));
  return p;
}

Read<Assignment> read_assignment(const JsonValue& v) {
  const auto m = TRY(read_members(v, "Assignment", kAssignmentFields));
  Assignment a;
  a.user_nos = TRY(read_list<std::uint32_t>(*TRY(required(v, m[0], "user_nos")), read_u32));
  a.plan_id = TRY(read_i64(*TRY(required(v, m[1], "plan_id"))));
  a.from = TRY(read_string(*TRY(required(v, m[2], "from"))));
  if (!absent_or_null(m[3])) a.to = TRY(read_string(*m[3]));
  a.revision = TRY(read_i64(*TRY(required(v, m[4], "revision"))));
  a.reason = TRY(read_string(*TRY(required(v, m[5], "reason"))));
  return a;
}

// A missing or null arrangement leaves the field empty; save_wb_days then stores the inherit
// marker for that day.
Read<DayEdit> read_day_edit(const JsonValue& v) {
  const auto m = TRY(read_members(v, "DayEdit", kDayEditFields));
  DayEdit e;
  e.user_no = TRY(read_u32(*TRY(required(v, m[0], "user_no"))));
  e.date = TRY(read_string(*TRY(required(v, m[1], "date"))));
  if (!absent_or_null(m[2])) e.arrangement = TRY(read_arrangement(*m[2]));
  return e;
}

Read<Batch> read_batch(const JsonValue& v) {
  const auto m = TRY(read_members(v, "Batch", kBatchFields));
  Batch b;
  b.revision = TRY(read_i64(*TRY(required(v, m[0], "revision"))));
  b.edits = TRY(read_list<DayEdit>(*TRY(required(v, m[1], "edits")), read_day_edit));
  b.reason = TRY(read_string(*TRY(required(v, m[2], "reason"))));
  return b;
}

// Three items are answered with "invalid length 3, expected an array of length 4", five with
// "invalid length 5, expected fewer elements in array".
Read<std::array<std::string, 4>> read_four_texts(const JsonValue& v) {
  if (!v.is_array()) return invalid_type(v, "an array of length 4");
  if (v.items.size() != 4)
    return refuse("invalid length " + std::to_string(v.items.size()) + ", expected " +
                      (v.items.size() < 4 ? "an array of length 4" : "fewer elements in array"),
                  v.pos);
  std::array<std::string, 4> out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = TRY(read_string(v.items[i]));
  return out;
}

// Every member is optional, so an empty object is a valid review that keeps the defaults.
Read<Review> read_review(const JsonValue& v) {
  const auto m = TRY(read_members(v, "Review", kReviewFields));
  Review r;
  if (m[0]) r.skip = TRY(read_bool(*m[0]));
  if (m[1]) r.replace = TRY(read_bool(*m[1]));
  if (!absent_or_null(m[2])) r.user_no = TRY(read_u32(*m[2]));
  if (!absent_or_null(m[3])) r.shifts = TRY(read_four_texts(*m[3]));
  return r;
}

// The review member: row numbers in decimal digits, each once.
Read<std::map<std::uint32_t, Review>> read_review_map(const JsonValue& v) {
  if (!v.is_object()) return invalid_type(v, "a map");
  std::map<std::uint32_t, Review> out;
  for (const auto& [name, member] : v.members) {
    // Ten digits reach at most 9999999999, which fits 64 bits, so the sum cannot overflow before
    // the test against 4294967295. An empty name, a sign or a space makes digits false.
    std::uint64_t row = 0;
    bool digits = !name.empty() && name.size() <= 10;
    for (char c : name) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) row = row * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits || row > 4294967295u) {
      std::string found = "string ";
      core::append_json_string(found, name);
      return refuse("invalid value: " + found + ", expected u32", member.pos);
    }
    // Rows are compared as numbers, so 7 and 07 are the same row and the second is refused.
    if (out.contains(static_cast<std::uint32_t>(row))) return refuse("duplicate field " + quoted_name(name), member.pos);
    out.emplace(static_cast<std::uint32_t>(row), TRY(read_review(member)));
  }
  return out;
}

Read<Input> read_input(const JsonValue& v) {
  const auto m = TRY(read_members(v, "Input", kInputFields));
  Input in;
  in.month = TRY(read_string(*TRY(required(v, m[0], "month"))));
  in.workbook = TRY(read_string(*TRY(required(v, m[1], "workbook"))));
  if (m[2]) in.review = TRY(read_review_map(*m[2]));
  return in;
}

Read<Apply> read_apply(const JsonValue& v) {
  const auto m = TRY(read_members(v, "Apply", kApplyFields));
  Apply a;
  a.input = TRY(read_input(*TRY(required(v, m[0], "input"))));
  a.preview = TRY(read_string(*TRY(required(v, m[1], "preview"))));
  if (m[2]) a.reason = TRY(read_string(*m[2]));
  return a;
}

// The caller has to pass first for the opening member of each object, or the text would start with
// a comma.
void append_member(std::string& out, std::string_view name, bool first = false) {
  if (!first) out += ',';
  core::append_json_string(out, name);
  out += ':';
}

void append_text(std::string& out, std::string_view name, std::string_view value, bool first = false) {
  append_member(out, name, first);
  core::append_json_string(out, value);
}

// write_one appends to the same out, which its lambda captured; only the name, brackets and commas
// come from here. The list cannot open an object, since its name is always written after a comma.
template <typename T, typename F>
void append_list(std::string& out, std::string_view name, const T& items, F&& write_one) {
  append_member(out, name);
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write_one(items[i]);
  }
  out += ']';
}

void append_arrangement(std::string& out, const Arrangement& a) {
  out += '{';
  append_text(out, "day_type", a.day_type, true);
  append_list(out, "shifts", a.shifts, [&](const Shift& s) { out += write_shift_json(s); });
  append_text(out, "note", a.note);
  out += '}';
}

}  // namespace

// Each wrapper only picks the reader for its type; none of them applies the limits checked further
// down.
Result<Arrangement> arrangement_from_value(const JsonValue& value) { return from_value(value, read_arrangement); }
Result<Arrangement> parse_arrangement_json(std::string_view text) { return from_text(text, read_arrangement); }
Result<Plan> plan_from_value(const JsonValue& value) { return from_value(value, read_plan); }
Result<Plan> parse_plan_json(std::string_view text) { return from_text(text, read_plan); }
Result<Assignment> assignment_from_value(const JsonValue& value) { return from_value(value, read_assignment); }
Result<DayEdit> day_edit_from_value(const JsonValue& value) { return from_value(value, read_day_edit); }
Result<Batch> batch_from_value(const JsonValue& value) { return from_value(value, read_batch); }
Result<Review> review_from_value(const JsonValue& value) { return from_value(value, read_review); }
Result<Input> input_from_value(const JsonValue& value) { return from_value(value, read_input); }
Result<Apply> apply_from_value(const JsonValue& value) { return from_value(value, read_apply); }

std::string write_arrangement_json(const Arrangement& arrangement) {
  std::string out;
  append_arrangement(out, arrangement);
  return out;
}

// All five members are written, so a holiday_policy left out of the input is stored with its
// default.
std::string write_plan_json(const Plan& p) {
  std::string out = "{";
  append_text(out, "name", p.name, true);
  append_text(out, "mode", p.mode);
  append_list(out, "days", p.days, [&](const Arrangement& a) { append_arrangement(out, a); });
  append_text(out, "cycle_start", p.cycle_start);
  append_text(out, "holiday_policy", p.holiday_policy);
  out += '}';
  return out;
}

// The map keeps rows in number order, 2 before 10, so equal inputs give equal text however their
// rows were sent. An unset user_no or shifts is written as null, which read_review takes as
// absent.
std::string write_input_json(const Input& in) {
  std::string out = "{";
  append_text(out, "month", in.month, true);
  append_text(out, "workbook", in.workbook);
  append_member(out, "review");
  out += '{';
  bool first = true;
  for (const auto& [row, r] : in.review) {
    append_member(out, std::to_string(row), first);
    first = false;
    out += '{';
    append_member(out, "skip", true);
    out += r.skip ? "true" : "false";
    append_member(out, "replace");
    out += r.replace ? "true" : "false";
    append_member(out, "user_no");
    if (r.user_no) core::append_json_uint(out, *r.user_no);
    else out += "null";
    if (r.shifts) {
      append_list(out, "shifts", *r.shifts, [&](const std::string& t) { core::append_json_string(out, t); });
    } else {
      append_member(out, "shifts");
      out += "null";
    }
    out += '}';
  }
  out += "}}";
  return out;
}

// A last segment 1320–1800 with flex 30 gives 1830. The last segment is taken as the latest one,
// and a shift without segments gives flex alone.
std::int64_t shift_end_with_flex(const Shift& shift) {
  return (shift.segments.empty() ? 0 : shift.segments.back().end) + shift.flex;
}

// An end at exactly 1440 stays within the day; 1430 with flex 20 makes 1450 and crosses.
bool crosses_midnight(const Shift& shift) { return shift_end_with_flex(shift) > 1440; }

Result<void> validate_arrangement(const Arrangement& a) {
  if (std::find(std::begin(kDayTypes), std::end(kDayTypes), a.day_type) == std::end(kDayTypes))
    return fail(std::string(kDayTypeText));
  if (core::utf8_char_count(a.note) > 100) return fail(std::string(kNoteTooLongText));
  const bool working = a.day_type == "work" || a.day_type == "auto";
  if (working ? (a.shifts.empty() || a.shifts.size() > 4) : !a.shifts.empty())
    return fail(std::string(kShiftCountText));
  // Comes before the overlap loop, which takes segments.front() and so needs shifts with at least
  // one segment.
  for (const Shift& s : a.shifts) TRY(validate_shift(s));
  // Shifts of a work day must follow one another, flex included: after an end of 1020 with flex 30
  // the next may start at 1050 but not at 1049. Shifts of an auto day are not compared.
  if (a.day_type == "work")
    for (std::size_t i = 1; i < a.shifts.size(); ++i)
      if (a.shifts[i].segments.front().start < shift_end_with_flex(a.shifts[i - 1]))
        return fail(std::string(kShiftOverlapText));
  return {};
}

// An accepted date equals its canonical text, so other code can compare dates and use them as keys
// as plain strings.
Result<web::CivilDate> parse_wb_date(std::string_view text) {
  // Year, month and day as runs of digits between two hyphens; a one-digit month reads, then fails the
  // canonical form below.
  int parts[3] = {0, 0, 0};
  std::size_t i = 0;
  for (int p = 0; p < 3; ++p) {
    if (p > 0) {
      if (i >= text.size() || text[i] != '-') return fail(std::string(kDateFormatText));
      ++i;
    }
    // Nine digits fit an int; the loop stops there and a tenth is refused by the test after it, so
    // the number cannot overflow.
    const std::size_t begin = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 9) parts[p] = parts[p] * 10 + (text[i++] - '0');
    if (i == begin || (i < text.size() && text[i] >= '0' && text[i] <= '9')) return fail(std::string(kDateFormatText));
  }
  if (i != text.size()) return fail(std::string(kDateFormatText));
  const web::CivilDate date{parts[0], parts[1], parts[2]};
  // 2023-02-30 fails here as a format error; 2024-1-05 and 1999-12-31 name real days and fail on
  // the next line with the range message.
  if (date.year < 1 || date.year > 9999 || !web::is_valid_ymd(format_ymd(date))) return fail(std::string(kDateFormatText));
  if (format_ymd(date) != text || date.year < 2000 || date.year > 2100) return fail(std::string(kWbDateRangeText));
  return date;
}

Result<void> validate_plan(const Plan& p) {
  // Emptiness is judged on the trimmed name, length on the name as given.
  if (core::trim_unicode_space(p.name).empty() || core::utf8_char_count(p.name) > 40)
    return fail(std::string(kPlanNameText));
  if (p.mode != "fixed" && p.mode != "rotation" && p.mode != "smart") return fail(std::string(kPlanModeText));
  if (p.holiday_policy != "rest" && p.holiday_policy != "follow") return fail(std::string(kHolidayPolicyText));
  // A rotation needs a valid start date and 1 to 62 days. The other modes hold one week, and their
  // cycle_start is not checked.
  if (p.mode == "rotation") {
    TRY(parse_wb_date(p.cycle_start));
    if (p.days.empty() || p.days.size() > 62) return fail(std::string(kRotationLengthText));
  } else if (p.days.size() != 7) {
    return fail(std::string(kWeekLengthText));
  }
  for (const Arrangement& day : p.days) TRY(validate_arrangement(day));
  return {};
}

// parse_wb_date comes first because it makes sure the text is canonical, so comparing it with
// today's text compares dates. Today and past days need a reason of at least three characters
// without surrounding spaces; a future day may have none. The upper limit of 300 counts the spaces
// too.
Result<void> check_correction_reason(core::Db& db, std::string_view date, std::string_view reason) {
  TRY(parse_wb_date(date));
  TRY(ensure_month_open(db, date));
  if (date <= std::string_view(today_ymd()) && core::utf8_char_count(core::trim_unicode_space(reason)) < 3)
    return fail(std::string(kReasonNeededText));
  if (core::utf8_char_count(reason) > 300) return fail(std::string(kReasonTooLongText));
  return {};
}

}  // namespace vorn::attendance
