#pragma once
// The thin wrapper over SQLite that every module uses: a connection that owns its statement cache, statements
// borrowed from that cache, and a transaction guard that rolls back unless committed. A connection belongs to
// one thread (the database is opened with no internal mutex), so nothing here locks.
//
// Database errors come back as Error{sqlite3_errmsg, extended result code}: callers show SQLite's text as is.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.h"

namespace vorn::core {

using Blob = std::span<const std::uint8_t>;

class Db;
class ConnectionWatch;
// Ends a connection's change watch (core/change_watch.h) before the connection closes.
struct ConnectionWatchEnd {
  void operator()(ConnectionWatch* watch) const;
};
// Ends the watch's note of a commit that SQLite finished without writing a page.
void after_statement(ConnectionWatch& watch);

// A prepared statement borrowed from its connection's cache. Dropping it resets the statement and clears its
// bindings so the next borrower starts clean.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  // Binding, 1-based as in SQL (?1, ?2 ...).
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, unsigned value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, long unsigned value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, std::nullptr_t);
  Result<void> bind(int index, Blob value);
  // Binds a text without SQLite's own copy of it: the text must stay as it is until the statement is dropped or
  // bound anew. For a value of hundreds of megabytes, whose copy would stand beside the record SQLite builds of it.
  Result<void> bind_unowned(int index, std::string_view value);
  Result<void> bind(int index, const std::vector<std::uint8_t>& value) { return bind(index, Blob(value)); }
  template <typename T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  template <typename... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> r;
    ((r = r ? bind(++index, args) : r), ...);
    return r;
  }

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows; gives the number of rows changed.
  Result<int> run();

  // Column readers, 0-based. text() reads NULL as the empty text.
  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  int int32(int col) const { return static_cast<int>(int64(col)); }
  double real(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::vector<std::uint8_t> blob(int col) const;
  int column_count() const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Db;
  Stmt(Db* db, sqlite3_stmt* stmt, bool* in_use) : db_(db), stmt_(stmt), in_use_(in_use) {}
  Error error() const;
  Db* db_;
  sqlite3_stmt* stmt_;
  bool* in_use_;  // the cache entry's flag; null for a statement outside the cache
};

class Db {
 public:
  // A bare connection: opens the file with the given flags and nothing else. open_database is the road for
  // every component; this is its first step and the base of open_database_plain.
  static Result<Db> open_raw(const std::string& path, int flags);

  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  ~Db();

  // Runs a text of one or more statements without parameters.
  Result<void> exec(std::string_view sql);
  // Borrows a prepared statement for sql from the cache, preparing it on first use.
  Result<Stmt> prepare(std::string_view sql);
  // Prepares, binds the arguments as ?1, ?2 ... and steps to the end; gives the number of rows changed.
  template <typename... Args>
  Result<int> run(std::string_view sql, const Args&... args) {
    auto stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(args...));
    return stmt.run();
  }
  // The first column of the first row as integer, or none when there is no row (a NULL also reads as none).
  template <typename... Args>
  Result<std::optional<std::int64_t>> query_int(std::string_view sql, const Args&... args) {
    auto stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(args...));
    if (!TRY(stmt.step())) return std::optional<std::int64_t>();
    return stmt.opt_int64(0);
  }
  // The first column of the first row as text, or none when there is no row or it is NULL.
  template <typename... Args>
  Result<std::optional<std::string>> query_text(std::string_view sql, const Args&... args) {
    auto stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(args...));
    if (!TRY(stmt.step())) return std::optional<std::string>();
    return stmt.opt_text(0);
  }

  // How many connections of this process are open now (a test counts what a waiting request holds).
  static int open_count();

  bool table_exists(std::string_view name);
  // The column names of a table in declared order (empty when the table does not exist).
  Result<std::vector<std::string>> table_columns(std::string_view table);

  // Finalizes every cached statement that is not borrowed now, so no statement of this connection holds a read
  // of the database (an online copy into it needs that).
  void clear_statement_cache();
  // How many statements the cache holds (a connection kept for reuse drops them past a bound).
  std::size_t cached_statement_count() const { return cache_ ? cache_->size() : 0; }

  // SQLite's length limit on this connection, which holds one value and a whole row alike.
  std::size_t length_limit() const;
  // The longest value a row can take beside rest_of_row bytes of its other columns (and whatever a later rewrite
  // of the row adds), within length_limit().
  std::size_t longest_value_beside(std::size_t rest_of_row) const;

  std::int64_t last_insert_rowid() const;
  int changes() const;
  bool in_transaction() const;
  Error last_error() const;
  sqlite3* raw() const { return db_; }

 private:
  friend class Stmt;
  friend Result<void> watch_connection(Db& db);
  Db() = default;
  void release(sqlite3_stmt* stmt, bool* in_use);
  void close();

  sqlite3* db_ = nullptr;
  struct CacheEntry {
    sqlite3_stmt* stmt;
    bool in_use;
  };
  // Hashes the text itself, so a lookup by string_view needs no std::string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  using Cache = std::unordered_map<std::string, CacheEntry, TextHash, std::equal_to<>>;
  std::unique_ptr<Cache> cache_;
  std::unique_ptr<ConnectionWatch, ConnectionWatchEnd> watch_;
};

