#pragma once
// One person's punches of one work day measured against one shift: which punches count (the rest set aside with
// their reason, the raw record always kept), each segment's clock-in and clock-out, the minutes worked, late and
// left early, each segment's state at the current moment and the review notes of the day. Pure: it reads no
// database, and the same inputs always give the same result. The minute-span helpers here are shared with the
// roster views.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "attendance/dates.h"
#include "attendance/shift.h"

namespace vorn::attendance {

struct DayPunch {
  std::string key;        // the punch's identity within the day; equal keys are the same punch
  std::string direction;  // "in", "out" or anything else (usually empty)
  std::string source;     // "mobile_gps" for a phone punch
  std::string device;     // the controller's device key, empty when unknown
  std::int64_t minute = 0;  // of the work day
  bool is_correction = false;
};

struct SegmentPair {
  std::string shift_name;
  std::int64_t segment = 0;  // from 1
  Span expected;             // the segment moved by the flex offset
  std::optional<std::string> in_key;
  std::optional<std::int64_t> in_minute;
  std::optional<std::string> out_key;
  std::optional<std::int64_t> out_minute;
  std::int64_t observed = 0;
  std::int64_t late = 0;
  std::int64_t early = 0;
  std::string status;
  bool operator==(const SegmentPair&) const = default;
};

struct PunchExclusion {
  std::string key;
  std::string reason;
  bool operator==(const PunchExclusion&) const = default;
};

struct SegmentEvaluation {
  std::vector<SegmentPair> pairs;  // one per segment, in order
  std::vector<std::string> flags;
  std::vector<PunchExclusion> exclusions;
  std::vector<std::string> used_keys;  // clock-in before clock-out, segment by segment
  std::int64_t observed_minutes = 0;
  std::int64_t expected_minutes = 0;  // work minutes: segments less breaks less leave
  std::int64_t late_minutes = 0;
  std::int64_t early_minutes = 0;
  std::int64_t flex_offset = 0;
};

// Segment states.
inline constexpr std::string_view kSegmentOnLeave = "已核准請假";
inline constexpr std::string_view kSegmentNotStarted = "尚未上班";
inline constexpr std::string_view kSegmentNoClockInYet = "尚無上班卡";
inline constexpr std::string_view kSegmentAtWork = "出勤中";
inline constexpr std::string_view kSegmentNoPunch = "未打卡";
inline constexpr std::string_view kSegmentMissingIn = "缺上班卡";
inline constexpr std::string_view kSegmentMissingOut = "缺下班卡";
inline constexpr std::string_view kSegmentDone = "已完成";

// Reasons a punch is set aside.
inline constexpr std::string_view kExcludedAheadOfNow = "打卡時間晚於目前時間，請核對卡機時鐘";
inline constexpr std::string_view kExcludedClaimed = "已歸屬相鄰班次";
inline constexpr std::string_view kExcludedDevice = "非此班別的考勤卡機";
inline constexpr std::string_view kExcludedDuplicate = "短時間重複打卡，原始紀錄保留";
inline constexpr std::string_view kExcludedUnused = "未作為工作段起訖，原始紀錄保留";

inline constexpr std::string_view kFlagPunchOnLeave = "請假區間有打卡";
inline constexpr std::string_view kFlagClock = "打卡時間異常，請核對卡機時鐘";

// Measures the punches (any order) against a valid shift, with the person's approved leave spans, the current
// moment as a minute of the work day and the keys that neighbouring shifts have claimed. Cannot fail.
SegmentEvaluation evaluate_shift_segments(const Shift& shift, std::span<const DayPunch> punches,
                                          std::span<const Span> leave, const DayMinute& now,
                                          const std::set<std::string>& excluded_keys);

// The spans of `from` with every span of `remove` cut out, in order; spans that only touch are not cut.
std::vector<Span> subtract_spans(std::span<const Span> from, std::span<const Span> remove);
// The work spans of a shift: its segments with every break cut out, in order.
inline std::vector<Span> filter_break_spans(std::span<const Span> segments, std::span<const Span> breaks) {
  return subtract_spans(segments, breaks);
}
// The minutes the spans share with w.
std::int64_t overlap_minutes(std::span<const Span> spans, const Span& w);
// The union: empty spans dropped, sorted, overlapping and touching spans joined.
std::vector<Span> merge_spans(std::span<const Span> spans);

}  // namespace vorn::attendance
