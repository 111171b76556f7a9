// open_database: the whole road from a path to a connection on which the current schema exists. It runs in
// full on every call, so a new file, a current file and a file of any earlier version all end the same way,
// whichever component opens them first. The order of the steps below is part of the stored format (it fixes
// the column order of migrated tables) and of the failure semantics:
//   - the connection settings and the version guard write nothing;
//   - the base schema, phase A column migrations and the 'all' group commit statement by statement;
//   - everything else of the schema runs in one BEGIN IMMEDIATE transaction, so concurrent opens take turns
//     and a failure leaves no one-shot marker behind;
//   - the employment expiry and the account offboarding each run in a transaction of their own;
//   - the version stamp comes last, so a stamped file is one on which a full open has completed.
#include "core/database.h"

#include <fmt/format.h>

#include "core/migrations.h"
#include "core/open_checkpoint.h"
#include "core/schema.h"

namespace vorn::core {

namespace {

namespace m = migrate;

Db& connection_settings(Db& db) {
  sqlite3_busy_timeout(db.raw(), 10000);
  return db;
}

Result<void> main_transaction(Db& db, bool prior_data) {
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

  TRY(open_checkpoint("main_commit"));
  return tx.commit();
}

}  // namespace

Result<Db> open_database(const std::string& path) {
  // SQLite would open a private temporary database for an empty name, and every change would be lost.
  if (path.empty()) return fail("資料庫路徑不可為空");
  auto db = TRY(Db::open_raw(path, kOpenFlags));
  connection_settings(db);
  // Debian's SQLite leaves foreign keys off by default; the schema relies on cascades and refused deletions.
  TRY(db.exec("PRAGMA foreign_keys=ON"));

  std::int64_t stored_version = TRY(db.query_int("PRAGMA user_version")).value_or(0);
  if (stored_version > kSchemaVersion) {
    return fail(fmt::format("資料庫版本 {} 高於程式支援版本 {}", stored_version, kSchemaVersion));
  }
  bool prior_data = stored_version != 0 ||
                    TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name IN "
                                     "('users','access_events','configured_devices'))"))
                            .value_or(0) != 0;

  TRY(db.exec(schema::kBatch01));
  TRY(migrate::core_table_columns(db));
  TRY(db.exec(schema::kBatch02));
  TRY(db.exec(schema::kBatch03));
  TRY(db.exec(schema::kBatch04));
  TRY(migrate::drop_retired_holiday_tables(db));
  TRY(migrate::access_rule_columns(db));
  TRY(migrate::ensure_all_access_group(db));

  TRY(main_transaction(db, prior_data));

  TRY(migrate::expire_employment(db));
  TRY(migrate::offboard_accounts(db));

  for (std::int64_t v = stored_version + 1; v <= kSchemaVersion; ++v) {
    TRY(db.exec(fmt::format("PRAGMA user_version={}", v)));
  }
  return db;
}

Result<Db> open_database_plain(const std::string& path) {
  if (path.empty()) return fail("資料庫路徑不可為空");
  auto db = TRY(Db::open_raw(path, kOpenFlags));
  connection_settings(db);
  return db;
}

}  // namespace vorn::core
