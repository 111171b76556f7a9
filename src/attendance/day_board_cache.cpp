#include "attendance/day_board_cache.h"

#include <algorithm>
#include <mutex>

#include "core/kept_per_file.h"

namespace vorn::attendance {

namespace {

// How a table's change bears on the kept boards.
enum class Bearing { none, person, everyone, events, selection };

// A person's rows that choose whom a selection lists, beside the employment status: the user and identity rows
// (name, status, retirement) and the leave requests (also the leave summaries). The person's other rows only add
// a person who is not active.
bool lists_people(std::string_view table) {
  return table == "users" || table == "person_identity" || table == "attendance_leave_requests" ||
         table == "attendance_leave_days";
}

Bearing bearing_of(std::string_view table) {
  // A person's own rows: the punches and the events they came from, requests, personal days, the user and the
  // identity rows.
  static const std::unordered_set<std::string_view> person = {
      "punches", "event_punch_links", "attendance_corrections", "attendance_leave_requests",
      "attendance_leave_days", "attendance_overtime_requests", "attendance_person_calendar", "users",
      "person_identity"};
  if (person.contains(table)) return Bearing::person;
  if (table == "access_events") return Bearing::events;
  // The departments only choose who is listed.
  if (table == "hr_person_assignments" || table == "hr_departments") return Bearing::selection;
  // Nothing of a day's evaluation reads the leave balances, the approval steps, the roster imports' records or the
  // closed months' change notes.
  if (table == "attendance_leave_balances" || table == "attendance_request_approvals" ||
      table == "attendance_wb_imports" || table == "attendance_period_changes")
    return Bearing::none;
  // Shifts, plans, rosters, assignments, calendars, confirmations, closed months, holidays and controllers.
  if (table.starts_with("attendance_") || table == "holiday_dates" || table == "configured_devices")
    return Bearing::everyone;
  return Bearing::none;
}

constexpr std::size_t kFinishedPerDate = 16;

}  // namespace

struct KeptDate::File {
  std::mutex mutex;
  std::uint64_t generation = 0;        // changes told that bear on the boards
  std::uint64_t everyone_changed = 0;  // the generation of the last change that dropped every row
  std::unordered_map<std::uint32_t, std::uint64_t> person_changed;
  struct Date {
    DateBasis basis;
    std::unordered_map<std::uint32_t, SharedRow> rows;
    std::size_t bytes = 0;
    // By the traces flag. A selection and a finished board last until the next change that bears on the boards.
    std::map<bool, std::shared_ptr<const DateSelection>> selections;
    struct Finished {
      BoardQuery query;
      std::shared_ptr<const FinishedBoard> board;
    };
    std::vector<Finished> finished;  // the newest last
    std::uint64_t used = 0;
  };
  std::map<std::string, Date, std::less<>> dates;
  std::size_t bytes = 0;
  std::uint64_t ticks = 0;

  void drop_rows(Date& date) {
    bytes -= date.bytes;
    date.bytes = 0;
    date.rows.clear();
  }
  void drop_row(Date& date, std::uint32_t user_no) {
    auto it = date.rows.find(user_no);
    if (it == date.rows.end()) return;
    date.bytes -= it->second->text.size();
    bytes -= it->second->text.size();
    date.rows.erase(it);
  }
  Date* touch(std::string_view date) {
    auto it = dates.find(date);
    if (it == dates.end()) return nullptr;
    it->second.used = ++ticks;
    return &it->second;
  }

  void told(const core::CommitChanges& changes) {
    std::lock_guard lock(mutex);
    bool everyone = changes.everything, bears = false, selections = false;
    std::vector<std::int64_t> people;
    for (const core::TableChange& t : changes.tables) {
      const Bearing b = bearing_of(t.table);
      if (b == Bearing::selection || (b == Bearing::person && lists_people(t.table))) selections = true;
      switch (b) {
        case Bearing::none:
          break;
        case Bearing::events:
          // New events bear on nobody until they are punches; a changed or removed one on whoever it was linked to.
          everyone = everyone || !t.inserts_only;
          break;
        case Bearing::everyone:
          everyone = true;
          break;
        case Bearing::person:
          bears = true;
          people.insert(people.end(), t.people.begin(), t.people.end());
          break;
        case Bearing::selection:
          bears = true;
          break;
      }
    }
    if (!everyone && !bears) return;
    ++generation;
    // What was finished before no longer holds; what was selected, unless only active people's punches or
    // requests changed.
    const auto keeps = [&](const DateSelection& selection) {
      if (everyone || selections) return false;
      for (std::int64_t p : people)
        if (p < 0 || p > std::numeric_limits<std::uint32_t>::max() ||
            !selection.active.contains(static_cast<std::uint32_t>(p)))
          return false;
      return true;
    };
    for (auto& [day, date] : dates) {
      date.finished.clear();
      std::erase_if(date.selections, [&](const auto& kept) { return !keeps(*kept.second); });
    }
    if (everyone) {
      everyone_changed = generation;
      person_changed.clear();
      for (auto& [day, date] : dates) drop_rows(date);
      return;
    }
    for (std::int64_t p : people) {
      if (p < 0 || p > std::numeric_limits<std::uint32_t>::max()) continue;
      const auto user_no = static_cast<std::uint32_t>(p);
      person_changed[user_no] = generation;
      for (auto& [day, date] : dates) drop_row(date, user_no);
    }
  }

