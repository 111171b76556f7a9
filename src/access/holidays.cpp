/*
 * Stores holidays as full dates and turns one year's worth of them into the month-and-day pairs a
 * controller takes. For a controller, local_today picks the window, the stored dates inside it are
 * read in ascending order, the list is cut if there is a cap, and the years are dropped last. SQL
 * compares the dates as text, which matches calendar order because ymd_text pads year, month and
 * day with zeros.
 */
#include "access/holidays.h"

#include <fmt/format.h>

#include <algorithm>

#include "attendance/dates.h"
#include "core/json_text.h"
#include "core/text.h"

namespace vorn::access {

std::optional<CivilDate> parse_ymd_date(std::string_view text) {
  auto date = web::is_valid_ymd(core::trim(text));
  if (!date || date->year < 2000 || date->year > 2099) return std::nullopt;
  return date;
}

std::string ymd_text(const CivilDate& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

CivilDate local_today() { return *web::is_valid_ymd(attendance::today_ymd()); }

Result<void> save_holiday_dates(core::Db& db, const std::vector<HolidayEntry>& entries) {
  // The conflict branch reads ?2 again, not the row meant for insertion: there a missing name has
  // already become '', which would wipe the stored one.
  for (const HolidayEntry& e : entries)
    TRY(db.run("INSERT INTO holiday_dates(date,name) VALUES(?1,COALESCE(?2,'')) ON CONFLICT(date) DO UPDATE SET "
               "name=COALESCE(?2,holiday_dates.name)",
               e.date, e.name));
  return {};
}

Result<std::int64_t> delete_holiday_dates(core::Db& db, const std::vector<std::string>& dates) {
  std::int64_t removed = 0;
  for (const std::string& d : dates) removed += TRY(db.run("DELETE FROM holiday_dates WHERE date=?1", d));
  return removed;
}

Result<std::string> list_holiday_dates(core::Db& db) {
  auto stmt = TRY(db.prepare("SELECT date,name FROM holiday_dates ORDER BY date"));
  std::string out = "[";
  while (TRY(stmt.step())) {
    if (out.size() > 1) out += ',';
    out += "{\"date\":\"" + core::json_escape(stmt.text(0)) + "\",\"name\":\"" + core::json_escape(stmt.text(1)) +
           "\"}";
  }
  out += ']';
  return out;
}

std::pair<CivilDate, CivilDate> holiday_window(const CivilDate& date) {
  const CivilDate first{date.year, date.month, 1};
  // Year 10000 would need five digits and sort before "9999" as text. Equal bounds give an empty
  // window instead.
  if (date.year >= 9999) return {first, first};
  return {first, CivilDate{date.year + 1, date.month, 1}};
}

Result<std::vector<CivilDate>> holidays_in_window(core::Db& db, const CivilDate& date) {
  const auto [first, end] = holiday_window(date);
  auto stmt = TRY(db.prepare("SELECT date FROM holiday_dates WHERE date>=?1 AND date<?2 ORDER BY date"));
  TRY(stmt.bind_all(ymd_text(first), ymd_text(end)));
  std::vector<CivilDate> dates;
  while (TRY(stmt.step()))
    if (auto d = parse_ymd_date(stmt.text(0))) dates.push_back(*d);
  return dates;
}

std::vector<controller::HolidayEntry> month_day_pairs(const std::vector<CivilDate>& dates) {
  std::vector<controller::HolidayEntry> pairs;
  pairs.reserve(dates.size());
  for (const CivilDate& d : dates)
    pairs.push_back({static_cast<std::uint8_t>(d.month), static_cast<std::uint8_t>(d.day)});
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

Result<std::vector<controller::HolidayEntry>> device_holiday_table(core::Db& db) {
  std::vector<CivilDate> dates = TRY(holidays_in_window(db, local_today()));
  // The cut must come before month_day_pairs, while the dates still ascend by year. In October
  // 2026, 2027-01-01 becomes (1,1) and sorts ahead of (10,10), so a later cut would drop the
  // nearest days.
  if (dates.size() > kHolidayCap) dates.resize(kHolidayCap);
  return month_day_pairs(dates);
}

Result<std::vector<controller::HolidayEntry>> device_holiday_days(core::Db& db) {
  return month_day_pairs(TRY(holidays_in_window(db, local_today())));
}

}  // namespace vorn::access
