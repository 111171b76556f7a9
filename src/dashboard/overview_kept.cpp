#include "dashboard/overview_kept.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <unordered_set>

#include "core/kept_per_file.h"
#include "devices/devices_overview.h"

namespace vorn::dashboard {

namespace {

using nlohmann::json;

// The hours of the controllers' overview as the to-do source asks it.
constexpr std::int64_t kDeviceHours = 24;

// The tables the day's passes and feed read (overview.cpp's queries).
bool read_by_feed(std::string_view table) {
  static const std::unordered_set<std::string_view> tables = {"access_events",      "door_commands",
                                                              "device_link_log",    "configured_devices",
                                                              "scheduled_backup_runs", "update_runs"};
  return tables.contains(table);
}

// Tables no kept source or to-do item reads: the to-do state and the sign-ins (both written by the polls
// themselves), and what only the feed and the day board read (events, punches, door commands, link changes).
bool read_by_none(std::string_view table) {
  static const std::unordered_set<std::string_view> tables = {
      "todo_dismissals", "todo_snoozes", "auth_sessions",    "access_events", "event_punch_links",
      "punches",         "door_commands", "device_link_log", "sqlite_sequence"};
  return tables.contains(table);
}

// Beside those, what the collection and the controllers' monitor write every few seconds: only the controllers'
// overview (never kept past such a change) and the collection state (never kept) read them.
bool read_by_devices_only(std::string_view table) {
  static const std::unordered_set<std::string_view> tables = {
      "event_receipts",      "event_transport_health", "event_transport_detail", "device_poll_stats",
      "device_probe_health", "queue_holds",            "queue_advances"};
  return tables.contains(table);
}

// The key of a source kept with the stable parts; empty for one that is not kept.
std::string stable_key(const TodoSource& s) {
  switch (s.kind) {
    case TodoSourceKind::people_sync: return "people_sync";
    case TodoSourceKind::pin_groups: return "pin_groups";
    case TodoSourceKind::requests_needing_attention: return "attention";
    case TodoSourceKind::requests_of_kind: return "kind:" + s.request_kind + ":" + s.text;
    default: return "";
  }
}

// The rows the controllers' overview sums its poll counts over, by the same window (SQLite's clock).
Result<std::int64_t> poll_rows_in_window(core::Db& db) {
  return TRY(db.query_int("SELECT COUNT(*) FROM device_poll_stats WHERE bucket>=datetime('now',?1)",
                          fmt::format("-{} hours", devices::overview_window_hours(kDeviceHours))))
      .value_or(0);
}

// Between what pending requests' overdue marks were read: the latest created time marked overdue and the
// earliest not marked, compared as the source compares them (SQLite's clock less the overdue days).
struct OverdueBounds {
  json latest_overdue, earliest_due, overdue_days;
};

OverdueBounds bounds_of(const json& attention) {
  auto member = [&](const char* name) { return attention.is_object() ? attention.value(name, json()) : json(); };
  return {member("latest_overdue"), member("earliest_due"), member("overdue_days")};
}

Result<bool> overdue_marks_hold(core::Db& db, const OverdueBounds& b) {
  if (!b.overdue_days.is_number_integer()) return false;
  auto text = [](const json& v) -> std::optional<std::string> {
    return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
  };
  const auto holds = TRY(db.query_int(
      "SELECT (?1 IS NULL OR ?1<=c) AND (?2 IS NULL OR c<?2) FROM (SELECT datetime('now','localtime',?3) AS c)",
      text(b.latest_overdue), text(b.earliest_due), "-" + std::to_string(b.overdue_days.get<std::int64_t>()) + " days"));
  return holds.value_or(0) != 0;
}

}  // namespace

struct KeptOverview::File {
  std::mutex mutex;
  std::uint64_t generation = 0;          // changes that bear on the stable parts
  std::uint64_t devices_generation = 0;  // changes that bear on the controllers' overview
  std::string today, work_date;
  std::map<std::string, std::shared_ptr<const json>, std::less<>> sources;
  std::optional<OverdueBounds> overdue;  // of the kept requests needing attention
  std::map<bool, std::shared_ptr<const KeptRequestTodos>> requests;
  std::shared_ptr<const json> devices;
  std::int64_t devices_poll_rows = 0;
  std::uint64_t feed_generation = 0;  // changes that bear on the feed
  std::map<std::string, std::shared_ptr<const KeptFeed>, std::less<>> feeds;

  // Under the mutex.
  void drop_stable() {
    ++generation;
    sources.clear();
    overdue.reset();
    requests.clear();
  }
  void drop_devices() {
    ++devices_generation;
    devices.reset();
  }
  void drop_feeds() {
    ++feed_generation;
    feeds.clear();
  }

