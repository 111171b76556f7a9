#pragma once
// What this process's connections change in a database file, told to whoever keeps results read from it in
// memory, so that such a result can be dropped as soon as a row it was read from changes.
//
// open_database installs the watch on every connection of a file in WAL mode. The connection notes the tables of
// the main database its statements change, with the user_no of every changed row of a table that has such a
// column (old and new values), and hands the notes of each transaction to the file's watchers twice: once in
// SQLite's commit hook, while the writer still holds the write lock and no other connection can see the change,
// and once more after the commit, when every new read sees it. A watcher that notes when it began reading and
// compares with what it was told in between therefore never keeps a result read before a change for after it.
// A rolled-back transaction is told nothing.
//
// Writes this process cannot see row by row are told as "everything": a restore copied into the live file
// (tell_everything_changed), and the commits of other processes on the same file, which a watcher looks for with
// look_for_foreign_commits before it trusts what it keeps: a connection of its own that never writes sees
// SQLite's data version of the file move, and a move that no commit of this process was under way to explain
// is another writer's. A commit of another process that lands just as one of this process completes is taken
// for that one; a replaced or removed file counts as everything changed.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::core {

// The changes of one table in one transaction.
struct TableChange {
  std::string table;
  bool inserts_only = true;         // no row was updated or deleted
  std::vector<std::int64_t> people;  // the user_no of the changed rows (old and new) where the table has one, sorted
  // The lowest rowid inserted (INT64_MAX when none was), so that a watcher that knows which rows it has read can
  // tell new rows appended after them from rows put in among them.
  std::int64_t lowest_new_row = INT64_MAX;
};
struct CommitChanges {
  bool everything = false;  // when set, the tables are not listed: anything may have changed
  std::vector<TableChange> tables;
};

// Called with each committed transaction's changes, twice as above, on the writer's thread and under the file's
// watch lock: it must be quick and must not use the database.
using ChangeWatcher = std::function<void(const CommitChanges&)>;

// Adds a watcher to the file (its name as sqlite3_db_filename gives it) and starts looking for other processes'
// commits on it. Watchers stay for the life of the process. An error when the file cannot be opened for looking,
// or when the system cannot tell whether the file was replaced (platform/database_file.h): then nothing of the
// file may be kept.
Result<void> watch_database(const std::string& file, ChangeWatcher watcher);

// From now on only this file (the server's own database, named as sqlite3_db_filename gives it) may be watched:
// the working copies the server makes and removes beside it (a restore's, a clear-all's) are never held open by
// a watch, which lives as long as the process. Until it is called (tests, benchmarks) any file may be.
void watch_only(std::string file);

// Installs the watch on a connection of open_database (a file in WAL mode; others are left alone).
Result<void> watch_connection(Db& db);

// Tells the file's watchers that anything may have changed.
void tell_everything_changed(std::string_view file);

// Tells the file's watchers "everything" when another process committed to it, or it was replaced, since the
// last look. A file nobody watches is not looked at.
void look_for_foreign_commits(std::string_view file);

}  // namespace vorn::core