  // Keeps the bytes under the bound, dropping the dates used longest ago (never `keep`).
  void bound(std::string_view keep) {
    while (bytes > kKeptBytes && dates.size() > 1) {
      auto oldest = dates.end();
      for (auto it = dates.begin(); it != dates.end(); ++it)
        if (it->first != keep && (oldest == dates.end() || it->second.used < oldest->second.used)) oldest = it;
      if (oldest == dates.end()) return;
      bytes -= oldest->second.bytes;
      dates.erase(oldest);
    }
  }
};

namespace {

core::KeptPerFile<KeptDate::File>& kept_files() {
  static auto* files = new core::KeptPerFile<KeptDate::File>;
  return *files;
}

}  // namespace

Result<void> keep_day_boards(const std::string& file) { return kept_files().keep(file); }

void keep_day_boards_of_every_file() { kept_files().keep_every_file(); }

std::optional<KeptDate> KeptDate::open(core::Db& db, std::string_view date_text) {
  auto file = kept_files().open(db);
  if (!file) return std::nullopt;
  std::lock_guard lock(file->mutex);
  return KeptDate(file, std::string(date_text), file->generation);
}

void KeptDate::settle_basis(const DateBasis& basis) {
  basis_ = basis;
  std::lock_guard lock(file_->mutex);
  auto it = file_->dates.find(date_);
  if (it == file_->dates.end()) {
    it = file_->dates.emplace(date_, File::Date{}).first;
    it->second.basis = basis;
  } else if (it->second.basis != basis) {
    file_->bytes -= it->second.bytes;
    it->second = File::Date{};
    it->second.basis = basis;
  }
  it->second.used = ++file_->ticks;
}

std::shared_ptr<const DateSelection> KeptDate::selection(bool traces) const {
  std::lock_guard lock(file_->mutex);
  File::Date* date = file_->touch(date_);
  if (!date || date->basis != basis_) return nullptr;
  auto it = date->selections.find(traces);
  if (it == date->selections.end()) return nullptr;
  return it->second;
}

void KeptDate::keep_selection(bool traces, std::shared_ptr<const DateSelection> selection) const {
  std::lock_guard lock(file_->mutex);
  File::Date* date = file_->touch(date_);
  // Read before a change that bears on it: not for keeping.
  if (!date || date->basis != basis_ || file_->generation != generation_) return;
  date->selections[traces] = std::move(selection);
}

std::shared_ptr<const FinishedBoard> KeptDate::finished(const BoardQuery& query, std::int64_t minute) const {
  std::lock_guard lock(file_->mutex);
  File::Date* date = file_->touch(date_);
  if (!date || date->basis != basis_) return nullptr;
  for (auto it = date->finished.begin(); it != date->finished.end(); ++it) {
    if (!(it->query == query)) continue;
    if (minute < it->board->from_minute || minute >= it->board->until_minute) return nullptr;
    auto board = it->board;
    // The newest last.
    std::rotate(it, it + 1, date->finished.end());
    return board;
  }
  return nullptr;
}

void KeptDate::keep_finished(const BoardQuery& query, std::shared_ptr<const FinishedBoard> board) const {
  std::lock_guard lock(file_->mutex);
  File::Date* date = file_->touch(date_);
  if (!date || date->basis != basis_ || file_->generation != generation_) return;
  auto& finished = date->finished;
  finished.erase(std::remove_if(finished.begin(), finished.end(), [&](const File::Date::Finished& f) {
                   return f.query == query;
                 }),
                 finished.end());
  if (finished.size() >= kFinishedPerDate) finished.erase(finished.begin());
  finished.push_back({query, std::move(board)});
}

SharedRow KeptDate::row(std::uint32_t user_no, std::int64_t minute) const {
  std::lock_guard lock(file_->mutex);
  auto day = file_->dates.find(date_);
  if (day == file_->dates.end() || day->second.basis != basis_) return nullptr;
  auto it = day->second.rows.find(user_no);
  if (it == day->second.rows.end()) return nullptr;
  if (minute < it->second->from_minute || minute >= it->second->until_minute) return nullptr;
  return it->second;
}

void KeptDate::keep_row(std::uint32_t user_no, SharedRow row) const {
  std::lock_guard lock(file_->mutex);
  File::Date* date = file_->touch(date_);
  if (!date || date->basis != basis_ || file_->everyone_changed > generation_) return;
  if (auto changed = file_->person_changed.find(user_no);
      changed != file_->person_changed.end() && changed->second > generation_)
    return;
  file_->drop_row(*date, user_no);
  date->bytes += row->text.size();
  file_->bytes += row->text.size();
  date->rows[user_no] = std::move(row);
  file_->bound(date_);
}

}  // namespace vorn::attendance
