#pragma once
// Results kept in memory per database file, for those that the file's change watch (core/change_watch.h) can
// drop: one kept state per file, made when the file is first kept (or, once the server has chosen so, when it is
// first asked for) and told every commit of the file.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/change_watch.h"
#include "core/db.h"

namespace vorn::core {

// Kept: default-constructible, with `void told(const CommitChanges&)` (quick, and never using the database).
// An instance is made once and never destroyed: connections of detached threads may still commit while the
// process exits.
template <class Kept>
class KeptPerFile {
 public:
  // Starts keeping the file (its name as sqlite3_db_filename gives it) and watching its writes.
  Result<void> keep(const std::string& file) {
    std::lock_guard lock(mutex_);
    if (files_.contains(file)) return {};
    auto kept = std::make_shared<Kept>();
    TRY(watch_database(file, [kept](const CommitChanges& changes) { kept->told(changes); }));
    files_.emplace(file, std::move(kept));
    return {};
  }

  // From now on every file asked for is kept.
  void keep_every_file() { every_file_ = true; }

  // The kept state of the file, none when the file keeps nothing.
  std::shared_ptr<Kept> find(std::string_view file) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(file);
    return it == files_.end() ? nullptr : it->second;
  }

  // The kept state of the connection's file, when the file keeps one and the connection reads what the file
  // holds (no transaction of its own). Looks for other processes' commits first, so it must be called before the
  // caller reads anything, and outside the kept state's own lock (the look tells the watchers).
  std::shared_ptr<Kept> open(Db& db) {
    if (db.in_transaction()) return nullptr;
    const char* name = sqlite3_db_filename(db.raw(), "main");
    if (!name || !*name) return nullptr;
    auto kept = find(name);
    if (!kept && every_file_) {
      // A file that cannot be watched keeps nothing.
      if (!keep(name)) return nullptr;
      kept = find(name);
    }
    if (!kept) return nullptr;
    look_for_foreign_commits(name);
    return kept;
  }

 private:
  std::atomic<bool> every_file_{false};
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Kept>, std::less<>> files_;
};

}  // namespace vorn::core
