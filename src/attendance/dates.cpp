/*
 * Converts between civil dates, their texts and the minute count of a work day. Day arithmetic
 * goes through a serial day number: to_days turns a date into one, the sum or difference is taken
 * there, and from_days turns it back, refusing years outside 1 to 9999. Month arithmetic counts
 * months instead and looks up the length of the target month. A clock time is filed under its work
 * date by the cut-off, then counted in minutes from that date's midnight, and minute_date with
 * minutes_to_hhmm lead back to calendar date and clock text. Nothing is kept between calls.
 */
#include "attendance/dates.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/hhmm.h"
#include "core/text.h"
#include "core/work_day.h"
#include "platform/clock.h"

namespace vorn::attendance {

namespace {

// The one conversion to the standard calendar; dates outside the years 1 to 9999 have no text form here.
std::chrono::sys_days to_days(const web::CivilDate& d) {
  // No validity check happens here: with a real month, a day past its end runs on into the next
  // month, so callers should pass real dates.
  return std::chrono::sys_days(std::chrono::year_month_day{
      std::chrono::year(d.year), std::chrono::month(static_cast<unsigned>(d.month)),
      std::chrono::day(static_cast<unsigned>(d.day))});
}

std::optional<web::CivilDate> from_days(std::chrono::sys_days days) {
  const std::chrono::year_month_day ymd(days);
  const int year = static_cast<int>(ymd.year());
  if (year < 1 || year > 9999) return std::nullopt;
  return web::CivilDate{year, static_cast<int>(static_cast<unsigned>(ymd.month())),
                        static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// Plain division rounds towards zero, which would put minute -30 on the work date itself; one is
// taken off when a remainder is left and the signs differ, so -30 / 1440 gives -1 while -1440 /
// 1440 stays -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Result<web::CivilDate> parse_ymd(std::string_view text) {
  auto date = web::is_valid_ymd(text);
  if (!date) return fail(std::string(kDateFormatText));
  return *date;
}

std::string today_ymd() { return core::format_local_date(platform::unix_ms() / 1000); }

std::int64_t minutes_since(const web::CivilDate& work_date) {
  // Date and time of day come from one clock reading, so midnight cannot fall between them. At
  // 02:15 on the day after the work date this gives 1440 + 135 = 1575.
  const std::tm t = platform::local_tm(platform::unix_ms() / 1000);
  const web::CivilDate today{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
  return days_between(work_date, today) * 1440 + t.tm_hour * 60 + t.tm_min;
}

int weekday_of(const web::CivilDate& d) {
  return static_cast<int>(std::chrono::weekday(to_days(d)).c_encoding());
}

std::string format_ymd(const web::CivilDate& d) {
  // Written by hand for the usual range (every evaluated day formats several dates); the same text as below.
  if (d.year >= 0 && d.year <= 9999 && d.month >= 0 && d.month <= 99 && d.day >= 0 && d.day <= 99) {
    std::string out = "0000-00-00";
    // Digits are filled from the last to the first, so the template's zeros pad a short year: 33
    // becomes "0033".
    for (int i = 3, y = d.year; i >= 0; --i, y /= 10) out[static_cast<std::size_t>(i)] = static_cast<char>('0' + y % 10);
    out[5] = static_cast<char>('0' + d.month / 10);
    out[6] = static_cast<char>('0' + d.month % 10);
    out[8] = static_cast<char>('0' + d.day / 10);
    out[9] = static_cast<char>('0' + d.day % 10);
    return out;
  }
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}
std::string format_ym(const web::CivilDate& d) { return fmt::format("{:04}-{:02}", d.year, d.month); }

Result<web::CivilDate> add_days(const web::CivilDate& date, std::int64_t days) {
  // Beyond about ±3.7 million days no date of the range can be reached; the bound keeps the sum in range too.
  if (days > 4'000'000 || days < -4'000'000) return fail(std::string(kDateRangeText));
  // Four million days are under 11,000 years, so the sum stays within what std::chrono::year can
  // hold and from_days judges the true year.
  auto out = from_days(to_days(date) + std::chrono::days(days));
  if (!out) return fail(std::string(kDateRangeText));
  return *out;
}

web::CivilDate add_months(const web::CivilDate& date, std::int64_t months) {
  // Months are counted from zero so that division splits them: 2023-08-31 plus 6 gives 24289, that
  // is year 2024 and remainder 1, February, whose last day makes it 2024-02-29.
  const std::int64_t index = static_cast<std::int64_t>(date.year) * 12 + (date.month - 1) + months;
  if (index > 9999 * 12 + 11) return web::CivilDate{9999, 12, 31};
  const int year = static_cast<int>(index / 12);
  const int month = static_cast<int>(index % 12) + 1;
  const auto last = std::chrono::year_month_day_last(std::chrono::year(year), std::chrono::month_day_last(
                                                                                  std::chrono::month(month)));
  const int last_day = static_cast<int>(static_cast<unsigned>(last.day()));
  return web::CivilDate{year, month, std::min(date.day, last_day)};
}

std::int64_t days_between(const web::CivilDate& from, const web::CivilDate& to) {
  return (to_days(to) - to_days(from)).count();
}

Result<MonthBounds> parse_month_bounds(std::string_view month) {
  if (month.size() != 7) return fail(std::string(kMonthFormatText));
  auto first = web::is_valid_ymd(std::string(month) + "-01");
  if (!first || format_ym(*first) != month) return fail(std::string(kMonthFormatText));
  const std::chrono::year_month next =
      std::chrono::year_month(std::chrono::year(first->year), std::chrono::month(first->month)) +
      std::chrono::months(1);
  if (static_cast<int>(next.year()) > 9999) return fail(std::string(kMonthRangeText));
  // The day before the next month's first, which handles leap years. Refusing 9999-12 above keeps
  // this date in range, so the dereference below always has a value.
  const auto last = from_days(std::chrono::sys_days(next / std::chrono::day(1)) - std::chrono::days(1));
  return MonthBounds{*first, *last};
}

Result<std::string> load_day_cutoff(core::Db& db) {
  auto cutoff = TRY(core::read_day_cutoff(db));
  if (!cutoff) return fail(std::string(kDayCutoffInvalidText));
  return *cutoff;
}

Result<web::CivilDate> work_date_of(const web::CivilDate& date, std::string_view time, std::string_view cutoff) {
  // Stepping back from 0001-01-01 fails with the range text, hence the Result.
  if (core::belongs_to_previous_work_day(time, cutoff)) return add_days(date, -1);
  return date;
}

std::int64_t work_day_minute(const web::CivilDate& work_date, const web::CivilDate& date, std::int64_t clock_minute) {
  return days_between(work_date, date) * 1440 + clock_minute;
}

Result<web::CivilDate> minute_date(const web::CivilDate& work_date, std::int64_t minute) {
  return add_days(work_date, floor_div(minute, 1440));
}

std::string minutes_to_hhmm(std::int64_t minute) {
  // The remainder keeps the sign of the minute, so a negative one is lifted by a day: -30 becomes
  // 1410, "23:30".
  const std::int64_t m = minute % 1440;
  return core::format_hhmm(m < 0 ? m + 1440 : m);
}

}  // namespace vorn::attendance
