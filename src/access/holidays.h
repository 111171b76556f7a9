#pragma once
// Holidays (table holiday_dates): full dates over many years, each with a name, possibly empty. Controllers know
// holidays only as month and day, so each controller receives the holidays of a twelve-month window: from the
// first day of the current month up to, not including, the first day of the same month a year later. Of the
// stored dates inside it only the nearest 120 stay; they are sent sorted by month and day (so the months of next
// year stand before the later months of this year).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/holidays.h"
#include "core/db.h"
#include "web/form.h"

namespace vorn::access {

using web::CivilDate;

inline constexpr std::size_t kHolidayCap = 120;  // entries of a controller's holiday table, E and H series alike

// The date rule: the text trimmed, then exactly 10 characters, a real calendar date "YYYY-MM-DD" of the years
// 2000 to 2099; none otherwise.
std::optional<CivilDate> parse_ymd_date(std::string_view text);
// "YYYY-MM-DD".
std::string ymd_text(const CivilDate& date);
// Today's local date (the process clock).
CivilDate local_today();

struct HolidayEntry {
  std::string date;                 // "YYYY-MM-DD"
  std::optional<std::string> name;  // none: a new row gets '', a stored row keeps its name
};
// One upsert per entry, in order; stops at the first failure with its text. Runs in the caller's transaction.
Result<void> save_holiday_dates(core::Db& db, const std::vector<HolidayEntry>& entries);
// Deletes by date, one by one; the number of rows removed.
Result<std::int64_t> delete_holiday_dates(core::Db& db, const std::vector<std::string>& dates);

// Every row ordered by date: [{"date":"...","name":"..."},...] (no blanks).
Result<std::string> list_holiday_dates(core::Db& db);

// (first day of the date's month, first day of the month twelve months later); the first day for both when the
// later one cannot be formed.
std::pair<CivilDate, CivilDate> holiday_window(const CivilDate& date);
// The stored dates d with first <= d < end of the window of date, ascending; texts that fail the date rule are
// passed over.
Result<std::vector<CivilDate>> holidays_in_window(core::Db& db, const CivilDate& date);
// (month, day) pairs sorted ascending.
std::vector<controller::HolidayEntry> month_day_pairs(const std::vector<CivilDate>& dates);

// The controller holiday table of today: the first 120 dates of the window as sorted pairs.
Result<std::vector<controller::HolidayEntry>> device_holiday_table(core::Db& db);
// The same pairs without the cap (the applied-settings fingerprint and the overflow check of the apply jobs).
Result<std::vector<controller::HolidayEntry>> device_holiday_days(core::Db& db);

}  // namespace vorn::access
