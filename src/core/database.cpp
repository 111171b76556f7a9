// open_database: the whole road from a path to a connection on which the current schema exists. A new file, a
// current file and a file of any earlier version all end the same way, whichever component opens them first.
//
// A current file with nothing due is proven so from the file itself, in one read (migrate_proof.cpp), and the
// connection is returned without a write transaction: requests, workers and passes no longer queue for the write
// lock when there is nothing to write. Anything else, or any doubt, runs the full sequence below. Its order is
// part of the stored format (it fixes the column order of migrated tables) and of the failure semantics:
//   - the connection settings and the version guard write nothing;
//   - the base schema, phase A column migrations and the 'all' group commit statement by statement;
//   - everything else of the schema runs in one BEGIN IMMEDIATE transaction, so concurrent opens take turns
//     and a failure leaves no one-shot marker behind;
//   - the employment expiry and the account offboarding each run in a transaction of their own;
//   - the version stamp, then the schema stamp come last, so a stamped file is one on which a full open has
//     completed.
// Full opens of one file by this process take turns on a lock of their own first, rather than napping in SQLite's
// busy handler while another one holds the write lock.
#include "core/database.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "core/change_watch.h"
#include "core/migrations.h"
#include "core/open_checkpoint.h"
#include "core/schema.h"
#include "platform/database_file.h"

namespace vorn::core {

namespace {

namespace m = migrate;

Db& connection_settings(Db& db) {
  sqlite3_busy_timeout(db.raw(), 10000);
  return db;
}

// Full opens of one file by this process, one at a time; the wait is bounded like SQLite's own busy wait. One
// turn per path as given (a file named two ways gets two, and SQLite's busy wait still orders them).
constexpr std::chrono::milliseconds kBusyTimeout{10000};

std::timed_mutex& full_open_turn(const std::string& path) {
  static std::mutex turns_mutex;
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> turns;
  std::lock_guard lock(turns_mutex);
  auto& turn = turns[path];
  if (!turn) turn = std::make_unique<std::timed_mutex>();
  return *turn;
}

// Gives the schema_version the transaction leaves, read just before it commits.
Result<std::int64_t> main_transaction(Db& db, bool prior_data) {
  auto tx = TRY(Transaction::begin(db, Transaction::Kind::immediate));  // schema batch 5

  TRY(m::event_source_column(db));
  TRY(m::merge_duplicate_events(db));
  TRY(db.exec(schema::kBatch06));
  TRY(db.exec(schema::kBatch07));
  TRY(m::snapshot_columns(db));
  TRY(m::device_name_snapshots(db));  // schema batch 8
  TRY(m::power_saver_event_names(db));
  m::Columns configured_devices;
  TRY(m::registry_columns(db, configured_devices));
  TRY(db.exec(schema::kBatch09));
  TRY(m::account_columns(db));
  TRY(db.exec(schema::kBatch10));
  TRY(m::create_legacy_tables_when_needed(db));  // schema batch 11
  TRY(m::seed_wizard_state(db, prior_data));
  TRY(m::account_migrations(db, prior_data));  // with rebuilds 1 and 2 (schema batches 12, 13)
  TRY(db.exec(schema::kBatch14));
  TRY(db.exec(schema::kBatch15));
  TRY(m::transport_health_column(db));
  TRY(db.exec(schema::kBatch16));
  TRY(db.exec(schema::kBatch17));
  TRY(db.exec(schema::kBatch18));
  TRY(m::apply_item_columns(db));
  TRY(db.exec(schema::kBatch19));
  TRY(db.exec(schema::kBatch20));
  TRY(m::single_factor_defaults(db));
  TRY(db.exec(schema::kBatch21));
  TRY(db.exec(schema::kBatch22));
  // Every person has an active identity now; from here on the triggers note any writer that leaves one without.
  TRY(db.exec("DELETE FROM app_settings WHERE key='person_identity_due'"));
  TRY(db.exec(schema::kPersonIdentityWatch));
  TRY(db.exec(schema::kBatch23));
  TRY(db.exec(schema::kBatch24));
  TRY(db.exec(schema::kBatch25));
  TRY(m::department_sort_column(db));  // schema batch 26
  TRY(db.exec(schema::kBatch27));
  TRY(db.exec(schema::kBatch28));
  TRY(m::department_tree_columns(db));
  TRY(m::approval_migrations(db));
  TRY(db.exec(schema::kBatch29));
  TRY(db.exec(schema::kBatch30));
  TRY(db.exec(schema::kBatch31));
  TRY(m::request_stage_columns(db));
  TRY(db.exec(schema::kBatch32));
  TRY(db.exec(schema::kBatch33));
  TRY(m::rebuild_payroll_sources(db));  // schema batch 34
  TRY(m::payroll_source_column(db));
  TRY(db.exec(schema::kBatch35));
  TRY(m::payroll_columns(db));
  TRY(m::bonus_withholding(db));
  TRY(m::leave_request_columns(db));
  TRY(m::rebuild_leave_requests(db));  // schema batch 36
  TRY(m::leave_days_backfill(db));     // schema batch 37
  TRY(m::late_columns(db, configured_devices));
  TRY(m::attendance_defaults(db));
  TRY(db.exec(schema::kBatch38));
  TRY(m::rebuild_lift_cars(db));  // schema batch 39
  TRY(m::lift_floors_column(db));
  TRY(db.exec(schema::kAccessLogIndexes));
  TRY(db.exec(schema::kLookupIndexes));
  TRY(db.exec(schema::kOpenCheckIndexes));

  TRY(open_checkpoint("main_commit"));
  std::int64_t schema_after = TRY(m::schema_version(db));
  TRY(tx.commit());
  return schema_after;
}

Result<std::int64_t> stored_version(Db& db) {
  std::int64_t version = TRY(db.query_int("PRAGMA user_version")).value_or(0);
  if (version > kSchemaVersion) {
    return fail(fmt::format("資料庫版本 {} 高於程式支援版本 {}", version, kSchemaVersion));
  }
  return version;
}

// A current file that needs nothing: the connection gets the per-connection settings the full open would have
// given it (WAL is stored in the file, which the proof checked).
Result<bool> nothing_due(Db& db, std::int64_t version) {
  if (version != kSchemaVersion) return false;
  auto due = m::work_due(db);
  if (!due || !due->empty()) return false;
  TRY(db.exec("PRAGMA synchronous=FULL"));
  return true;
}

Result<void> full_open(Db& db, std::int64_t stored_version) {
  bool prior_data = stored_version != 0 ||
                    TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name IN "
                                     "('users','access_events','configured_devices'))"))
                            .value_or(0) != 0;

