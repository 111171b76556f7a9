#include "app/server_lock.h"

#include <fmt/format.h>

#include "core/change_watch.h"
#include "core/database.h"

namespace vorn::app {

namespace {
std::unexpected<Error> open_failure(const std::string& db_path, const Error& e) {
  return fail(fmt::format("無法開啟資料庫 {}：{}", db_path, e.message), e.code);
}
}  // namespace

Result<platform::ExclusiveFileLock> take_server_lock(const std::string& db_path) {
  // SQLite resolves the path (a URI included) to the file it opens; the lock goes beside that file.
  std::string file;
  {
    auto db = core::open_database_plain(db_path);
    if (!db) return open_failure(db_path, db.error());
    const char* name = sqlite3_db_filename(db->raw(), "main");
    file = name ? name : db_path;
  }
  auto lock = platform::ExclusiveFileLock::try_take(file + ".lock");
  if (!lock) return fail(fmt::format("無法鎖定資料庫 {}：{}", file, lock.error().message));
  if (!*lock) return fail(fmt::format(fmt::runtime(kServerRunning), file));
  return std::move(**lock);
}

Result<core::Db> open_server_database(const std::string& db_path) {
  auto db = core::open_database(db_path);
  if (!db) return open_failure(db_path, db.error());
  // The server's own file is the only one watched: working copies of a restore or a clear-all stay free to remove.
  core::watch_only(sqlite3_db_filename(db->raw(), "main"));
  return db;
}

}  // namespace vorn::app
