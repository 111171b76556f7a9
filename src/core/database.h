#pragma once
// The one road to the database file: open_database gives every caller a connection of its own on which the
// whole schema exists and every migration has run. open_database_plain is a bare read-write open for short
// setting writes of the command line on a file that open_database has set up before.
#include <string>

#include "core/db.h"

namespace vorn::core {

inline constexpr int kSchemaVersion = 7;
// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
inline constexpr int kOpenFlags = 0x8046;

// Opens or creates the file (a "file:" path is a URI), sets the busy time-out of 10 s, foreign keys, WAL and
// synchronous=FULL, refuses a file of a newer schema version with "資料庫版本 {} 高於程式支援版本 {}" (leaving it
// untouched), creates the missing schema, runs the column migrations, rebuilds, one-shot migrations and
// repairs, and stamps user_version 7. An error ends the open with SQLite's message (or the version text); the
// connection is closed. An empty path is refused: SQLite would open a temporary database that loses everything.
Result<Db> open_database(const std::string& path);
// The same open flags and busy time-out, nothing else; an empty path is refused for the same reason.
Result<Db> open_database_plain(const std::string& path);

// Whether a connection open_database gave earlier is still as good as a new open of its path, making it so: the
// file it reads is still the one under its path (not renamed over or removed), its per-connection settings are
// set again, and the open's proof still finds nothing due. False (or an error) means a new open must take its
// place, and that open runs whatever is due. The kept connections of core/connection_pool.h go through here.
Result<bool> still_as_opened(Db& db);

}  // namespace vorn::core
