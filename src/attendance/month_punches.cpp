#include "attendance/month_punches.h"

#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "attendance/dates.h"
#include "core/kept_per_file.h"

namespace vorn::attendance {

namespace {

// Which punches a read takes: everyone's, the listed people's, or those of no person.
enum class Which { everyone, listed, orphans };

Result<void> read_punches(core::Db& db, const PunchMonth& month, Which which, const std::vector<std::uint32_t>& listed,
                          MonthPunches& out) {
  auto before = add_days(month.first, -1);
  if (!before) return fail(std::string(kMonthRangeText));
  const web::CivilDate after = TRY(add_days(month.last, 1));
  // Read in stored order: what each punch adds does not depend on the order (counts, a set of days, the name of
  // every punch of a person being the same), and a large site's month of punches would otherwise be sorted first.
  std::string sql =
      "SELECT p.user_no,p.date,p.time,COALESCE(u.name,''),COALESCE(u.employment_status,'') FROM punches p "
      "LEFT JOIN users u ON u.user_no=p.user_no WHERE p.date BETWEEN ?1 AND ?2";
  if (which == Which::listed) sql += " AND p.user_no IN (SELECT value FROM json_each(?3))";
  if (which == Which::orphans) sql += " AND p.user_no IS NULL";
  auto stmt = TRY(db.prepare(sql));
  TRY(stmt.bind(1, format_ymd(*before)));
  TRY(stmt.bind(2, format_ymd(after)));
  if (which == Which::listed) {
    std::string list = "[";
    for (std::uint32_t no : listed) {
      if (list.size() > 1) list += ',';
      list += std::to_string(no);
    }
    TRY(stmt.bind(3, list + "]"));
  }
  std::string last_date_text;
  web::CivilDate last_date{};
  while (TRY(stmt.step())) {
    const std::string date_text = stmt.text(1);
    if (date_text != last_date_text) {
      last_date = TRY(parse_ymd(date_text));
      last_date_text = date_text;
    }
    web::CivilDate work = last_date;
    if (stmt.text(2) <= month.cutoff) {
      auto prev = add_days(last_date, -1);
      if (!prev) return fail(std::string(kDateRangeText));
      work = *prev;
    }
    if (work.year != month.first.year || work.month != month.first.month) continue;
    const auto user_no = stmt.opt_int64(0);
    if (!user_no) {
      ++out.orphans;
      continue;
    }
    auto [it, added] = out.people.try_emplace(static_cast<std::uint32_t>(*user_no));
    PersonPunches& p = it->second;
    if (added) {
      p.name = stmt.text(3);
      p.active = stmt.text(4) == "active";
    }
    ++p.count;
    p.days |= std::uint32_t{1} << (work.day - 1);
  }
  return {};
}

}  // namespace

void MonthPunches::list() {
  active.clear();
  people_punches = 0;
  for (const auto& [no, p] : people) {
    people_punches += p.count;
    if (p.active) active.emplace_back(no, &p);
  }
}

namespace {

// How a table's change bears on the kept counts.
enum class Bearing { none, punches, person, requests };

Bearing bearing_of(std::string_view table) {
  if (table == "punches") return Bearing::punches;
  // The name and the employment status.
  if (table == "users") return Bearing::person;
  if (table == "attendance_corrections" || table == "attendance_overtime_requests" ||
      table == "attendance_leave_requests")
    return Bearing::requests;
  return Bearing::none;
}

}  // namespace

struct KeptPunchMonths {
  struct Month {
    std::string key;  // first day and cut-off
    MonthPunches punches;
    std::unordered_set<std::uint32_t> changed;  // people to read again
    bool orphans_changed = false;
    std::uint64_t used = 0;
  };

  std::mutex mutex;
  std::uint64_t generation = 0;          // changes told that bear on the counts
  std::uint64_t everything_changed = 0;  // the generation of the last change that dropped every month
  std::uint64_t orphans_changed = 0;     // the generation of the last change of the punches
  std::unordered_map<std::uint32_t, std::uint64_t> person_changed;
  std::vector<Month> months;
  std::uint64_t ticks = 0;
  // The pending requests by the month's first and last day; the names in the items are the users'.
  std::map<std::string, std::shared_ptr<const MonthPending>> pending;
  std::uint64_t pending_changed = 0;

  void told(const core::CommitChanges& changes) {
    std::lock_guard lock(mutex);
    bool everything = changes.everything, punches = false, requests = false;
    std::vector<std::int64_t> people;
    for (const core::TableChange& t : changes.tables) {
      const Bearing b = bearing_of(t.table);
      if (b == Bearing::none) continue;
      if (b == Bearing::requests || b == Bearing::person) requests = true;
      if (b == Bearing::requests) continue;
      punches = punches || b == Bearing::punches;
      people.insert(people.end(), t.people.begin(), t.people.end());
    }
    if (everything || requests) {
      pending_changed = ++generation;
      pending.clear();
    }
    for (std::int64_t p : people)
      if (p < 0 || p > std::numeric_limits<std::uint32_t>::max()) everything = true;
    if (!everything && !punches && people.empty()) return;
    ++generation;
    if (everything) {
      everything_changed = generation;
      person_changed.clear();
      months.clear();
      return;
    }
    if (punches) orphans_changed = generation;
    for (Month& m : months) m.orphans_changed = m.orphans_changed || punches;
    for (std::int64_t p : people) {
      const auto user_no = static_cast<std::uint32_t>(p);
      person_changed[user_no] = generation;
      for (Month& m : months) m.changed.insert(user_no);
    }
    // A month with many changes is read whole again.
    std::erase_if(months, [](const Month& m) { return m.changed.size() > kMaxChangedPeople; });
  }

