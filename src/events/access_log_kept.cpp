#include "events/access_log_kept.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "core/kept_per_file.h"

namespace vorn::events {

namespace {

// Each kept order costs a little beside its matches: many small ones are bounded too.
constexpr std::size_t kKeptOrders = 64;
// The appending commits remembered for the orders being read meanwhile: a page reads in well under the time the
// collection takes to store this many batches.
constexpr std::size_t kRecentAppends = 256;

}  // namespace

struct KeptLogOrders::File {
  std::mutex mutex;
  std::uint64_t generation = 0;  // changes told that bear on the log and drop what is kept
  std::uint64_t appends = 0;     // commits told that only appended rows after those of every kept order
  // The lowest ids of the latest appending commits (number: the count of appends it made), so that an order read
  // while they landed is kept only when they all came after its rows.
  struct Append {
    std::uint64_t number;
    std::int64_t lowest_event, lowest_command;
  };
  std::deque<Append> recent;
  struct Entry {
    std::shared_ptr<const KeptLogOrder> order;
    std::uint64_t used = 0;
  };
  std::map<std::string, Entry, std::less<>> entries;
  std::size_t matches = 0;
  std::uint64_t ticks = 0;

  void told(const core::CommitChanges& changes) {
    bool bears = changes.everything, drops = changes.everything;
    std::int64_t lowest_event = INT64_MAX, lowest_command = INT64_MAX;
    for (const core::TableChange& t : changes.tables) {
      const bool events = t.table == "access_events";
      if (!events && t.table != "door_commands") continue;
      bears = true;
      drops = drops || !t.inserts_only;
      (events ? lowest_event : lowest_command) = t.lowest_new_row;
    }
    if (!bears) return;
    std::lock_guard lock(mutex);
    // A row given an id among those an order has read is no append to it.
    for (auto it = entries.begin(); !drops && it != entries.end(); ++it)
      drops = !after(*it->second.order, lowest_event, lowest_command);
    if (drops) {
      ++generation;
      entries.clear();
      matches = 0;
      return;
    }
    recent.push_back({++appends, lowest_event, lowest_command});
    if (recent.size() > kRecentAppends) recent.pop_front();
  }

  static bool after(const KeptLogOrder& order, std::int64_t lowest_event, std::int64_t lowest_command) {
    return lowest_event > order.last_event && lowest_command > order.last_command;
  }

  // Whether every append since the one counted `since` came after the order's rows. Under the mutex.
  bool appended_after(const KeptLogOrder& order, std::uint64_t since) const {
    if (appends == since) return true;
    if (recent.empty() || recent.front().number > since + 1) return false;  // too many to tell
    for (const Append& a : recent)
      if (a.number > since && !after(order, a.lowest_event, a.lowest_command)) return false;
    return true;
  }

  // Under the mutex.
  void erase(const std::string& key) {
    if (auto it = entries.find(key); it != entries.end()) {
      matches -= it->second.order->size();
      entries.erase(it);
    }
  }

  // Makes room for `more` matches, dropping the orders used longest ago.
  void bound(std::size_t more) {
    while (!entries.empty() && (matches + more > kKeptLogBudget || entries.size() >= kKeptOrders)) {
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
  return KeptLogOrders(file, file->generation, file->appends);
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
  if (file_->generation != generation_ || !file_->appended_after(*order, appends_)) return;
  file_->erase(key);
  file_->bound(order->size());
  file_->matches += order->size();
  file_->entries[key] = File::Entry{std::move(order), ++file_->ticks};
}

void KeptLogOrders::forget(const std::string& key) const {
  std::lock_guard lock(file_->mutex);
  file_->erase(key);
}

}  // namespace vorn::events