// One TEXT or BLOB value of a table row read in parts (SQLite's incremental blob reading), never loaded whole: a
// stored value of hundreds of megabytes costs no more memory than the part being read. The rows it reads are those
// of the connection's current read: inside a transaction nothing another connection commits shows, and a change of
// the row on this connection ends the reader (its reads then fail).
class BlobReader {
 public:
  // The value of `column` in the row `rowid` of `table` in the main database; an error when there is no such row or
  // the value is neither TEXT nor BLOB.
  static Result<BlobReader> open(Db& db, const std::string& table, const std::string& column, std::int64_t rowid);
  BlobReader(BlobReader&& other) noexcept : db_(other.db_), blob_(other.blob_) { other.blob_ = nullptr; }
  BlobReader& operator=(BlobReader&&) = delete;
  BlobReader(const BlobReader&) = delete;
  ~BlobReader();
  // The value's length in bytes.
  std::size_t size() const;
  // Fills `out` with the bytes from `offset` on; they must lie inside the value.
  Result<void> read(std::size_t offset, std::span<char> out) const;

 private:
  BlobReader(sqlite3* db, sqlite3_blob* blob) : db_(db), blob_(blob) {}
  sqlite3* db_;
  sqlite3_blob* blob_;
};

// A transaction that rolls back when dropped without commit().
//
// Immediate transactions of this process on one file take turns on a lock of their own before SQLite's write
// lock: a writer waiting for another one of the process is woken when that one ends, instead of napping in
// SQLite's busy handler (up to 100 ms a nap) while the write lock stands free. The wait is bounded by the
// connection's busy time-out as before, and fails as a busy database (kDatabaseBusyText); writers of other
// processes and writes outside such a transaction still meet SQLite's busy wait.
class Transaction {
 public:
  enum class Kind { deferred, immediate };
  struct Turn;
  static Result<Transaction> begin(Db& db, Kind kind = Kind::immediate);
  Transaction(Transaction&& other) noexcept : db_(other.db_), turn_(other.turn_) {
    other.db_ = nullptr;
    other.turn_ = nullptr;
  }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();
  void rollback();

 private:
  Transaction(Db* db, Turn* turn) : db_(db), turn_(turn) {}
  void end_turn();
  Db* db_;
  Turn* turn_;  // the turn this transaction holds, if any
};

Error db_error(sqlite3* db);

// The database layer's text for a read that found no row where one was required.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";
// Its text for a statement refused as invalid for the read it was meant to be.
inline constexpr std::string_view kNotReadOnlyText = "Query is not read-only";
inline std::unexpected<Error> no_rows() { return fail(std::string(kNoRowsText), SQLITE_NOTFOUND); }

// Whether a write was refused because a UNIQUE or PRIMARY KEY constraint already holds its value.
inline bool is_unique_violation(const Error& e) {
  return e.code == SQLITE_CONSTRAINT_UNIQUE || e.code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// The result of a write, a refusal by a UNIQUE or PRIMARY KEY constraint turned into the caller's own words
// (SQLite's "UNIQUE constraint failed: …" names a column, not what the user did).
template <typename T>
Result<T> taken_as(Result<T> result, std::string_view text) {
  if (!result && is_unique_violation(result.error())) return fail(std::string(text), result.error().code);
  return result;
}

// Process-wide SQLite settings, applied once before the first connection: memory statistics off. open_raw calls
// it; a program that calls SQLite directly before its first open calls it first.
void configure_sqlite();

}  // namespace vorn::core
