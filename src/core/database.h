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

Result<Db> open_database(const std::string& path);
Result<Db> open_database_plain(const std::string& path);

}  // namespace vorn::core
