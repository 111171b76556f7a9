#include "platform/database_file.h"

#include <sqlite3.h>

namespace vorn::platform {

Result<bool> database_file_replaced(sqlite3* db) {
  // SQLite stats the path and compares the inode with the one it opened; a path that names nothing counts as moved.
  int moved = 0;
  const int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
  if (rc != SQLITE_OK) return fail("無法確認資料庫檔案是否仍是路徑所指的檔案", rc);
  return moved != 0;
}

}  // namespace vorn::platform
