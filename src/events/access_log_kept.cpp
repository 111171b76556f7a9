#include "events/access_log_kept.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/change_watch.h"

namespace vorn::events {

namespace {

// Each kept order costs a little beside its matches: many small ones are bounded too.
constexpr std::size_t kKeptOrders = 64;

}  // namespace

struct KeptLogOrders::File {
  std::mutex mutex;
  std::uint64_t generation = 0;  // changes told that bear on the log
  struct Entry {
    std::shared_ptr<const KeptLogOrder> order;
    std::uint64_t used = 0;
  };
  std::map<std::string, Entry, std::less<>> entries;
  std::size_t matches = 0;
  std::uint64_t ticks = 0;

  void told(const core::CommitChanges& changes) {
    bool bears = changes.everything;
    for (const core::TableChange& t : changes.tables)
      bears = bears || t.table == "access_events" || t.table == "door_commands";
    if (!bears) return;
    std::lock_guard lock(mutex);
    ++generation;
    entries.clear();
    matches = 0;
  }

  // Makes room for `more` matches, dropping the orders used longest ago.
  void bound(std::size_t more) {
    while (!entries.empty() && (matches + more > kKeptLogMatches || entries.size() >= kKeptOrders)) {
      auto oldest = entries.begin();
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      matches -= oldest->second.order->size();
      entries.erase(oldest);
    }
  }
};

namespace {

std::atomic<bool> every_file{false};

std::mutex& files_mutex() {
  static std::mutex m;
  return m;
}
// Never destroyed: connections of detached threads may still commit while the process exits.
std::map<std::string, std::shared_ptr<KeptLogOrders::File>, std::less<>>& files() {
  static auto* f = new std::map<std::string, std::shared_ptr<KeptLogOrders::File>, std::less<>>;
  return *f;
}

std::shared_ptr<KeptLogOrders::File> kept_file(std::string_view name) {
  std::lock_guard lock(files_mutex());
  auto it = files().find(name);
  return it == files().end() ? nullptr : it->second;
}

}  // namespace

Result<void> keep_access_log_orders(const std::string& file) {
  std::lock_guard lock(files_mutex());
  if (files().contains(file)) return {};
  auto kept = std::make_shared<KeptLogOrders::File>();
  TRY(core::watch_database(file, [kept](const core::CommitChanges& changes) { kept->told(changes); }));
  files().emplace(file, std::move(kept));
  return {};
}

void keep_access_log_orders_of_every_file() { every_file = true; }

std::size_t kept_access_log_orders(std::string_view name) {
  auto file = kept_file(name);
  if (!file) return 0;
  std::lock_guard lock(file->mutex);
  return file->entries.size();
}

std::optional<KeptLogOrders> KeptLogOrders::open(core::Db& db) {
  if (db.in_transaction()) return std::nullopt;
  const char* name = sqlite3_db_filename(db.raw(), "main");
  if (!name || !*name) return std::nullopt;
  auto file = kept_file(name);
  if (!file && every_file) {
    // A file that cannot be watched keeps nothing.
    if (!keep_access_log_orders(name)) return std::nullopt;
    file = kept_file(name);
  }
  if (!file) return std::nullopt;
  // Before the file's own lock: the look tells the watchers, which take it.
  core::look_for_foreign_commits(name);
  std::lock_guard lock(file->mutex);
  return KeptLogOrders(file, file->generation);
}

std::shared_ptr<const KeptLogOrder> KeptLogOrders::find(const std::string& key) const {
  std::lock_guard lock(file_->mutex);
  if (file_->generation != generation_) return nullptr;
  auto it = file_->entries.find(key);
  if (it == file_->entries.end()) return nullptr;
  it->second.used = ++file_->ticks;
  return it->second.order;
}

void KeptLogOrders::keep(const std::string& key, std::shared_ptr<const KeptLogOrder> order) const {
  if (!order || order->size() > kKeptLogMatches) return;
  std::lock_guard lock(file_->mutex);
  // Read before a change that bears on it: not for keeping.
  if (file_->generation != generation_) return;
  if (auto it = file_->entries.find(key); it != file_->entries.end()) {
    file_->matches -= it->second.order->size();
    file_->entries.erase(it);
  }
  file_->bound(order->size());
  file_->matches += order->size();
  file_->entries[key] = File::Entry{std::move(order), ++file_->ticks};
}

}  // namespace vorn::events
