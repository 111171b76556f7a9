/*
 * Wraps SQLite's C interface so that destructors release the handles and failures come back as
 * Error values. A connection lends prepared statements from its cache and takes them back, reset,
 * when the Stmt is dropped. Statements, blob readers and transactions hold plain pointers into
 * their connection, so they must not outlive it. An immediate transaction on a file first takes an
 * in-process turn, then SQLite's write lock, and gives the turn back when it ends. Stepping and
 * exec also notify the connection's change watch when one is set.
 */
#include "core/db.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/db_busy.h"

namespace vorn::core {

namespace {
// Raised in open_raw and lowered in close. Relaxed ordering is enough because the count guards no
// other data.
std::atomic<int> open_connections{0};
}  // namespace

void configure_sqlite() {
  // Nothing reads SQLite's memory statistics, and keeping them takes one process-wide mutex around every
  // allocation: with a connection per request on many threads, that mutex is where the time went. The setting
  // only takes before SQLite initialises, which the first open does.
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

int Db::open_count() { return open_connections.load(std::memory_order_relaxed); }

std::string db_error_text(int code, const char* sqlite_text) {
  // The low byte is the primary code, so extended forms match too: SQLITE_BUSY_SNAPSHOT is 517,
  // and 517 & 0xFF is 5, SQLITE_BUSY.
  if ((code & 0xFF) == SQLITE_BUSY) return std::string(kDatabaseBusyText);
  return sqlite_text ? sqlite_text : sqlite3_errstr(code);
}

Error busy_error() { return Error(std::string(kDatabaseBusyText), SQLITE_BUSY); }

Error db_error(sqlite3* db) {
  // sqlite3_open_v2 leaves a null handle when it cannot allocate one, and then there is no
  // connection to ask for a message.
  if (!db) return Error("out of memory", SQLITE_NOMEM);
  const int code = sqlite3_extended_errcode(db);
  return Error(db_error_text(code, sqlite3_errmsg(db)), code);
}

// ---- Stmt -------------------------------------------------------------------------------------------------

Stmt::Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_), in_use_(other.in_use_) {
  // The moved-from statement must not release in its destructor, or the cache entry would be freed
  // for a borrower while this one still uses it.
  other.stmt_ = nullptr;
}

Stmt::~Stmt() {
  if (stmt_) db_->release(stmt_, in_use_);
}

Error Stmt::error() const { return db_error(db_->raw()); }

static Result<void> bind_result(int rc, sqlite3* db) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(db_error(db));
}

Result<void> Stmt::bind(int index, std::int64_t value) {
  return bind_result(sqlite3_bind_int64(stmt_, index, value), db_->raw());
}
Result<void> Stmt::bind(int index, double value) {
  return bind_result(sqlite3_bind_double(stmt_, index, value), db_->raw());
}
Result<void> Stmt::bind(int index, std::string_view value) {
  // SQLite binds a null pointer as NULL; an empty view may have one, and must still bind as ''.
  const char* data = value.data() ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's text may go
  // away before the step.
  return bind_result(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
                     db_->raw());
}
Result<void> Stmt::bind(int index, std::nullptr_t) {
  return bind_result(sqlite3_bind_null(stmt_, index), db_->raw());
}
Result<void> Stmt::bind(int index, Blob value) {
  // A zero-length blob must still bind as a blob, not NULL.
  static const std::uint8_t empty = 0;
  const void* data = value.empty() ? static_cast<const void*>(&empty) : value.data();
  return bind_result(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT), db_->raw());
}

Result<void> Stmt::bind_unowned(int index, std::string_view value) {
  const char* data = value.data() ? value.data() : "";
  return bind_result(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8), db_->raw());
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(stmt_);
  // Runs after each step whatever its outcome, before the result code is looked at, so rows,
  // completion and errors all reach the watch.
  if (db_->watch_) after_statement(*db_->watch_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error());
}

Result<int> Stmt::run() {
  while (TRY(step())) {
  }
  // SQLite keeps the count of the last INSERT, UPDATE or DELETE, so after a SELECT or a schema
  // statement this is still the earlier write's number.
  return sqlite3_changes(db_->raw());
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Stmt::text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (!p) return {};
  // The length is asked for after the text, since reading the text may convert the value and
  // change its byte count. Passing it explicitly keeps embedded NUL characters.
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}
std::optional<std::int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}
std::vector<std::uint8_t> Stmt::blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  // SQLite gives a null pointer for a zero-length blob, so NULL and an empty blob both read as
  // empty here; is_null tells them apart.
  if (!p || n <= 0) return {};
  auto b = static_cast<const std::uint8_t*>(p);
  return std::vector<std::uint8_t>(b, b + n);
}
int Stmt::column_count() const { return sqlite3_column_count(stmt_); }

// ---- BlobReader -------------------------------------------------------------------------------------------

