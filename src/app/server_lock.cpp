#include "app/server_lock.h"

#include <fmt/format.h>

#include "core/database.h"

namespace vorn::app {

Result<platform::ExclusiveFileLock> take_server_lock(const std::string& db_path) {
  // SQLite resolves the path (a URI included) to the file it opens; the lock goes beside that file.
  std::string file;
  {
    auto db = TRY(core::open_database_plain(db_path));
    const char* name = sqlite3_db_filename(db.raw(), "main");
    file = name ? name : db_path;
  }
  auto lock = platform::ExclusiveFileLock::try_take(file + ".lock");
  if (!lock) return fail(fmt::format("無法鎖定資料庫 {}：{}", file, lock.error().message));
  if (!*lock) return fail(fmt::format(fmt::runtime(kServerRunning), file));
  return std::move(**lock);
}

}  // namespace vorn::app
