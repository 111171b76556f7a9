#pragma once
// Whether the database file a SQLite connection holds open is still the file its path names. Whatever a
// connection keeps between uses (itself, its page cache, results read through it) rests on that: a file renamed
// away, removed or replaced underneath would go on being read through the old connection.
//
// POSIX: SQLite's own answer (SQLITE_FCNTL_HAS_MOVED: the inode it learned at the open against the one under the
// path). Windows, whose SQLite file layer has no such answer: the identity (volume serial and file id) of the handle
// SQLite holds, learned the first time the connection is asked and kept until it closes, against that of the path
// opened with no access and every share mode, which never conflicts with SQLite's own handles. SQLite opens its
// files without FILE_SHARE_DELETE, so Windows itself refuses every rename over, removal and replacement while a
// connection is open; the identity tells what Windows cannot rule out (a writer outside its share modes, another
// client of a file server, a drive letter or junction changed).
#include "platform/result.h"

struct sqlite3;

namespace vorn::platform {

// True when the main database of the connection is no longer the file under its path (a path that names no file,
// or one whose deletion is pending, counts); an error when the system cannot tell (no file behind the connection,
// a file layer without the answer).
Result<bool> database_file_replaced(sqlite3* db);

}  // namespace vorn::platform