Result<BlobReader> BlobReader::open(Db& db, const std::string& table, const std::string& column, std::int64_t rowid) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db.raw(), "main", table.c_str(), column.c_str(), rowid, 0, &blob) != SQLITE_OK) {
    // The error is taken before the close, which could replace the connection's last error.
    // Closing a null blob does nothing.
    Error e = db_error(db.raw());
    sqlite3_blob_close(blob);
    return std::unexpected(std::move(e));
  }
  return BlobReader(db.raw(), blob);
}

BlobReader::~BlobReader() {
  if (blob_) sqlite3_blob_close(blob_);
}

std::size_t BlobReader::size() const { return static_cast<std::size_t>(sqlite3_blob_bytes(blob_)); }

Result<void> BlobReader::read(std::size_t offset, std::span<char> out) const {
  // Subtracting avoids the overflow that offset + out.size() could have. With 10 bytes stored and
  // offset 8, 2 remain, so a request for 3 is refused. Passing this check also means both numbers
  // fit the int casts below, as SQLite reports the size as an int.
  if (offset > size() || out.size() > size() - offset) return fail("read past the end of a stored value", SQLITE_RANGE);
  if (out.empty()) return {};
  return bind_result(sqlite3_blob_read(blob_, out.data(), static_cast<int>(out.size()), static_cast<int>(offset)), db_);
}

// ---- Db ---------------------------------------------------------------------------------------------------

Result<Db> Db::open_raw(const std::string& path, int flags) {
  // c_str() would end at the NUL, and SQLite would open a file under the shortened name.
  if (path.find('\0') != std::string::npos) return fail("path contains a NUL character", SQLITE_MISUSE);
  configure_sqlite();
  Db db;
  int rc = sqlite3_open_v2(path.c_str(), &db.db_, flags, nullptr);
  // A failed open usually still yields a handle. It is counted here because the Db destructor
  // closes it and lowers the count again.
  if (db.db_) open_connections.fetch_add(1, std::memory_order_relaxed);
  if (rc != SQLITE_OK) {
    Error e = db_error(db.db_);
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(db.db_, 1);
  db.cache_ = std::make_unique<Cache>();
  return db;
}

// The cache moves by pointer, so its entries keep their addresses, but a borrowed Stmt still
// points at the old Db. Move a connection only while none is borrowed.
Db::Db(Db&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)), watch_(std::move(other.watch_)) {
  other.db_ = nullptr;
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    watch_ = std::move(other.watch_);
    other.db_ = nullptr;
  }
  return *this;
}

Db::~Db() { close(); }

// The watch ends while the handle is still open, then the cached statements are finalized,
// borrowed ones included, and the handle goes last. A null handle makes a repeated close, or one
// after a move, do nothing.
void Db::close() {
  if (!db_) return;
  watch_.reset();
  if (cache_) {
    for (auto& [sql, entry] : *cache_) sqlite3_finalize(entry.stmt);
    cache_->clear();
  }
  sqlite3_close_v2(db_);
  db_ = nullptr;
  open_connections.fetch_sub(1, std::memory_order_relaxed);
}

Result<void> Db::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (watch_) after_statement(*watch_);
  if (rc == SQLITE_OK) return {};
  const int code = sqlite3_extended_errcode(db_);
  Error e(db_error_text(code, msg ? msg : sqlite3_errmsg(db_)), code);
  sqlite3_free(msg);
  return std::unexpected(e);
}

// Gives the cached statement if it is free, prepares and caches one if the text is new, or
// prepares a private one if the cached copy is borrowed. The key is the exact text, and only the
// first statement in it is compiled.
Result<Stmt> Db::prepare(std::string_view sql) {
  auto it = cache_->find(sql);
  if (it != cache_->end() && !it->second.in_use) {
    it->second.in_use = true;
    return Stmt(this, it->second.stmt, &it->second.in_use);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_));
  // Text holding just blanks or comments prepares successfully but yields no statement.
  if (!stmt) return fail("empty statement", SQLITE_MISUSE);
  if (it == cache_->end()) {
    auto [pos, inserted] = cache_->emplace(std::string(sql), CacheEntry{stmt, true});
    (void)inserted;
    // Pointers to unordered_map elements survive rehashing, so the flag's address stays good while
    // other texts are added.
    return Stmt(this, stmt, &pos->second.in_use);
  }
  // The cached copy is borrowed already (a nested use of the same text): this one lives only as long as its Stmt.
  return Stmt(this, stmt, nullptr);
}

void Db::release(sqlite3_stmt* stmt, bool* in_use) {
  if (!in_use) {
    sqlite3_finalize(stmt);
    return;
  }
  // The reset ends any read the statement still holds open. Its return code repeats the last
  // step's error, which step has already reported.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  *in_use = false;
}

