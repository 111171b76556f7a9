#pragma once
// The steps of open_database between the connection settings and the version stamp, in the groups in which it
// runs them. Internal to core: database.cpp is the only caller. Every step looks at the database's present
// shape or data first, so it does nothing on a database that is already in order.
#include <string>
#include <vector>

#include "core/db.h"
#include "core/sql_const.h"

namespace vorn::core::migrate {

// ---- Column helpers (migrate_columns.cpp) -------------------------------------------------------------------

using Columns = std::vector<std::string>;

// The column names of a table, in declared order.
Result<Columns> listing(Db& db, SqlConst table);
bool has_column(const Columns& columns, SqlConst column);
// Adds the column when the given listing lacks it; true when it was added.
Result<bool> add_if_absent(Db& db, const Columns& columns, SqlConst table, SqlConst column, SqlConst declaration);
// Reads the listing of the table, then add_if_absent.
Result<bool> ensure_column(Db& db, SqlConst table, SqlConst column, SqlConst declaration);
// Runs the ALTER without looking first; a column that is already there counts as done, any other error stays.
Result<void> add_column_if_missing(Db& db, SqlConst table, SqlConst column, SqlConst declaration);

// Phase A, outside any transaction: rows 1 to 13 (after the first schema batch) and 14 to 26 (after the
// retired holiday tables are dropped).
Result<void> core_table_columns(Db& db);
Result<void> drop_retired_holiday_tables(Db& db);
Result<void> access_rule_columns(Db& db);

// Phase B, inside the main migration transaction, each at its place in the sequence.
Result<void> event_source_column(Db& db);              // row 27
Result<void> snapshot_columns(Db& db);                 // rows 28 to 31
Result<void> registry_columns(Db& db, Columns& configured_devices_listing);  // rows 32, 33
Result<void> account_columns(Db& db);                  // rows 34 to 37, with the e-mail back-fill
Result<void> transport_health_column(Db& db);          // row 38, with its back-fill
Result<void> apply_item_columns(Db& db);               // rows 39 to 41
Result<void> department_sort_column(Db& db);           // row 42 (schema batch 26)
Result<void> department_tree_columns(Db& db);          // rows 43, 44
Result<void> request_stage_columns(Db& db);            // rows 45 to 47
Result<void> payroll_source_column(Db& db);            // row 48
Result<void> payroll_columns(Db& db);                  // rows 49 to 57
Result<void> leave_request_columns(Db& db);            // rows 58 to 61
Result<void> late_columns(Db& db, const Columns& configured_devices_listing);  // rows 62 to 82
Result<void> lift_floors_column(Db& db);               // row 83

// ---- Rebuilds (migrate_rebuilds.cpp) -----------------------------------------------------------------------

Result<void> rebuild_group_permissions_devices(Db& db);  // rebuild 1
Result<void> rebuild_group_permissions_remote(Db& db);   // rebuild 2
Result<void> rebuild_payroll_sources(Db& db);            // rebuild 3, copying by column name
Result<void> rebuild_leave_requests(Db& db);             // rebuild 4, keeping stage
Result<void> rebuild_lift_cars(Db& db);                  // rebuild 5

// ---- One-shot migrations (migrate_one_shot.cpp, migrate_accounts.cpp) ---------------------------------------

// Inserts the key as "pending"; when that added the row, runs body and marks the key "applied". An existing
// key, whatever its value, skips the body. Then calls the open checkpoint named after the key.
template <typename Body>
Result<void> one_shot(Db& db, SqlConst key, Body body);
Result<bool> claim_one_shot(Db& db, SqlConst key);
Result<void> mark_applied(Db& db, SqlConst key);
Result<void> after_one_shot(SqlConst key);

Result<void> create_legacy_tables_when_needed(Db& db);  // schema batch 11 while a conversion still reads them
Result<void> seed_wizard_state(Db& db, bool prior_data);
Result<void> account_migrations(Db& db, bool prior_data);  // the account and permission conversions, rebuilds 1, 2
Result<void> single_factor_defaults(Db& db);
Result<void> approval_migrations(Db& db);
Result<void> leave_days_backfill(Db& db);

// ---- Repairs and built-in rows (migrate_repairs.cpp) --------------------------------------------------------

Result<void> ensure_all_access_group(Db& db);     // before the main transaction
Result<void> merge_duplicate_events(Db& db);      // once, before the de-duplication index exists
Result<void> device_name_snapshots(Db& db);       // schema batch 8
Result<void> power_saver_event_names(Db& db);
Result<void> bonus_withholding(Db& db);
Result<void> attendance_defaults(Db& db);
// After the main transaction, each in its own transaction. "Today" is the local date of the injectable clock.
Result<void> expire_employment(Db& db);
Result<void> offboard_accounts(Db& db);

// ---- The proof that a full open would change nothing (migrate_proof.cpp) ---------------------------------------

// The names of the checks of a current file that fail, read in one statement (one snapshot of the file): the
// schema stamp and version, the one-shot keys, the default settings and one check per repair. Empty when a full
// open would change nothing. An error is doubt: the caller opens in full.
Result<std::vector<std::string>> work_due(Db& db);
// Its statement (?1 the stamp prefix, ?2 today, ?3 the stamp key), for a test of the query plan.
std::string_view work_due_sql();
// SQLite's schema_version of the connection's file: it moves with every change of the schema, by any program.
Result<std::int64_t> schema_version(Db& db);
// Stamps the file with this build's schema fingerprint and the schema_version the full open left, unless the
// stamp reads so already or the schema changed since (then the next open runs in full again).
Result<void> write_schema_stamp(Db& db, std::int64_t schema_version_after);

// ---- one_shot body ----------------------------------------------------------------------------------------

template <typename Body>
Result<void> one_shot(Db& db, SqlConst key, Body body) {
  if (TRY(claim_one_shot(db, key))) {
    TRY(body());
    TRY(mark_applied(db, key));
  }
  return after_one_shot(key);
}

}  // namespace vorn::core::migrate
