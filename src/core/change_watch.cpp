// The row-level hook is declared only for a library built with it, as Debian's and the Windows build's are.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "core/change_watch.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/database_file.h"

namespace vorn::core {

namespace {

// Hashes the text itself, so a lookup by a table name needs no std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// One watched file: its watchers and the look for other processes' commits. Never destroyed, as connections of
// detached threads may still commit while the process exits.
struct FileWatch {
  std::string file;
  std::mutex mutex;
  std::vector<ChangeWatcher> watchers;
  std::optional<Db> look;           // a connection of its own that never writes; none while nobody watches
  std::uint64_t last_version = 0;
  int committing = 0;               // connections between their commit hook and the end of that commit

  void tell(const CommitChanges& changes) {
    for (const ChangeWatcher& w : watchers) w(changes);
  }
  // Whether the file changed since the last look: its data version moved, or the path names another file now
  // (the look then follows the path). False without a look connection. Under the mutex.
  bool version_moved() {
    if (!look) return false;
    const auto replaced = platform::database_file_replaced(look->raw());
    if (!replaced || *replaced) {
      if (auto reopened = open_look(file)) look.emplace(std::move(*reopened));
      (void)read_version();
      return true;
    }
    return read_version();
  }
  bool read_version() {
    const auto now = look->query_int("PRAGMA data_version");
    // An unreadable version counts as moved.
    const std::uint64_t version = now && *now ? static_cast<std::uint64_t>(**now) : last_version + 1;
    const bool changed = version != last_version;
    last_version = version;
    return changed;
  }
  static Result<Db> open_look(const std::string& file) {
    return Db::open_raw(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  }
  // A move of the data version that no commit of this process under way explains is another writer's.
  void look_unless_explained() {
    if (version_moved() && committing == 0) tell(CommitChanges{true, {}});
  }
};

struct WatchedFiles {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<FileWatch>, std::less<>> by_name;
  std::optional<std::string> only;  // the one file that may be watched, once named
};

WatchedFiles& watched_files() {
  static auto* files = new WatchedFiles;
  return *files;
}

FileWatch& file_watch(std::string_view file) {
  WatchedFiles& files = watched_files();
  std::lock_guard lock(files.mutex);
  auto it = files.by_name.find(file);
  if (it == files.by_name.end()) {
    it = files.by_name.emplace(std::string(file), std::make_unique<FileWatch>()).first;
    it->second->file = std::string(file);
  }
  return *it->second;
}

// The column index of user_no in each table that has one, per file and schema version (a migration may move it).
using PersonColumns = std::unordered_map<std::string, int, TextHash, std::equal_to<>>;

Result<std::shared_ptr<const PersonColumns>> person_columns(Db& db, const std::string& file) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::int64_t>, std::shared_ptr<const PersonColumns>> known;
  const std::int64_t schema = TRY(db.query_int("PRAGMA schema_version")).value_or(0);
  {
    std::lock_guard lock(mutex);
    if (auto it = known.find({file, schema}); it != known.end()) return it->second;
  }
  auto columns = std::make_shared<PersonColumns>();
  auto stmt = TRY(db.prepare(
      "SELECT m.name,p.cid FROM sqlite_schema m JOIN pragma_table_info(m.name) p "
      "WHERE m.type='table' AND p.name='user_no'"));
  while (TRY(stmt.step())) columns->emplace(stmt.text(0), static_cast<int>(stmt.int64(1)));
  std::lock_guard lock(mutex);
  return known.try_emplace({file, schema}, std::move(columns)).first->second;
}

}  // namespace

// What one connection's open transaction changed so far.
class ConnectionWatch {
 public:
  ConnectionWatch(sqlite3* db, FileWatch& file, std::shared_ptr<const PersonColumns> columns)
      : db_(db), file_(file), columns_(std::move(columns)) {}

  void row_changing(int op, const char* database, const char* table, std::int64_t new_row) {
    if (std::string_view(database) != "main") return;
    auto it = pending_.find(std::string_view(table));
    if (it == pending_.end()) it = pending_.emplace(table, TableChange{table, true, {}, INT64_MAX}).first;
    TableChange& change = it->second;
    if (op != SQLITE_INSERT) change.inserts_only = false;
    else change.lowest_new_row = std::min(change.lowest_new_row, new_row);
    const auto column = columns_->find(std::string_view(table));
    if (column == columns_->end()) return;
    sqlite3_value* value = nullptr;
    if (op != SQLITE_INSERT && sqlite3_preupdate_old(db_, column->second, &value) == SQLITE_OK && value)
      change.people.push_back(sqlite3_value_int64(value));
    if (op != SQLITE_DELETE && sqlite3_preupdate_new(db_, column->second, &value) == SQLITE_OK && value)
      change.people.push_back(sqlite3_value_int64(value));
  }

  // In the commit hook: the write lock is held and the change is not visible yet. Every commit is counted, even
  // one of rows SQLite tells nothing of, so that the data version it moves is not taken for another writer's.
  void committing() {
    std::lock_guard lock(file_.mutex);
    if (!told_before_) {
      // Any move seen now came before this commit: another connection of this process in the middle of its own
      // commit explains it, else it is another process's.
      file_.look_unless_explained();
      ++file_.committing;
      told_before_ = true;
    }
    if (!pending_.empty()) file_.tell(changes());
  }

