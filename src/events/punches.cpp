#include "events/punches.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "core/work_day.h"

namespace vorn::events {

namespace {

// Reads "Y-M-D" at the start of the text (1 to 4 year digits, 1 or 2 month and day digits); later bytes are
// ignored. None unless it names a real calendar day.
std::optional<std::chrono::year_month_day> read_date(std::string_view text) {
  std::size_t pos = 0;
  auto number = [&](std::size_t max_digits) -> std::optional<int> {
    std::size_t start = pos;
    int value = 0;
    while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9')
      value = value * 10 + (text[pos++] - '0');
    if (pos == start) return std::nullopt;
    return value;
  };
  auto dash = [&] { return pos < text.size() && text[pos++] == '-'; };
  auto y = number(4);
  if (!y || !dash()) return std::nullopt;
  auto m = number(2);
  if (!m || !dash()) return std::nullopt;
  auto d = number(2);
  if (!d) return std::nullopt;
  std::chrono::year_month_day day{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  if (!day.ok()) return std::nullopt;
  return day;
}

}  // namespace

std::optional<std::string> punch_work_month(std::string_view date, std::string_view time, std::string_view cutoff) {
  if (core::belongs_to_previous_work_day(time, cutoff)) {
    auto day = read_date(date);
    if (!day) return std::nullopt;
    std::chrono::year_month_day before{std::chrono::sys_days(*day) - std::chrono::days(1)};
    return fmt::format("{:04}-{:02}", static_cast<int>(before.year()), static_cast<unsigned>(before.month()));
  }
  return std::string(date.substr(0, date.size() < 7 ? 0 : 7));
}

Result<std::string> day_cutoff(core::Db& db) {
  return TRY(core::read_day_cutoff(db)).value_or(std::string(kDefaultDayCutoff));
}

namespace {

// What follows a new punch: the closed-month test of its work day, and the late change it then records.
Result<void> record_late_change(core::Db& db, std::int64_t user_no, std::string_view date, std::string_view time,
                                std::string_view source, std::string_view cutoff) {
  // The cut-off is compared as text in its canonical form, as attendance compares it.
  auto month = punch_work_month(date, time, cutoff);
  if (!month) return {};
  bool closed = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM attendance_period_closes WHERE month=?1 AND "
                                 "status='closed')",
                                 *month))
                    .value_or(0) != 0;
  if (closed) {
    TRY(db.run("INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time,source) "
               "VALUES(?1,?2,?3,?4,?5)",
               *month, user_no, date, time, source));
  }
  return {};
}

Result<bool> store_punch(core::Db& db, std::int64_t user_no, std::string_view date, std::string_view time,
                         std::string_view source) {
  int added = TRY(db.run("INSERT OR IGNORE INTO punches (user_no, date, time, source) VALUES(?1,?2,?3,?4)", user_no,
                         date, time, source));
  return added != 0;
}

}  // namespace

Result<bool> insert_punch(core::Db& db, std::int64_t user_no, std::string_view date, std::string_view time,
                          std::string_view source) {
  // The punch is stored before the cut-off is read, so a caller without a transaction keeps it when that read
  // fails.
  if (!TRY(store_punch(db, user_no, date, time, source))) return false;
  std::string cutoff = TRY(day_cutoff(db));
  TRY(record_late_change(db, user_no, date, time, source, cutoff));
  return true;
}

Result<bool> insert_punch(core::Db& db, std::int64_t user_no, std::string_view date, std::string_view time,
                          std::string_view source, std::string_view cutoff) {
  if (!TRY(store_punch(db, user_no, date, time, source))) return false;
  TRY(record_late_change(db, user_no, date, time, source, cutoff));
  return true;
}

}  // namespace vorn::events
