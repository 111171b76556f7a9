#pragma once
// A busy database in the user's words. Any write may meet one: another connection, usually another program (a
// second server, a command-line tool, a database browser), held the write lock past the busy time-out, and
// SQLite's own text for it ("database is locked") would reach the browser as it is. The error keeps SQLite's
// code, so callers still match on it (is_busy_error).
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::core {

inline constexpr std::string_view kDatabaseBusyText = "資料庫正被其他程式寫入而暫時鎖定，這次未寫入；請稍後再試";

// SQLite's text of a result code (sqlite_text when given, else SQLite's text of the code), in the user's words for
// a busy database.
std::string db_error_text(int code, const char* sqlite_text);
// The error of a busy database (SQLITE_BUSY with its text).
Error busy_error();
// Whether the error is a busy database, whichever extended code it carries.
inline bool is_busy_error(const Error& e) { return (e.code & 0xFF) == SQLITE_BUSY; }

// The busy time-out of the connections open_database gives from now on (10 s; tests shorten it so that a held
// write lock costs milliseconds).
void set_database_busy_timeout_ms(int ms);

}  // namespace vorn::core
