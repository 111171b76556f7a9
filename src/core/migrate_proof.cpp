// The proof, read from the file alone, that a full open would change nothing: the schema is the one the last full
// open of this build left (its stamp), every one-shot migration has run, every default setting exists and no
// repair has a row to change. open_database takes no write lock when the proof holds.
//
// Each repair of the full open has its check here, true exactly when its statement would change a row; a new
// repair needs its check beside it, or current files would never get it.
#include <string>
#include <vector>

#include "core/migrations.h"
#include "core/schema_fingerprint.h"
#include "core/settings.h"
#include "core/text.h"

namespace vorn::core::migrate {

namespace {

constexpr std::string_view kStampKey = "schema_stamp";

// Whether an account other than a.id would still be enabled and hold the system word if a were disabled: the
// rule the offboarding's trial disable is refused by. It starts from the groups that grant the word, so it reads
// their members only, however many logins the people have.
#define VORN_OTHER_SYSTEM_ACCOUNT                                                                                   \
  "EXISTS(SELECT 1 FROM auth_group_permissions gp CROSS JOIN auth_account_groups sg ON sg.group_id=gp.group_id "    \
  "CROSS JOIN auth_accounts b ON b.id=sg.account_id WHERE gp.permission='system' AND b.enabled=1 AND b.id<>a.id "   \
  "AND NOT EXISTS(SELECT 1 FROM auth_account_groups dg JOIN auth_group_denied d ON d.group_id=dg.group_id WHERE "   \
  "dg.account_id=b.id AND d.item='system.accounts'))"

// Point reads of one setting each: a list after IN would build a temporary table, and with it a page cache,
// on every proof (each allocation of its pages takes one lock of SQLite's shared by every connection).
#define VORN_SETTING(key) "EXISTS(SELECT 1 FROM app_settings WHERE key='" key "')"
#define VORN_APPLIED(key) "EXISTS(SELECT 1 FROM app_settings WHERE key='" key "' AND value='applied')"

// One column per check, 1 when the check fails. ?1 is this build's stamp prefix ("fingerprint:"), ?2 today's
// local date, ?3 the stamp's key. Everything is one statement, so all checks read one snapshot of the file.
constexpr std::string_view kChecks =
    "SELECT "
    // The schema and the version: what the last full open of this build stamped, untouched since.
    "(SELECT user_version FROM pragma_user_version) IS NOT 7 AS user_version,"
    "(SELECT journal_mode FROM pragma_journal_mode) IS NOT 'wal' AS journal_mode,"
    "(SELECT value FROM app_settings WHERE key=?3) IS NOT ?1||(SELECT schema_version FROM pragma_schema_version) "
    "AS schema_stamp,"
    // Every one-shot migration marked as run; every default setting present.
    "NOT(" VORN_APPLIED("auth_permissions_compat_v1") " AND " VORN_APPLIED("auth_admin_payroll_default_v1") " AND "
    VORN_APPLIED("auth_groups_v1") " AND " VORN_APPLIED("auth_groups_v2") " AND " VORN_APPLIED("auth_devices_v1")
    " AND " VORN_APPLIED("auth_remote_v1") " AND " VORN_APPLIED("auth_groups_v3") " AND "
    VORN_APPLIED("access_log_seq_v1") " AND " VORN_APPLIED("person_auth_single_factor_defaults_v1") " AND "
    VORN_APPLIED("approval_v1") " AND " VORN_APPLIED("approval_v2") " AND "
    VORN_APPLIED("attendance_leave_days_backfill_v1") ") AS one_shot_migrations,"
    "NOT(" VORN_SETTING("setup_wizard_state_v1") " AND " VORN_SETTING("attendance_workbench_revision") " AND "
    VORN_SETTING("attendance_day_cutoff") " AND " VORN_SETTING("attendance_leave_day_minutes") ") AS default_settings,"
    // The repairs, in the order the full open runs them.
    "(NOT EXISTS(SELECT 1 FROM access_groups WHERE builtin='all') OR EXISTS(SELECT 1 FROM access_groups grp "
    "CROSS JOIN access_group_devices g ON g.group_id=grp.id WHERE grp.builtin='all')) AS all_access_group,"
    "(EXISTS(SELECT 1 FROM access_events WHERE device_name_snapshot='') OR EXISTS(SELECT 1 FROM door_commands "
    "WHERE device_name_snapshot='')) AS device_name_snapshots,"
    "EXISTS(SELECT 1 FROM access_events WHERE func_code=49 AND event_name='節電器｜插拔卡' AND EXISTS(SELECT 1 FROM "
    "event_receipts r WHERE r.event_id=access_events.id AND substr(r.raw_frame,17,1) IN (x'00',x'01'))) "
    "AS power_saver_names,"
    // A person without an active identity is noted by the triggers of every writer of the file (a comparison of
    // the two tables would read every person).
    "EXISTS(SELECT 1 FROM app_settings WHERE key='person_identity_due') AS person_identities,"
    "EXISTS(SELECT 1 FROM payroll_items WHERE kind='bonus' AND withholding_method='monthly_table') "
    "AS bonus_withholding,"
    // The joins start from the people who left and from the offboarded logins (CROSS JOIN fixes the order), whose
    // partial indexes hold only those rows; the people who left are matched with the compact index of the people
    // who have access rather than the access rows themselves.
    "(EXISTS(SELECT 1 FROM users WHERE employment_status='leave_pending' AND employment_end IS NOT NULL AND "
    "employment_end<>'' AND employment_end<=?2) OR EXISTS(SELECT 1 FROM users u CROSS JOIN user_access x INDEXED BY "
    "user_access_granted ON x.user_no=u.user_no WHERE u.employment_status='inactive' AND x.mode<>0)) "
    "AS employment_expiry,"
    "(EXISTS(SELECT 1 FROM users u CROSS JOIN auth_account_people p ON p.user_no=u.user_no CROSS JOIN auth_accounts a "
    "ON a.id=p.account_id WHERE u.employment_status='inactive' AND a.enabled=1 AND " VORN_OTHER_SYSTEM_ACCOUNT
    ") OR EXISTS(SELECT 1 FROM auth_accounts a CROSS JOIN auth_account_people p ON p.account_id=a.id CROSS JOIN "
    "users u ON u.user_no=p.user_no WHERE a.enabled=0 AND a.disabled_reason='offboarding' AND "
    "u.employment_status<>'inactive')) AS account_offboarding";

std::string stamp_prefix() { return std::string(kSchemaFingerprint) + ":"; }

}  // namespace

std::string_view work_due_sql() { return kChecks; }

Result<std::vector<std::string>> work_due(Db& db) {
  auto stmt = TRY(db.prepare(kChecks));
  TRY(stmt.bind_all(stamp_prefix(), format_local_date(unix_now()), kStampKey));
  if (!TRY(stmt.step())) return fail("the checks of the open gave no row");
  std::vector<std::string> due;
  for (int i = 0; i < stmt.column_count(); ++i) {
    // A check that reads NULL is in doubt, like one that fails.
    if (stmt.is_null(i) || stmt.int64(i) != 0) due.emplace_back(sqlite3_column_name(stmt.raw(), i));
  }
  return due;
}

Result<std::int64_t> schema_version(Db& db) {
  return TRY(db.query_int("PRAGMA schema_version")).value_or(0);
}

Result<void> write_schema_stamp(Db& db, std::int64_t schema_version_after) {
  const std::string stamp = stamp_prefix() + std::to_string(schema_version_after);
  auto read_stamp = [&]() -> Result<std::optional<std::string>> {
    return db.query_text("SELECT value FROM app_settings WHERE key=?1", kStampKey);
  };
  if (TRY(read_stamp()) == stamp && TRY(schema_version(db)) == schema_version_after) return {};
  auto tx = TRY(Transaction::begin(db, Transaction::Kind::immediate));
  // Another program may have changed the schema since this open finished with it; that schema is not the one this
  // open vouches for, so it gets no stamp and the next open runs in full.
  if (TRY(schema_version(db)) != schema_version_after) return {};
  TRY(db.run("INSERT INTO app_settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
             kStampKey, stamp));
  return tx.commit();
}

}  // namespace vorn::core::migrate
