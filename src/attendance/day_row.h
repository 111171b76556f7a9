#pragma once
// The day row: the evaluated attendance of one person on one work day, as the day board prints it, the month
// close stores it and the employee views and payroll read it. It is written as a value: every object's members
// in ascending byte order of their names at every level, compactly (core::write_value_json). The month close
// hashes these texts, so the form is stored data: change nothing here without a migration of closed months.
//
// needs_review, punch_count and segment_review are not stored in the record: the writer derives them from
// flags and punches, so they always agree.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/segments.h"
#include "attendance/shift.h"
#include "attendance/workbench_records.h"
#include "web/form.h"

namespace vorn::attendance {

// A punch as the row shows it.
struct DayRowPunch {
  std::string date;       // the calendar date of the punch, "YYYY-MM-DD"
  std::string device;     // the controller's device key; empty for a correction or an unlinked punch
  std::string direction;  // "in", "out" or empty (a correction's punch kind)
  std::optional<std::string> exclusion;  // the first reason an evaluated shift set it aside for
  std::string key;        // "2024-05-02T08:01" for a controller punch, "correction:<id>" for a correction
  std::string source;     // the stored source; "核准補登 #<id>" for a correction
  std::string time;       // "HH:MM"
  bool used = false;      // some evaluated shift paired it
};

// The summary of the evaluated shifts (see summarize_shifts).
struct DayRowShift {
  bool cross_midnight = false;
  std::string end;
  std::string name;
  std::vector<Shift> rules;
  std::vector<std::string> segments;
  std::string start;
};

inline constexpr std::string_view kDayRowEngine = "workbench_v1";
inline constexpr std::string_view kDayRowRecordMode = "segment_window";

// Day statuses.
inline constexpr std::string_view kDayUnassigned = "未排班";
inline constexpr std::string_view kDayRest = "休息日";
inline constexpr std::string_view kDayLeave = "請假";
inline constexpr std::string_view kDayShiftUnconfirmed = "班別待確認";
inline constexpr std::string_view kDayNotStarted = "尚未上班";
inline constexpr std::string_view kDayInProgress = "進行中";
inline constexpr std::string_view kDayNoPunch = "未打卡";
inline constexpr std::string_view kDayMissingIn = "缺上班卡";
inline constexpr std::string_view kDayMissingOut = "缺下班卡";
inline constexpr std::string_view kDayPunched = "已打卡";

// Flags of the person-day evaluation itself (the segment flags come from evaluate_shift_segments).
inline constexpr std::string_view kFlagShiftUnknown = "應出勤但無法辨識班別";
inline constexpr std::string_view kFlagAutoShift = "自動判班待確認";
inline constexpr std::string_view kFlagUnassignedPunch = "未排班有打卡";
inline constexpr std::string_view kFlagRestDayPunch = "休息日有打卡";
inline constexpr std::string_view kFlagCorrectionPending = "補登待覆核";
inline constexpr std::string_view kFlagDeviceOffline = "考勤卡機離線，打卡資料可能尚未收齊";
// Between a shift's name and its flags when a day evaluates more than one shift.
inline constexpr std::string_view kShiftFlagSeparator = "：";
// Between the names of the evaluated shifts in shift.name.
inline constexpr std::string_view kShiftNameJoiner = "＋";

struct DayRow {
  Arrangement arrangement;
  std::vector<std::int64_t> candidates;  // auto days: positions of the shifts whose first segment found a clock-in
  bool data_incomplete = false;
  std::string date;
  std::string day_type;
  std::int64_t early_minutes = 0;  // written as null when 0 or less
  std::int64_t expected_minutes = 0;
  std::string first;  // "HH:MM" of the earliest clock-in, empty when none
  std::vector<std::string> flags;
  std::string last;  // "HH:MM" of the latest clock-out, empty when none
  std::int64_t late_minutes = 0;  // written as null when 0 or less
  std::int64_t leave_approved = 0;
  // The day board's summed units of the leave covering the date: a number with a fraction, null when not
  // finite. Without a summary (a row evaluated alone) the integer 0.
  std::optional<double> leave_approved_units;
  std::string leave_label;
  std::int64_t leave_pending = 0;
  std::optional<double> leave_pending_units;
  std::string name;
  std::int64_t observed_minutes = 0;
  std::int64_t overtime_approved = 0;
  std::int64_t overtime_approved_minutes = 0;
  std::int64_t overtime_approved_observed_overlap_minutes = 0;
  std::int64_t overtime_observed_minutes = 0;
  std::int64_t overtime_pending = 0;
  std::vector<SegmentPair> pairs;
  std::int64_t pending_corrections = 0;
  std::int64_t person_id = 0;
  std::vector<DayRowPunch> punches;
  std::optional<DayRowShift> shift;
  std::string source;
  std::int64_t source_revision = 0;
  std::string status;
  std::int64_t user_no = 0;
};

// The shift summary of the evaluated shifts in evaluation order; none without any.
std::optional<DayRowShift> summarize_shifts(std::span<const Shift> evaluated);
// A row punch with the calendar date and clock time a minute of the work day is shown with; the caller fills
// in the rest.
Result<DayRowPunch> row_punch_at(const web::CivilDate& work_date, std::int64_t minute);
// Whether a flag makes the day one with a segment to review (a missing punch).
bool is_segment_review_flag(std::string_view flag);

nlohmann::json arrangement_to_value(const Arrangement& arrangement);
// Leave units as a row holds them: a finite number as itself, any other as null; none (no summary) as 0.
nlohmann::json leave_units_value(const std::optional<double>& units);
nlohmann::json pair_to_value(const SegmentPair& pair);
// The row as a value; its text (core::write_value_json) is write_day_row's, which the tests hold it to.
nlohmann::json day_row_to_value(const DayRow& row);
// The row's text, as the board prints it and the month close stores it, written directly (a month close writes
// millions of rows inside the write lock): the same bytes as core::write_value_json(day_row_to_value(row)).
std::string write_day_row(const DayRow& row);
void append_day_row(std::string& out, const DayRow& row);

}  // namespace vorn::attendance
