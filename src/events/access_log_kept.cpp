#include "events/access_log_kept.h"

#include <map>
#include <mutex>

#include "core/kept_per_file.h"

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

core::KeptPerFile<KeptLogOrders::File>& kept_files() {
  static auto* files = new core::KeptPerFile<KeptLogOrders::File>;
  return *files;
}

}  // namespace

Result<void> keep_access_log_orders(const std::string& file) { return kept_files().keep(file); }

void keep_access_log_orders_of_every_file() { kept_files().keep_every_file(); }

std::size_t kept_access_log_orders(std::string_view name) {
  auto file = kept_files().find(name);
  if (!file) return 0;
  std::lock_guard lock(file->mutex);
  return file->entries.size();
}

std::optional<KeptLogOrders> KeptLogOrders::open(core::Db& db) {
  auto file = kept_files().open(db);
  if (!file) return std::nullopt;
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
