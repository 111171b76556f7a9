// Column migrations: every column that a newer program needs in an existing table, added with ALTER TABLE when
// the table lacks it. SQLite appends an added column at the end, so the order of the additions below is part
// of the stored format: a new database gets the same columns, in the same order, from the same steps.
#include <string>

#include "core/email.h"
#include "core/migrations.h"
#include "core/schema.h"

namespace vorn::core::migrate {

namespace {

// One column check and its ALTER. Only the names are compared with a table, so editing a
// declaration here has no effect on a database that already has the column.
struct ColumnSpec {
  SqlConst table;
  SqlConst column;
  SqlConst declaration;
};

// SQLite cannot bind names or declarations as parameters, so the statement is joined as text. It
// demands a default other than NULL for an added NOT NULL column, which is why each such
// declaration in this file carries one; existing rows then read that default.
Result<void> alter_add(Db& db, SqlConst table, SqlConst column, SqlConst declaration) {
  std::string sql = "ALTER TABLE ";
  sql += table.view();
  sql += " ADD COLUMN ";
  sql += column.view();
  sql += " ";
  sql += declaration.view();
  return db.exec(sql);
}

// SQLite reports this case with its general error code, so the message text is what tells it from
// other failures.
bool is_duplicate_column(const Error& e) { return e.message.find("duplicate column name") != std::string::npos; }

// Runs the ALTER after a listing said the column is missing. When another connection added the same column
// between the listing and the ALTER (two first opens of one file at the same moment), the column is there
// after all: that counts as done, once a new listing confirms it.
Result<void> add_checked(Db& db, SqlConst table, SqlConst column, SqlConst declaration) {
  // Success and errors of another kind go straight back to the caller. After a duplicate error the
  // original error is still returned when the fresh listing does not show the column.
  auto added = alter_add(db, table, column, declaration);
  if (added || !is_duplicate_column(added.error())) return added;
  if (has_column(TRY(listing(db, table)), column)) return {};
  return added;
}

// Each row reads its own listing.
Result<void> ensure_each(Db& db, std::initializer_list<ColumnSpec> specs) {
  // The listing is read again for each row, so rows may mix tables. The first failure ends the
  // loop.
  for (const ColumnSpec& s : specs) TRY(ensure_column(db, s.table, s.column, s.declaration));
  return {};
}

// All rows compared with one listing read before the first of them.
Result<void> ensure_from_one_listing(Db& db, SqlConst table, std::initializer_list<ColumnSpec> specs) {
  // The listing is not updated as columns are added, so it serves for rows that all belong to
  // `table` and name different columns.
  Columns columns = TRY(listing(db, table));
  for (const ColumnSpec& s : specs) TRY(add_if_absent(db, columns, s.table, s.column, s.declaration));
  return {};
}

}  // namespace

Result<Columns> listing(Db& db, SqlConst table) { return db.table_columns(table.view()); }

// Tries the ALTER without a listing and takes the duplicate error as done, without the second look
// of add_checked. The caller cannot learn whether the column was new, which rules this method out
// where old rows need filling.
Result<void> add_column_if_missing(Db& db, SqlConst table, SqlConst column, SqlConst declaration) {
  auto added = alter_add(db, table, column, declaration);
  if (added || is_duplicate_column(added.error())) return {};
  return added;
}

// Compares byte by byte, while SQLite ignores letter case in column names; a spec has to spell a
// name just as the table does.
bool has_column(const Columns& columns, SqlConst column) {
  for (const std::string& c : columns) {
    if (c == column.view()) return true;
  }
  return false;
}

// Gives true when `columns` lacks the name and the column is there afterwards, also when another
// connection added it meanwhile. account_columns and transport_health_column take true as the sign
// to fill old rows.
Result<bool> add_if_absent(Db& db, const Columns& columns, SqlConst table, SqlConst column,
                           SqlConst declaration) {
  if (has_column(columns, column)) return false;
  TRY(add_checked(db, table, column, declaration));
  return true;
}

Result<bool> ensure_column(Db& db, SqlConst table, SqlConst column, SqlConst declaration) {
  Columns columns = TRY(listing(db, table));
  return add_if_absent(db, columns, table, column, declaration);
}

// ---- Phase A --------------------------------------------------------------------------------------------------

Result<void> core_table_columns(Db& db) {
  // In users, alias comes before pin, and the employment columns below come after both. Swapping
  // two rows of one table would change the column order of new databases against those already
  // migrated.
  TRY(ensure_each(db, {
                          {"legacy_user_profiles", "access_mode", "INTEGER"},
                          {"legacy_user_profiles", "department1_name", "TEXT"},
                          {"legacy_user_profiles", "department2_name", "TEXT"},
                          {"legacy_user_profiles", "attendance_group_name", "TEXT"},
                          {"legacy_user_profiles", "phone2", "TEXT"},
                          {"users", "alias", "TEXT"},
                          {"punches", "direction", "TEXT"},
                          {"users", "pin", "INTEGER"},
                      }));
  TRY(ensure_from_one_listing(db, "users",
                              {
                                  {"users", "employment_status", "TEXT NOT NULL DEFAULT 'active'"},
                                  {"users", "employment_end", "TEXT"},
                                  {"users", "employment_start", "TEXT"},
                              }));
  TRY(ensure_from_one_listing(db, "employment_history",
                              {
                                  {"employment_history", "old_start", "TEXT"},
                                  {"employment_history", "new_start", "TEXT"},
                              }));
  return {};
}

// IF EXISTS lets the step pass on a database that never had the tables or has dropped them
// already.
Result<void> drop_retired_holiday_tables(Db& db) {
  // Holidays live in holiday_dates; these tables of earlier versions hold nothing that is read any more.
  TRY(db.exec("DROP TABLE IF EXISTS holidays"));
  TRY(db.exec("DROP TABLE IF EXISTS legacy_special_holidays"));
  return {};
}

Result<void> access_rule_columns(Db& db) {
  static constexpr SqlConst kZeroDefault[] = {"zone2",    "patrol",       "expire_enable", "guest",   "pwd_change",
                                              "antipassback", "expire_y", "expire_m",      "expire_d"};
  for (SqlConst column : kZeroDefault) {
    TRY(add_column_if_missing(db, "user_access", column, "INTEGER NOT NULL DEFAULT 0"));
  }
  for (SqlConst column : {SqlConst("fp_card_omit"), SqlConst("card_fp_omit")}) {
    TRY(add_column_if_missing(db, "user_access", column, "INTEGER NOT NULL DEFAULT 1"));
  }
  TRY(add_column_if_missing(db, "access_group_devices", "door_bits", "INTEGER NOT NULL DEFAULT 65535"));
  TRY(add_column_if_missing(db, "access_groups", "builtin", "TEXT NOT NULL DEFAULT ''"));
  return {};
}

// ---- Phase B --------------------------------------------------------------------------------------------------

Result<void> event_source_column(Db& db) {
  // Rows stored earlier read NULL here. late_columns compares this column with device_key, so it
  // has to be added first.
  return ensure_from_one_listing(db, "access_events", {{"access_events", "source_device", "TEXT"}});
}

Result<void> snapshot_columns(Db& db) {
  return ensure_each(db, {
                             {"access_events", "device_name_snapshot", "TEXT NOT NULL DEFAULT ''"},
                             {"access_events", "device_node_snapshot", "INTEGER"},
                             {"door_commands", "device_name_snapshot", "TEXT NOT NULL DEFAULT ''"},
                             {"door_commands", "device_node_snapshot", "INTEGER"},
                         });
}

// Fills the caller's listing for late_columns. It is read before the two additions below and so
// lacks retired_at and model if they were new; do not use it to ask about those two again.
Result<void> registry_columns(Db& db, Columns& configured_devices_listing) {
  // Rows 65 to 69 later compare with this same listing.
  configured_devices_listing = TRY(listing(db, "configured_devices"));
  TRY(add_if_absent(db, configured_devices_listing, "configured_devices", "retired_at", "TEXT"));
  TRY(add_if_absent(db, configured_devices_listing, "configured_devices", "model", "TEXT NOT NULL DEFAULT 'E'"));
  return {};
}

namespace {
// An account whose username is an address, or whose linked person has one, gets it as its e-mail.
Result<void> backfill_account_emails(Db& db) {
  struct Row {
    std::int64_t id;
    std::string username;
    std::string person_email;
  };
  std::vector<Row> rows;
  {
    // LEFT JOIN keeps accounts without a linked person or profile, and COALESCE turns their
    // missing address into an empty text. The rows are collected first, so that the updates do not
    // run while the same table is being read.
    auto stmt = TRY(db.prepare(
        "SELECT a.id,a.username,COALESCE(l.email,'') FROM auth_accounts a"
        " LEFT JOIN auth_account_people p ON p.account_id=a.id"
        " LEFT JOIN legacy_user_profiles l ON l.user_no=p.user_no ORDER BY a.id"));
    while (TRY(stmt.step())) rows.push_back({stmt.int64(0), stmt.text(1), stmt.text(2)});
  }
  for (const Row& row : rows) {
    // The person's address is offered ahead of the username. When neither gives an e-mail, the
    // account keeps the empty default.
    if (auto email = core::first_valid_email(row.person_email, row.username)) {
      TRY(db.run("UPDATE auth_accounts SET email=?1 WHERE id=?2", *email, row.id));
    }
  }
  return {};
}
}  // namespace

Result<void> account_columns(Db& db) {
  Columns columns = TRY(listing(db, "auth_accounts"));
  TRY(add_if_absent(db, columns, "auth_accounts", "disabled_reason", "TEXT"));
  TRY(add_if_absent(db, columns, "auth_accounts", "last_login_at", "TEXT"));
  // The backfill is tied to the addition of the column and so needs no marker of its own: on a
  // later open the column is listed, the result is false, and an address changed or emptied since
  // is not overwritten.
  if (TRY(add_if_absent(db, columns, "auth_accounts", "email", "TEXT NOT NULL DEFAULT ''"))) {
    TRY(backfill_account_emails(db));
  }
  TRY(add_if_absent(db, columns, "auth_accounts", "must_change_password", "INTEGER NOT NULL DEFAULT 0"));
  return {};
}

Result<void> transport_health_column(Db& db) {
  Columns columns = TRY(listing(db, "event_transport_health"));
  // Filled once, when the column is new: rows in state 'response' take checked_at, and the others
  // keep NULL.
  if (TRY(add_if_absent(db, columns, "event_transport_health", "last_response_at", "TEXT"))) {
    TRY(db.exec("UPDATE event_transport_health SET last_response_at=checked_at WHERE state='response'"));
  }
  return {};
}

Result<void> apply_item_columns(Db& db) {
  return ensure_each(db, {
                             {"apply_items", "kind", "TEXT NOT NULL DEFAULT 'person'"},
                             {"apply_items", "lift_to", "INTEGER"},
                             {"apply_items", "lift_users", "TEXT"},
                         });
}

Result<void> department_sort_column(Db& db) {
  // The whole batch hangs on this one column and is run without the duplicate handling of
  // add_checked, so an error from it goes to the caller.
  if (!has_column(TRY(listing(db, "hr_departments")), "sort_order")) TRY(db.exec(schema::kBatch26));
  return {};
}

// With foreign keys enforced, SQLite accepts an added REFERENCES column only if its default is
// NULL, so parent_id has no default and existing departments start without a parent.
// manager_user_no must exist before approval_v2 runs, which reads and sets it.
Result<void> department_tree_columns(Db& db) {
  return ensure_each(db, {
                             {"hr_departments", "parent_id", "INTEGER REFERENCES hr_departments(id)"},
                             {"hr_departments", "manager_user_no", "INTEGER"},
                         });
}

Result<void> request_stage_columns(Db& db) {
  return ensure_each(db, {
                             {"attendance_leave_requests", "stage", "INTEGER NOT NULL DEFAULT 1"},
                             {"attendance_overtime_requests", "stage", "INTEGER NOT NULL DEFAULT 1"},
                             {"attendance_corrections", "stage", "INTEGER NOT NULL DEFAULT 1"},
                         });
}

Result<void> payroll_source_column(Db& db) {
  return ensure_from_one_listing(db, "payroll_source_versions",
                                 {{"payroll_source_versions", "applicable_from", "TEXT NOT NULL DEFAULT ''"}});
}

// When a column with a CHECK is added, SQLite tests the existing rows against it, so the default
// must pass its own condition: 'monthly' is in the list, and 0 lies in the range 0 to 1000000000.
Result<void> payroll_columns(Db& db) {
  TRY(ensure_each(
      db, {
              {"payroll_profiles", "pay_type",
               "TEXT NOT NULL DEFAULT 'monthly' CHECK(pay_type IN ('monthly','daily','hourly','part_time'))"},
              {"payroll_profiles", "daily_rate",
               "INTEGER NOT NULL DEFAULT 0 CHECK(daily_rate BETWEEN 0 AND 1000000000)"},
              {"payroll_profiles", "hourly_rate",
               "INTEGER NOT NULL DEFAULT 0 CHECK(hourly_rate BETWEEN 0 AND 1000000000)"},
              {"payroll_profiles", "monthly_withholding_method", "TEXT NOT NULL DEFAULT 'table'"},
              {"payroll_profiles", "tax_residency", "TEXT NOT NULL DEFAULT 'unverified'"},
              {"payroll_items", "nhi_company_salary", "INTEGER NOT NULL DEFAULT 0"},
              {"payroll_items", "nhi_employee_bonus", "INTEGER NOT NULL DEFAULT 0"},
              {"payroll_items", "payment_date", "TEXT NOT NULL DEFAULT ''"},
              {"payroll_items", "withholding_method", "TEXT NOT NULL DEFAULT 'monthly_table'"},
          }));
  return {};
}

Result<void> leave_request_columns(Db& db) {
  return ensure_from_one_listing(db, "attendance_leave_requests",
                                 {
                                     {"attendance_leave_requests", "duration_kind", "TEXT NOT NULL DEFAULT 'full_day'"},
                                     {"attendance_leave_requests", "part", "TEXT NOT NULL DEFAULT ''"},
                                     {"attendance_leave_requests", "start_time", "TEXT NOT NULL DEFAULT ''"},
                                     {"attendance_leave_requests", "end_time", "TEXT NOT NULL DEFAULT ''"},
                                 });
}

Result<void> late_columns(Db& db, const Columns& configured_devices_listing) {
  // person_id has to exist before the index on it is made below, and it comes ahead of the two
  // columns of the next call in the stored order.
  TRY(ensure_from_one_listing(db, "device_upload_attempts", {{"device_upload_attempts", "person_id", "INTEGER"}}));
  TRY(ensure_from_one_listing(db, "device_upload_attempts",
                              {
                                  {"device_upload_attempts", "fingerprint", "TEXT"},
                                  {"device_upload_attempts", "operation", "TEXT NOT NULL DEFAULT 'write'"},
                              }));
  // The people list reads the latest attempt per controller of each person; without this index every page
  // scans all attempts. It changes no result.
  TRY(db.exec("CREATE INDEX IF NOT EXISTS device_upload_attempts_person ON "
              "device_upload_attempts(person_id,device_key,id)"));
  // The access diagnosis reads a position's latest read-back at one controller, and the explanation of a refusal
  // looks for a verified write there after it; without this index each scans every attempt ever made.
  TRY(db.exec("CREATE INDEX IF NOT EXISTS device_upload_attempts_user ON "
              "device_upload_attempts(user_no,device_key,id)"));
  // A deletion's clear job and every reuse check of a position read its slot clears by user_no; without this
  // index each scans the clears of every person deleted before. It changes no result.
  TRY(db.exec("CREATE INDEX IF NOT EXISTS pending_clear_user ON pending_clear(user_no)"));
  // The listing may be older than the table by now; a column added since by another connection
  // makes the ALTER fail as a duplicate, which add_checked settles.
  for (const ColumnSpec& s : {
           ColumnSpec{"configured_devices", "area", "TEXT NOT NULL DEFAULT ''"},
           ColumnSpec{"configured_devices", "door_name", "TEXT NOT NULL DEFAULT ''"},
           ColumnSpec{"configured_devices", "direction",
                      "TEXT NOT NULL DEFAULT 'single' CHECK(direction IN ('single','in','out'))"},
           ColumnSpec{"configured_devices", "apply_target", "INTEGER NOT NULL DEFAULT 1 CHECK(apply_target IN (0,1))"},
           ColumnSpec{"configured_devices", "power_saver", "INTEGER NOT NULL DEFAULT 0 CHECK(power_saver IN (0,1))"},
       }) {
    TRY(add_if_absent(db, configured_devices_listing, s.table, s.column, s.declaration));
  }

  bool had_direction = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM pragma_table_info('access_events') WHERE "
                                        "name='device_direction_snapshot')"))
                           .value_or(0);
  if (!had_direction && TRY(ensure_column(db, "access_events", "device_direction_snapshot", "TEXT"))) {
    // The loop above has to come first, as this reads its direction column. An event whose device
    // is set to 'in' gets 'in'; one whose source_device is NULL or matches no configured device
    // gets 'single'.
    TRY(db.exec("UPDATE access_events SET device_direction_snapshot=COALESCE((SELECT direction FROM "
                "configured_devices d WHERE d.device_key=access_events.source_device),'single') WHERE "
                "device_direction_snapshot IS NULL"));
  }

  // None of these has a default and none is filled here, so older rows read NULL, which tells them
  // apart from rows stored with an empty text.
  TRY(ensure_each(db, {
                          {"access_events", "person_no_snapshot", "INTEGER"},
                          {"access_events", "alias_snapshot", "TEXT"},
                          {"access_events", "emp_id_snapshot", "TEXT"},
                          {"access_events", "dept_id_snapshot", "INTEGER"},
                          {"access_events", "dept_name_snapshot", "TEXT"},
                          {"access_events", "title_snapshot", "TEXT"},
                          {"access_events", "door_name_snapshot", "TEXT"},
                          {"access_events", "area_snapshot", "TEXT"},
                          {"access_events", "deny_reason_snapshot", "TEXT"},
                          {"door_commands", "door_name_snapshot", "TEXT"},
                          {"door_commands", "area_snapshot", "TEXT"},
                          {"door_commands", "direction_snapshot", "TEXT"},
                      }));
  return {};
}

// The flag from ensure_column is dropped: existing users take the empty default and nothing is
// backfilled.
Result<void> lift_floors_column(Db& db) {
  TRY(ensure_column(db, "users", "lift_floors", "TEXT NOT NULL DEFAULT ''"));
  return {};
}

}  // namespace vorn::core::migrate
