#include "core/connection_pool.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/database.h"
#include "platform/database_file.h"

namespace vorn::core {

namespace {

struct Kept {
  std::string path;
  Db db;
};

struct Pool {
  std::mutex mutex;
  std::vector<Kept> kept;  // the one kept longest first
};

// Never destroyed: detached request threads may still give connections back while the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

std::optional<Db> take_kept(const std::string& path) {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  for (auto it = p.kept.rbegin(); it != p.kept.rend(); ++it) {
    if (it->path != path) continue;
    Db db = std::move(it->db);
    p.kept.erase(std::next(it).base());
    return db;
  }
  return std::nullopt;
}

// Drops what a request left in the connection's temp database; false when that fails.
Result<bool> drop_temp_objects(Db& db) {
  std::vector<std::string> drops;
  {
    auto stmt = TRY(db.prepare("SELECT type,name FROM temp.sqlite_master WHERE type IN ('view','trigger','table')"));
    while (TRY(stmt.step())) {
      std::string name = stmt.text(1);
      std::string quoted;
      for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      drops.push_back("DROP " + stmt.text(0) + " IF EXISTS temp.\"" + quoted + "\"");
    }
  }
  for (const std::string& drop : drops) TRY(db.exec(drop));
  return true;
}

// Whether the connection is as a new open leaves it, making it so where that is cheap and sure.
Result<bool> clean_for_reuse(Db& db) {
  // A transaction left open (a handler that failed before its guard, a raw BEGIN) would hold its snapshot or the
  // write lock into the next request.
  if (db.in_transaction()) return false;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.raw(), nullptr); s; s = sqlite3_next_stmt(db.raw(), s)) {
    if (sqlite3_stmt_busy(s)) return false;
  }
  bool temp = false;
  {
    auto stmt = TRY(db.prepare("SELECT name FROM pragma_database_list WHERE name<>'main'"));
    while (TRY(stmt.step())) {
      if (stmt.text(0) != "temp") return false;  // an attached database
      temp = true;
    }
  }
  if (temp && !TRY(drop_temp_objects(db))) return false;
  if (db.cached_statement_count() > kKeptStatementLimit) db.clear_statement_cache();
  return true;
}

}  // namespace

Result<Db> take_database(const std::string& path) {
  if (std::optional<Db> kept = take_kept(path)) {
    auto ready = still_as_opened(*kept);
    if (ready && *ready) return std::move(*kept);
  }
  return open_database(path);
}

void give_back_database(const std::string& path, Db db) {
  if (!db.raw()) return;
  auto clean = clean_for_reuse(db);
  if (!clean || !*clean) return;
  // What take_database would refuse is closed now rather than kept holding its file: a file replaced or removed
  // underneath, or one whose system cannot tell.
  const auto replaced = platform::database_file_replaced(db.raw());
  if (!replaced || *replaced) return;
  std::optional<Db> oldest;  // closed outside the lock
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  p.kept.push_back(Kept{path, std::move(db)});
  if (p.kept.size() > kKeptConnections) {
    oldest.emplace(std::move(p.kept.front().db));
    p.kept.erase(p.kept.begin());
  }
}

std::size_t kept_connections(const std::string& path) {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  std::size_t n = 0;
  for (const Kept& k : p.kept) n += k.path == path ? 1 : 0;
  return n;
}

std::size_t kept_connections() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.kept.size();
}

}  // namespace vorn::core
