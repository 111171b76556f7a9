#include "core/database.h"

namespace vorn::core {

// Connection settings only; the schema, migrations and the version guard are added with the schema.
Result<Db> open_database(const std::string& path) {
  if (path.empty()) return fail("資料庫路徑不可為空");
  auto db = TRY(Db::open_raw(path, kOpenFlags));
  sqlite3_busy_timeout(db.raw(), 10000);
  TRY(db.exec("PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"));
  return db;
}

Result<Db> open_database_plain(const std::string& path) {
  auto db = TRY(Db::open_raw(path, kOpenFlags));
  sqlite3_busy_timeout(db.raw(), 10000);
  return db;
}

}  // namespace vorn::core