  // After the commit (in the WAL hook) or a rollback: the change, if any, is visible to every new read.
  void ended(bool committed) {
    if (!told_before_) {
      pending_.clear();
      return;
    }
    std::lock_guard lock(file_.mutex);
    // This commit moved the data version itself (others were looked for in its commit hook, and no writer can
    // commit while it holds the lock); another process's commit in the moment after it is taken for it.
    (void)file_.version_moved();
    --file_.committing;
    told_before_ = false;
    if (committed && !pending_.empty()) file_.tell(changes());
    pending_.clear();
  }

  // After each statement: a commit that wrote no page ends without SQLite's WAL hook.
  void after_statement() {
    if (told_before_ && sqlite3_get_autocommit(db_)) ended(true);
  }

  void end() {
    sqlite3_preupdate_hook(db_, nullptr, nullptr);
    sqlite3_commit_hook(db_, nullptr, nullptr);
    sqlite3_rollback_hook(db_, nullptr, nullptr);
    sqlite3_wal_hook(db_, nullptr, nullptr);
    // A connection closed in the middle of a commit rolls it back.
    ended(false);
  }

 private:
  CommitChanges changes() const {
    CommitChanges out;
    out.tables.reserve(pending_.size());
    for (const auto& [name, change] : pending_) {
      TableChange& t = out.tables.emplace_back(change);
      std::sort(t.people.begin(), t.people.end());
      t.people.erase(std::unique(t.people.begin(), t.people.end()), t.people.end());
    }
    return out;
  }

  sqlite3* db_;
  FileWatch& file_;
  std::shared_ptr<const PersonColumns> columns_;
  std::unordered_map<std::string, TableChange, TextHash, std::equal_to<>> pending_;
  bool told_before_ = false;
};

void after_statement(ConnectionWatch& watch) { watch.after_statement(); }

void ConnectionWatchEnd::operator()(ConnectionWatch* watch) const {
  watch->end();
  delete watch;
}

namespace {

void on_preupdate(void* watch, sqlite3*, int op, const char* database, const char* table, sqlite3_int64,
                  sqlite3_int64 new_row) {
  static_cast<ConnectionWatch*>(watch)->row_changing(op, database, table, new_row);
}

int on_commit(void* watch) {
  static_cast<ConnectionWatch*>(watch)->committing();
  return 0;
}

void on_rollback(void* watch) { static_cast<ConnectionWatch*>(watch)->ended(false); }

// Installing a WAL hook replaces SQLite's automatic checkpoint, which it does the same way here: a passive
// checkpoint once the log holds 1000 pages.
int on_wal(void* watch, sqlite3* db, const char* database, int pages) {
  static_cast<ConnectionWatch*>(watch)->ended(true);
  if (pages >= 1000) (void)sqlite3_wal_checkpoint(db, database);
  return SQLITE_OK;
}

}  // namespace

Result<void> watch_connection(Db& db) {
  const char* name = sqlite3_db_filename(db.raw(), "main");
  if (!name || !*name || db.watch_) return {};
  const auto mode = TRY(db.query_text("PRAGMA journal_mode"));
  if (mode.value_or("") != "wal") return {};
  const std::string file(name);
  auto columns = TRY(person_columns(db, file));
  auto* watch = new ConnectionWatch(db.raw(), file_watch(file), std::move(columns));
  db.watch_.reset(watch);
  sqlite3_preupdate_hook(db.raw(), on_preupdate, watch);
  sqlite3_commit_hook(db.raw(), on_commit, watch);
  sqlite3_rollback_hook(db.raw(), on_rollback, watch);
  sqlite3_wal_hook(db.raw(), on_wal, watch);
  return {};
}

void watch_only(std::string file) {
  WatchedFiles& files = watched_files();
  std::lock_guard lock(files.mutex);
  files.only = std::move(file);
}

Result<void> watch_database(const std::string& file, ChangeWatcher watcher) {
  {
    WatchedFiles& files = watched_files();
    std::lock_guard lock(files.mutex);
    if (files.only && *files.only != file) return fail("只保留伺服器資料庫的讀取結果");
  }
  FileWatch& watch = file_watch(file);
  std::lock_guard lock(watch.mutex);
  if (!watch.look) {
    Db look = TRY(FileWatch::open_look(file));
    // A file whose system cannot say whether the path still names the file opened could never tell a replaced
    // file from another writer's commit: such a file is not watched, so nothing read from it is kept, and no look
    // connection holds it open.
    if (!platform::database_file_replaced(look.raw()))
      return fail("這個檔案系統無法確認資料庫檔案是否被替換，不保留讀取結果");
    watch.look.emplace(std::move(look));
    (void)watch.read_version();
  }
  watch.watchers.push_back(std::move(watcher));
  return {};
}

void tell_everything_changed(std::string_view file) {
  FileWatch& watch = file_watch(file);
  std::lock_guard lock(watch.mutex);
  watch.tell(CommitChanges{true, {}});
}

void look_for_foreign_commits(std::string_view file) {
  FileWatch& watch = file_watch(file);
  std::lock_guard lock(watch.mutex);
  watch.look_unless_explained();
}

}  // namespace vorn::core
