#pragma once
// Connections of open_database kept for reuse. A new connection makes SQLite read and parse the whole schema,
// which is most of what a short request costs; the request path and the collection passes take a connection here
// instead and give it back when they are done.
//
// A kept connection is handed out again only when it is as good as a new open (still_as_opened): the same file
// is still under the path, its busy time-out, foreign keys and synchronous mode are set again, and the open's
// proof still finds nothing due — else a new open_database takes its place and runs what is due. A connection is
// kept only when it is given back as a new open would leave it: no transaction open, no statement running, no
// database attached; its temp tables, views and triggers are dropped and a large statement cache is emptied.
// At most kKeptConnections are kept over all paths; giving back one more closes the one kept longest.
#include <cstddef>
#include <string>

#include "core/db.h"

namespace vorn::core {

inline constexpr std::size_t kKeptConnections = 64;
// A kept connection holding more cached statements than this (texts built with varying lists) starts afresh.
inline constexpr std::size_t kKeptStatementLimit = 256;

// A connection to path: the most recently kept one that is still as opened, else open_database's.
Result<Db> take_database(const std::string& path);
// Hands a connection taken for path back: kept when it is clean and its file is still the one under its path
// (platform/database_file.h), closed otherwise. A closed one is ignored.
void give_back_database(const std::string& path, Db db);
// How many connections are kept for path now (tests count what a waiting request holds).
std::size_t kept_connections(const std::string& path);
// How many connections are kept over all paths.
std::size_t kept_connections();

}  // namespace vorn::core