  TRY(db.exec(schema::kBatch01));
  TRY(m::core_table_columns(db));
  TRY(db.exec(schema::kBatch02));
  TRY(db.exec(schema::kBatch03));
  TRY(db.exec(schema::kBatch04));
  TRY(m::drop_retired_holiday_tables(db));
  TRY(m::access_rule_columns(db));
  TRY(m::ensure_all_access_group(db));

  std::int64_t schema_after = TRY(main_transaction(db, prior_data));

  TRY(m::expire_employment(db));
  TRY(m::offboard_accounts(db));

  for (std::int64_t v = stored_version + 1; v <= kSchemaVersion; ++v) {
    TRY(db.exec(fmt::format("PRAGMA user_version={}", v)));
  }
  return m::write_schema_stamp(db, schema_after);
}

Result<Db> connect(const std::string& path) {
  // SQLite would open a private temporary database for an empty name, and every change would be lost.
  if (path.empty()) return fail("資料庫路徑不可為空");
  auto db = TRY(Db::open_raw(path, kOpenFlags));
  connection_settings(db);
  return db;
}

// A connection on which the current schema exists, before its change watch.
Result<Db> open_current(const std::string& path) {
  auto db = TRY(connect(path));
  // Debian's SQLite leaves foreign keys off by default; the schema relies on cascades and refused deletions.
  TRY(db.exec("PRAGMA foreign_keys=ON"));
  std::int64_t version = TRY(stored_version(db));
  if (TRY(nothing_due(db, version))) return db;

  std::unique_lock turn(full_open_turn(path), std::defer_lock);
  if (!turn.try_lock_for(kBusyTimeout)) return fail(sqlite3_errstr(SQLITE_BUSY), SQLITE_BUSY);
  // The open that held the turn may have done all there was to do.
  version = TRY(stored_version(db));
  if (TRY(nothing_due(db, version))) return db;
  TRY(full_open(db, version));
  return db;
}

}  // namespace

Result<Db> open_database(const std::string& path) {
  auto db = TRY(open_current(path));
  TRY(watch_connection(db));
  return db;
}

Result<Db> open_database_plain(const std::string& path) { return connect(path); }

Result<bool> still_as_opened(Db& db) {
  // A file replaced or removed underneath would go on being read through this connection; where that cannot be
  // told, the connection is not used again either.
  const auto replaced = platform::database_file_replaced(db.raw());
  if (!replaced || *replaced) return false;
  connection_settings(db);
  // Not the pragma: running it expires every prepared statement of the connection, changed or not, and the kept
  // statements are much of what reuse saves.
  int foreign_keys = 0;
  if (sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_ENABLE_FKEY, 1, &foreign_keys) != SQLITE_OK || foreign_keys != 1)
    return false;
  return nothing_due(db, kSchemaVersion);
}

}  // namespace vorn::core
