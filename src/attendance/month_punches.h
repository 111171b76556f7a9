#pragma once
// The month report's punch counts per person: every punch of a month filed under its work date by the cut-off,
// counted per person with the days it falls on, and the punches of no person; and the month's pending requests. A large site's month of punches is
// read whole only once: the server keeps each month's counts in memory and reads again only the people whose
// punches or user row a commit changed, as the file's change watch tells it (core/change_watch.h). Nothing is
// stored in the file. The pending requests of a month are kept whole, until a request or a user row changes.
//
// Kept per file: at most kKeptPunchMonths months (by first day and cut-off), the month used longest ago going
// first; a month with more than kMaxChangedPeople changed people is read whole again. A count read before a change
// is never kept as fresh after it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/db.h"
#include "web/form.h"

namespace vorn::attendance {

inline constexpr std::size_t kKeptPunchMonths = 4;
inline constexpr std::size_t kMaxChangedPeople = 2000;

// One person's punches of the month.
struct PersonPunches {
  std::string name;       // the user row's, empty without one
  bool active = false;    // the user row is employment_status 'active'
  std::int64_t count = 0;
  std::uint32_t days = 0;  // bit d-1: a punch filed under day d of the month
};
struct MonthPunches {
  MonthPunches() = default;
  // Moved only: `active` points into `people`, whose nodes a move keeps.
  MonthPunches(MonthPunches&&) = default;
  MonthPunches& operator=(MonthPunches&&) = default;
  MonthPunches(const MonthPunches&) = delete;
  MonthPunches& operator=(const MonthPunches&) = delete;

  std::map<std::uint32_t, PersonPunches> people;  // by user_no; only people with a punch
  std::int64_t orphans = 0;                        // punches without a person number
  // Made by list() from the above: the active people in user_no order and every person's punches counted.
  std::vector<std::pair<std::uint32_t, const PersonPunches*>> active;
  std::int64_t people_punches = 0;
  void list();
};

// The month's window: its first and last day and the cut-off that files a punch under its work date.
struct PunchMonth {
  web::CivilDate first;
  web::CivilDate last;
  std::string cutoff;
};

// Calls `use` with the month's punches, read from the file or kept; `use` must not use the database (it may run
// under the kept months' lock).
Result<std::string> with_month_punches(core::Db& db, const PunchMonth& month,
                                       const std::function<Result<std::string>(const MonthPunches&)>& use);

// The month's pending requests as the report lists them: the counts of each kind and the items, written.
struct MonthPending {
  std::int64_t corrections = 0, overtime = 0, leave = 0;
  std::vector<std::string> items;
};

// The whole site's pending requests of the month from `first` to `last`: kept, or read by `read` (and kept
// until a request or a user row changes).
Result<std::shared_ptr<const MonthPending>> month_pending(core::Db& db, const web::CivilDate& first,
                                                          const web::CivilDate& last,
                                                          const std::function<Result<MonthPending>()>& read);

// Starts keeping the month report's counts of the file (its name as sqlite3_db_filename gives it).
Result<void> keep_month_punches(const std::string& file);
// From now on every file whose month report is asked keeps them (the server's choice, made once at its start).
void keep_month_punches_of_every_file();

}  // namespace vorn::attendance
