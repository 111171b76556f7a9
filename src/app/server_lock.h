#pragma once
// One server per database: the console server (and, when it lands, the service) holds an exclusive lock beside
// the database file for its whole life, so a second server on the same file refuses to start instead of
// collecting from the same controllers. The command-line subcommands take no such lock and may run beside it.
#include <string>

#include "core/db.h"
#include "platform/file_lock.h"
#include "platform/result.h"

namespace vorn::app {

inline constexpr const char* kServerRunning = "另一個伺服器正在使用這個資料庫，不能再啟動一個：{}";

// The lock file of the database at db_path (a path or a "file:" URI): the database file's own name with ".lock"
// added. Refuses with kServerRunning (the database file named) while another server holds it.
Result<platform::ExclusiveFileLock> take_server_lock(const std::string& db_path);

// The server's connection as serve and the service open it (open_database), its file the only one watched. Here
// and in take_server_lock a database that cannot be opened is named by its path before SQLite's text, so a failed
// start says which file.
Result<core::Db> open_server_database(const std::string& db_path);

}  // namespace vorn::app
