#pragma once
// The date texts of attendance: "YYYY-MM-DD" and "YYYY-MM", zero-padded, so that text order is date order (SQL
// compares date columns as text); today's local date; the calendar arithmetic of work days, over the years 1 to
// 9999; and the work-day cut-off with the rule that files a clock time under its work date.
//
// Minutes of a work day are counted from 00:00 of the work date: negative on the calendar day before, 1440 and
// more on the day after.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/db.h"
#include "platform/result.h"
#include "web/form.h"

namespace vorn::attendance {

inline constexpr std::string_view kDateFormatText = "日期格式請使用 YYYY-MM-DD";
inline constexpr std::string_view kMonthFormatText = "月份格式無效，請使用 YYYY-MM";
inline constexpr std::string_view kMonthRangeText = "月份超出範圍";
inline constexpr std::string_view kDateRangeText = "日期超出範圍";
inline constexpr std::string_view kDayCutoffInvalidText = "考勤換日時間設定無效";

// A real calendar date written exactly YYYY-MM-DD: one-digit parts, blanks around it or anything after the day
// are refused, all with "日期格式請使用 YYYY-MM-DD".
Result<web::CivilDate> parse_ymd(std::string_view text);

// Today's local date (the process clock) as "YYYY-MM-DD".
std::string today_ymd();
// The minutes from 00:00 of a work date to the current local time (seconds dropped; negative for a work date in
// the future, 0 to 1439 when it is today).
std::int64_t minutes_since(const web::CivilDate& work_date);

// Where the evaluations of one caller note until when their readings of the clock hold: the first minute (counted
// as DayMinute counts) at which one of the answers they were given would be answered otherwise.
struct ClockNote {
  std::int64_t holds_until = std::numeric_limits<std::int64_t>::max();
};

// The clock as one evaluation of a work date reads it: the minute of minutes_since, asked only whether it comes
// before a given minute, so that each answer's end can be noted (the minute it reaches x, for an answer "before
// x"; an answer "not before x" holds for good as the clock goes on). A reading without a note is a fixed clock.
class DayMinute {
 public:
  DayMinute(std::int64_t minute) : minute_(minute) {}
  DayMinute(std::int64_t minute, ClockNote& note) : minute_(minute), note_(&note) {}
  bool before(std::int64_t x) const {
    if (minute_ >= x) return false;
    if (note_) note_->holds_until = std::min(note_->holds_until, x);
    return true;
  }
  bool at_or_after(std::int64_t x) const { return !before(x); }

 private:
  std::int64_t minute_;
  ClockNote* note_ = nullptr;
};
// The day of the week, 0 for Sunday to 6 for Saturday.
int weekday_of(const web::CivilDate& date);

// "YYYY-MM-DD" and "YYYY-MM" of a date.
std::string format_ymd(const web::CivilDate& date);
std::string format_ym(const web::CivilDate& date);

// The date so many days later (earlier when negative); "日期超出範圍" outside the years 1 to 9999.
Result<web::CivilDate> add_days(const web::CivilDate& date, std::int64_t days);
// The date so many calendar months later, its day clamped to the last day of the target month (31 August plus
// 6 months is the last day of February); past 9999-12-31 it is 9999-12-31.
web::CivilDate add_months(const web::CivilDate& date, std::int64_t months);
// The days from `from` to `to` (negative when `to` is earlier).
std::int64_t days_between(const web::CivilDate& from, const web::CivilDate& to);

struct MonthBounds {
  web::CivilDate first;
  web::CivilDate last;
};
// The first and last day of a month written exactly "YYYY-MM"; "月份格式無效，請使用 YYYY-MM" for any other
// text, "月份超出範圍" when the month after it lies beyond the calendar (9999-12).
Result<MonthBounds> parse_month_bounds(std::string_view month);

// The cut-off for attendance, canonical "HH:MM" (a stored "3:59" reads as "03:59", so it compares with stored
// punch times as text); "03:59" without a row; "考勤換日時間設定無效" for a stored text parse_hhmm refuses.
Result<std::string> load_day_cutoff(core::Db& db);

// The work date of a clock time ("HH:MM") on a calendar date: the day before when the time is at or before the
// cut-off, else the date itself.
Result<web::CivilDate> work_date_of(const web::CivilDate& date, std::string_view time, std::string_view cutoff);
// The minute of the work day of a clock time (minutes after midnight) on a calendar date.
std::int64_t work_day_minute(const web::CivilDate& work_date, const web::CivilDate& date, std::int64_t clock_minute);
// The calendar date of a minute of the work day (days rounded towards minus infinity).
Result<web::CivilDate> minute_date(const web::CivilDate& work_date, std::int64_t minute);
// "HH:MM" of a minute of the work day taken modulo 1440 (never negative): -30 is "23:30", 1500 "01:00".
std::string minutes_to_hhmm(std::int64_t minute);

}  // namespace vorn::attendance