  void told(const core::CommitChanges& changes) {
    bool stable = changes.everything, any = changes.everything, feed = changes.everything;
    for (const core::TableChange& t : changes.tables) {
      feed = feed || read_by_feed(t.table);
      if (read_by_none(t.table)) continue;
      any = true;
      stable = stable || !read_by_devices_only(t.table);
    }
    if (!any && !feed) return;
    std::lock_guard lock(mutex);
    if (feed) drop_feeds();
    if (any) drop_devices();
    if (stable) drop_stable();
  }
};

namespace {

core::KeptPerFile<KeptOverview::File>& kept_files() {
  static auto* files = new core::KeptPerFile<KeptOverview::File>;
  return *files;
}

}  // namespace

Result<void> keep_overview(const std::string& file) { return kept_files().keep(file); }

void keep_overview_of_every_file() { kept_files().keep_every_file(); }

std::size_t kept_overview_parts(std::string_view name) {
  auto file = kept_files().find(name);
  if (!file) return 0;
  std::lock_guard lock(file->mutex);
  return file->sources.size() + file->requests.size() + (file->devices ? 1 : 0) + file->feeds.size();
}

std::optional<KeptOverview> KeptOverview::open(core::Db& db, const std::string& today, const std::string& work_date) {
  auto file = kept_files().open(db);
  if (!file) return std::nullopt;
  std::lock_guard lock(file->mutex);
  if (file->today != today || file->work_date != work_date) {
    file->drop_stable();
    file->drop_devices();
    file->drop_feeds();
    file->today = today;
    file->work_date = work_date;
  }
  return KeptOverview(file, file->generation, file->devices_generation, file->feed_generation);
}

std::shared_ptr<const json> KeptOverview::source(core::Db& db, const TodoSource& s) const {
  if (s.kind == TodoSourceKind::devices) {
    std::shared_ptr<const json> value;
    std::int64_t rows = 0;
    {
      std::lock_guard lock(file_->mutex);
      if (file_->devices_generation != devices_generation_) return nullptr;
      value = file_->devices;
      rows = file_->devices_poll_rows;
    }
    if (!value) return nullptr;
    // The counted rows can only change with the window while the table stays as it was.
    const auto now_rows = poll_rows_in_window(db);
    if (now_rows && *now_rows == rows) return value;
    std::lock_guard lock(file_->mutex);
    if (file_->devices == value) file_->drop_devices();
    return nullptr;
  }
  const std::string key = stable_key(s);
  if (key.empty()) return nullptr;
  std::shared_ptr<const json> value;
  std::optional<OverdueBounds> overdue;
  {
    std::lock_guard lock(file_->mutex);
    if (file_->generation != generation_) return nullptr;
    auto it = file_->sources.find(key);
    if (it == file_->sources.end()) return nullptr;
    value = it->second;
    overdue = file_->overdue;
  }
  if (s.kind != TodoSourceKind::requests_needing_attention) return value;
  if (overdue) {
    const auto holds = overdue_marks_hold(db, *overdue);
    if (holds && *holds) return value;
  }
  std::lock_guard lock(file_->mutex);
  if (file_->generation == generation_) file_->drop_stable();
  return nullptr;
}

Result<json> KeptOverview::read_source(core::Db& db, const TodoSource& s,
                                       const std::function<Result<json>()>& read) const {
  if (s.kind == TodoSourceKind::devices) {
    const auto before = poll_rows_in_window(db);
    json value = TRY(read());
    const auto after = poll_rows_in_window(db);
    std::lock_guard lock(file_->mutex);
    // Read before a change that bears on it, or while the window moved: not for keeping.
    if (before && after && *before == *after && file_->devices_generation == devices_generation_) {
      file_->devices = std::make_shared<const json>(value);
      file_->devices_poll_rows = *before;
    }
    return value;
  }
  const std::string key = stable_key(s);
  json value = TRY(read());
  if (key.empty()) return value;
  std::lock_guard lock(file_->mutex);
  if (file_->generation != generation_) return value;
  file_->sources[key] = std::make_shared<const json>(value);
  if (s.kind == TodoSourceKind::requests_needing_attention) file_->overdue = bounds_of(value);
  return value;
}

std::shared_ptr<const KeptRequestTodos> KeptOverview::request_todos(core::Db& db, bool with_day_lists) const {
  TodoSource attention;
  attention.kind = TodoSourceKind::requests_needing_attention;
  if (!source(db, attention)) return nullptr;
  std::lock_guard lock(file_->mutex);
  // Made from the requests needing attention: only while those are kept (and so checked against the clock).
  if (file_->generation != generation_ || !file_->overdue) return nullptr;
  auto it = file_->requests.find(with_day_lists);
  return it == file_->requests.end() ? nullptr : it->second;
}

void KeptOverview::keep_request_todos(bool with_day_lists, std::shared_ptr<const KeptRequestTodos> todos) const {
  std::lock_guard lock(file_->mutex);
  if (file_->generation != generation_ || !file_->overdue) return;
  file_->requests[with_day_lists] = std::move(todos);
}

std::shared_ptr<const KeptFeed> KeptOverview::feed(const std::string& key) const {
  std::lock_guard lock(file_->mutex);
  if (file_->feed_generation != feed_generation_) return nullptr;
  auto it = file_->feeds.find(key);
  return it == file_->feeds.end() ? nullptr : it->second;
}

void KeptOverview::keep_feed(const std::string& key, std::shared_ptr<const KeptFeed> feed) const {
  std::lock_guard lock(file_->mutex);
  // A few sets of rights at most; a new day starts afresh.
  if (file_->feed_generation != feed_generation_) return;
  file_->feeds[key] = std::move(feed);
}

}  // namespace vorn::dashboard