bool Db::table_exists(std::string_view name) {
  auto r = query_int("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", name);
  // A failed query also reads as false, so false does not prove that the table is absent.
  return r && r->has_value();
}

Result<std::vector<std::string>> Db::table_columns(std::string_view table) {
  auto stmt = TRY(prepare("SELECT name FROM pragma_table_info(?1)"));
  TRY(stmt.bind(1, table));
  std::vector<std::string> cols;
  while (TRY(stmt.step())) cols.push_back(stmt.text(0));
  return cols;
}

std::size_t Db::length_limit() const {
  return static_cast<std::size_t>(sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1));
}

std::size_t Db::longest_value_beside(std::size_t rest_of_row) const {
  const std::size_t limit = length_limit();
  // The min stops the unsigned subtraction from wrapping: with a limit of 1000, a rest of 300
  // leaves 700 and a rest of 1200 leaves 0.
  return limit - std::min(limit, rest_of_row);
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
void Db::clear_statement_cache() {
  if (!cache_) return;
  for (auto it = cache_->begin(); it != cache_->end();) {
    // A borrowed entry stays, because its Stmt still points at both the statement and the flag.
    if (it->second.in_use) {
      ++it;
      continue;
    }
    sqlite3_finalize(it->second.stmt);
    it = cache_->erase(it);
  }
}

int Db::changes() const { return sqlite3_changes(db_); }
bool Db::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
Error Db::last_error() const { return db_error(db_); }

// ---- Transaction ------------------------------------------------------------------------------------------

struct Transaction::Turn {
  std::mutex mutex;
  std::condition_variable ended;
  // True for the whole transaction, while the mutex is held just long enough to read or change it.
  bool taken = false;
};

namespace {

// One turn per database file, by the name SQLite resolved it to; never destroyed, as connections of detached
// threads may still end transactions while the process exits.
Transaction::Turn& turn_of(std::string_view file) {
  static std::mutex turns_mutex;
  static auto* turns = new std::map<std::string, std::unique_ptr<Transaction::Turn>, std::less<>>;
  std::lock_guard lock(turns_mutex);
  auto it = turns->find(file);
  if (it == turns->end()) it = turns->emplace(std::string(file), std::make_unique<Transaction::Turn>()).first;
  return *it->second;
}

}  // namespace

Result<Transaction> Transaction::begin(Db& db, Kind kind) {
  const char* file = sqlite3_db_filename(db.raw(), "main");
  // A nested BEGIN fails at once as SQLite has it; a deferred one takes no write lock; a memory database is no
  // file another connection shares.
  if (kind == Kind::deferred || db.in_transaction() || !file || !*file) {
    TRY(db.exec(kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
    return Transaction(&db, nullptr);
  }
  // Reads this connection's own time-out; at 0 a taken turn fails at once.
  const int busy_ms = static_cast<int>(TRY(db.query_int("PRAGMA busy_timeout")).value_or(0));
  Turn& turn = turn_of(file);
  auto started = std::chrono::steady_clock::now();
  {
    std::unique_lock lock(turn.mutex);
    if (!turn.ended.wait_for(lock, std::chrono::milliseconds(std::max(busy_ms, 0)), [&] { return !turn.taken; }))
      return std::unexpected(busy_error());
    turn.taken = true;
  }
  Transaction tx(&db, &turn);  // gives the turn back if the BEGIN fails
  // What is left of the busy time-out covers another process holding the write lock.
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // With a time-out of 10000 ms and 4000 spent waiting for the turn, 6000 remain. The floor of 1
  // matters because zero or less would remove SQLite's busy handler.
  if (busy_ms > 0) sqlite3_busy_timeout(db.raw(), std::max(1, busy_ms - static_cast<int>(waited.count())));
  auto begun = db.exec("BEGIN IMMEDIATE");
  if (busy_ms > 0) sqlite3_busy_timeout(db.raw(), busy_ms);
  if (!begun) return std::unexpected(begun.error());
  return tx;
}

void Transaction::end_turn() {
  if (!turn_) return;
  {
    std::lock_guard lock(turn_->mutex);
    turn_->taken = false;
  }
  // One wake-up is enough, as one turn came free and a single waiter can take it.
  turn_->ended.notify_one();
  turn_ = nullptr;
}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  if (!db_) return {};
  auto r = db_->exec("COMMIT");
  if (!r) {
    // A failed COMMIT, for example on a busy database, can leave the transaction open, so it is
    // rolled back before the turn passes on.
    rollback();
    return r;
  }
  // Cleared so that the destructor cannot roll back a later transaction on the same connection.
  db_ = nullptr;
  end_turn();
  return {};
}

void Transaction::rollback() {
  // SQLite rolls back by itself after some errors, such as a full disk, and a ROLLBACK would then
  // fail. The turn is given back either way.
  if (db_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
  db_ = nullptr;
  end_turn();
}

}  // namespace vorn::core
