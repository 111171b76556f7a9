#pragma once
// The JSON records of the scheduling workbench: a shift plan, the assignment of a plan version to people, day
// edits and their batch, the arrangement of one person on one day, and the roster import request with the
// reviewer's decisions. Reading is strict (record_reader.h): an unknown member, a member given twice, a missing
// required member or a value of the wrong type refuses the whole record, with the reader's own message; values
// are taken as written, never trimmed. A member that may be null treats null as absence. The checks below are
// run by every writer of these records and change nothing.
//
// Written forms (compact, members in the order of the structs below, texts through append_json_string): an
// arrangement is {"day_type":…,"shifts":[…],"note":…}, the text of a day draft, a published day and each plan
// day; a plan is {"name":…,"mode":…,"days":[…],"cycle_start":…,"holiday_policy":…}, the payload of a plan
// version; an import request is {"month":…,"workbook":…,"review":{"<row>":{"skip":…,"replace":…,"user_no":…,
// "shifts":…},…}} with the rows in ascending order, the text its request hash is taken of.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/shift.h"
#include "core/db.h"
#include "core/json_reader.h"
#include "platform/result.h"
#include "web/form.h"

namespace vorn::attendance {

// One person-day arrangement: the day type ("work", "auto", "rest", "regular_off", "rest_day", "holiday" or
// "unassigned"), the shifts in start order and a note.
struct Arrangement {
  std::string day_type;
  std::vector<Shift> shifts;
  std::string note;
  bool operator==(const Arrangement&) const = default;
};

// A shift plan: "fixed" and "smart" plans have seven days, Monday first; a "rotation" plan 1 to 62 days, the
// first falling on cycle_start. holiday_policy ("follow" or "rest") says what a company holiday does to a day.
struct Plan {
  std::string name;
  std::string mode;
  std::vector<Arrangement> days;
  std::string cycle_start;
  std::string holiday_policy = "follow";
  bool operator==(const Plan&) const = default;
};

struct Assignment {
  std::vector<std::uint32_t> user_nos;
  std::int64_t plan_id = 0;
  std::string from;
  std::optional<std::string> to;  // none: open-ended
  std::int64_t revision = 0;
  std::string reason;
};

// None: the day returns to the assigned plan (stored as the inherit marker).
struct DayEdit {
  std::uint32_t user_no = 0;
  std::string date;
  std::optional<Arrangement> arrangement;
};

struct Batch {
  std::int64_t revision = 0;
  std::vector<DayEdit> edits;
  std::string reason;
};

struct Review {
  bool skip = false;
  bool replace = false;
  std::optional<std::uint32_t> user_no;
  std::optional<std::array<std::string, 4>> shifts;
  bool operator==(const Review&) const = default;
};

struct Input {
  std::string month;
  std::string workbook;          // Base64
  std::map<std::uint32_t, Review> review;  // by import row number
};

struct Apply {
  Input input;
  std::string preview;
  std::string reason;
};

// The text of a day that follows the assigned plan again.
inline constexpr std::string_view kInheritMarker = R"({"inherit":true})";

inline constexpr std::string_view kDayTypeText = "日別無效";
inline constexpr std::string_view kNoteTooLongText = "排班備註最多 100 個字";
inline constexpr std::string_view kShiftCountText = "工作日需選擇 1～4 個班別，休息日不得帶入班別";
inline constexpr std::string_view kShiftOverlapText = "同一天的不同班次不得重疊，請依開始時間排列";
inline constexpr std::string_view kWbDateRangeText = "日期需介於 2000～2100 年";
inline constexpr std::string_view kPlanNameText = "方案名稱需為 1～40 個字";
inline constexpr std::string_view kPlanModeText = "班表制度無效";
inline constexpr std::string_view kHolidayPolicyText = "假日處理方式無效";
inline constexpr std::string_view kRotationLengthText = "輪班週期需為 1～62 天";
inline constexpr std::string_view kWeekLengthText = "每週班表需完整設定週一至週日";
inline constexpr std::string_view kReasonNeededText = "更正當日或過去安排需填至少 3 個字的原因";
inline constexpr std::string_view kReasonTooLongText = "更正原因最多 300 個字";

// Each record from a parsed request value (the message without a position) and, for the stored ones, from
// text (the message with " at line L column C").
Result<Arrangement> arrangement_from_value(const core::JsonValue& value);
Result<Arrangement> parse_arrangement_json(std::string_view text);
Result<Plan> plan_from_value(const core::JsonValue& value);
Result<Plan> parse_plan_json(std::string_view text);
Result<Assignment> assignment_from_value(const core::JsonValue& value);
Result<DayEdit> day_edit_from_value(const core::JsonValue& value);
Result<Batch> batch_from_value(const core::JsonValue& value);
Result<Review> review_from_value(const core::JsonValue& value);
Result<Input> input_from_value(const core::JsonValue& value);
Result<Apply> apply_from_value(const core::JsonValue& value);

std::string write_arrangement_json(const Arrangement& arrangement);
std::string write_plan_json(const Plan& plan);
std::string write_input_json(const Input& input);

// The first failing check of a day: its type, its note (100 characters), its shift count (1 to 4 on work and
// auto days, none on the others), each shift's own checks, and on work days shifts that follow one another
// (a shift may start exactly when the one before ends, flex included).
Result<void> validate_arrangement(const Arrangement& arrangement);
// A real date written exactly YYYY-MM-DD in the years 2000 to 2100: "日期格式請使用 YYYY-MM-DD" for text that is
// no date, "日期需介於 2000～2100 年" for one out of range or not written in the canonical form.
Result<web::CivilDate> parse_wb_date(std::string_view text);
// The first failing check of a plan: name, mode, holiday policy, the day count of its mode (with cycle_start
// of a rotation), then each day.
Result<void> validate_plan(const Plan& plan);
// Whether a change to the date may be made with this reason: the date's form, its month still open, a reason
// of at least 3 characters for today and earlier days (the server's local date), at most 300 for any day.
Result<void> check_correction_reason(core::Db& db, std::string_view date, std::string_view reason);

// Whether a shift ends after midnight of its work day (its last segment's end plus its flex is beyond 1440).
bool crosses_midnight(const Shift& shift);
// The end of a shift's last segment plus its flex: where the next shift may start.
std::int64_t shift_end_with_flex(const Shift& shift);

}  // namespace vorn::attendance