  Month* find(const std::string& key) {
    for (Month& m : months)
      if (m.key == key) {
        m.used = ++ticks;
        return &m;
      }
    return nullptr;
  }

  bool changed_since(std::uint32_t user_no, std::uint64_t since) const {
    const auto it = person_changed.find(user_no);
    return it != person_changed.end() && it->second > since;
  }

  // Keeps a month read whole from the generation `since`, marking what changed while it was read.
  Month& keep(std::string key, MonthPunches punches, std::uint64_t since) {
    if (months.size() >= kKeptPunchMonths)
      months.erase(std::min_element(months.begin(), months.end(),
                                    [](const Month& a, const Month& b) { return a.used < b.used; }));
    Month& m = months.emplace_back();
    m.key = std::move(key);
    m.punches = std::move(punches);
    m.used = ++ticks;
    m.orphans_changed = orphans_changed > since;
    for (const auto& [no, at] : person_changed)
      if (at > since) m.changed.insert(no);
    return m;
  }
};

namespace {

core::KeptPerFile<KeptPunchMonths>& kept_files() {
  static auto* files = new core::KeptPerFile<KeptPunchMonths>;
  return *files;
}

}  // namespace

Result<void> keep_month_punches(const std::string& file) { return kept_files().keep(file); }

void keep_month_punches_of_every_file() { kept_files().keep_every_file(); }

Result<std::string> with_month_punches(core::Db& db, const PunchMonth& month,
                                       const std::function<Result<std::string>(const MonthPunches&)>& use) {
  const auto kept = kept_files().open(db);
  if (!kept) {
    MonthPunches read;
    TRY(read_punches(db, month, Which::everyone, {}, read));
    read.list();
    return use(read);
  }
  const std::string key = format_ymd(month.first) + " " + month.cutoff;
  std::unique_lock lock(kept->mutex);
  if (KeptPunchMonths::Month* m = kept->find(key)) {
    if (m->changed.empty() && !m->orphans_changed) return use(m->punches);
    // Read again only the people changed since, and the punches of no person when any punch changed.
    const std::vector<std::uint32_t> people(m->changed.begin(), m->changed.end());
    const bool orphans = m->orphans_changed;
    const std::uint64_t since = kept->generation;
    lock.unlock();
    MonthPunches fresh;
    if (!people.empty()) TRY(read_punches(db, month, Which::listed, people, fresh));
    if (orphans) TRY(read_punches(db, month, Which::orphans, {}, fresh));
    lock.lock();
    m = kept->find(key);
    if (m && kept->everything_changed <= since) {
      for (std::uint32_t no : people) {
        if (auto it = fresh.people.find(no); it != fresh.people.end())
          m->punches.people[no] = std::move(it->second);
        else
          m->punches.people.erase(no);
        // Changed again while read: read again next time.
        if (!kept->changed_since(no, since)) m->changed.erase(no);
      }
      if (orphans) {
        m->punches.orphans = fresh.orphans;
        if (kept->orphans_changed <= since) m->orphans_changed = false;
      }
      m->punches.list();
      return use(m->punches);
    }
    // Dropped while read: read whole below.
  }
  const std::uint64_t since = kept->generation;
  lock.unlock();
  MonthPunches read;
  TRY(read_punches(db, month, Which::everyone, {}, read));
  read.list();
  lock.lock();
  if (kept->everything_changed > since) return use(read);
  // Another reader may have kept the month meanwhile: this read replaces it.
  std::erase_if(kept->months, [&](const KeptPunchMonths::Month& m) { return m.key == key; });
  return use(kept->keep(key, std::move(read), since).punches);
}

Result<std::shared_ptr<const MonthPending>> month_pending(core::Db& db, const web::CivilDate& first,
                                                          const web::CivilDate& last,
                                                          const std::function<Result<MonthPending>()>& read) {
  const auto kept = kept_files().open(db);
  if (!kept) return std::make_shared<const MonthPending>(TRY(read()));
  const std::string key = format_ymd(first) + " " + format_ymd(last);
  std::unique_lock lock(kept->mutex);
  if (auto it = kept->pending.find(key); it != kept->pending.end()) return it->second;
  const std::uint64_t since = kept->generation;
  lock.unlock();
  auto fresh = std::make_shared<const MonthPending>(TRY(read()));
  lock.lock();
  if (kept->pending_changed > since) return fresh;
  if (kept->pending.size() >= kKeptPunchMonths) kept->pending.erase(kept->pending.begin());
  kept->pending[key] = fresh;
  return fresh;
}

}  // namespace vorn::attendance
