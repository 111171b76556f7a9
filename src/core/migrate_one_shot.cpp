// One-shot data migrations other than the account conversions: each converts data once per database and
// records under its settings key that it has run. The key, the body and the "applied" mark are written in the
// main migration transaction, so they are committed together or not at all.
#include "core/migrations.h"
#include "core/open_checkpoint.h"
#include "core/schema.h"
#include "core/wizard_state.h"

namespace vorn::core::migrate {

Result<bool> claim_one_shot(Db& db, SqlConst key) {
  int inserted = TRY(db.run("INSERT OR IGNORE INTO app_settings(key,value) VALUES(?1,'pending')", key.view()));
  return inserted == 1;
}

Result<void> mark_applied(Db& db, SqlConst key) {
  TRY(db.run("UPDATE app_settings SET value='applied' WHERE key=?1", key.view()));
  return {};
}

Result<void> after_one_shot(SqlConst key) { return open_checkpoint(key.view()); }

Result<void> create_legacy_tables_when_needed(Db& db) {
  // The old permission model's tables exist only while a conversion that reads them is still to run; schema
  // batch 29 drops them again later in the same open.
  static constexpr SqlConst kReaders[] = {"auth_permissions_compat_v1", "auth_admin_payroll_default_v1",
                                          "auth_groups_v1", "approval_v1", "approval_v2"};
  for (SqlConst key : kReaders) {
    auto value = db.query_text("SELECT value FROM app_settings WHERE key=?1", key.view());
    if (!value || !*value || **value != "applied") return db.exec(schema::kBatch11);
  }
  return {};
}

Result<void> seed_wizard_state(Db& db, bool prior_data) {
  // A database that held data before is taken to be set up already; a new one starts the wizard at step 1.
  core::WizardState state;
  state.completed = prior_data;
  state.step = prior_data ? 8 : 1;
  TRY(db.run("INSERT OR IGNORE INTO app_settings(key,value) VALUES(?1,?2)", core::kWizardStateKey,
             core::wizard_state_json(state)));
  return {};
}

Result<void> single_factor_defaults(Db& db) {
  return one_shot(db, "person_auth_single_factor_defaults_v1",
                  [&]() -> Result<void> { return db.exec("UPDATE user_access SET card_fp_omit=1,fp_card_omit=1"); });
}

namespace {

Result<void> copy_teams_to_approval_people(Db& db) {
  return db.exec(
      "INSERT OR IGNORE INTO approval_people(account_id,user_no,mode) SELECT account_id,user_no,'include' FROM "
      "auth_account_team");
}

// The first scope of a department names its manager; the people of further scopes become co-approvers.
Result<void> scopes_to_department_approvers(Db& db) {
  std::vector<std::pair<std::int64_t, std::int64_t>> scopes;
  {
    auto stmt = TRY(db.prepare(
        "SELECT s.department_id,p.user_no FROM approval_scopes s JOIN auth_account_people p ON "
        "p.account_id=s.account_id ORDER BY s.department_id,s.account_id"));
    while (TRY(stmt.step())) scopes.emplace_back(stmt.int64(0), stmt.int64(1));
  }
  for (auto [department, user_no] : scopes) {
    std::optional<std::int64_t> manager;
    {
      auto stmt = TRY(db.prepare("SELECT manager_user_no FROM hr_departments WHERE id=?1"));
      TRY(stmt.bind(1, department));
      if (TRY(stmt.step())) manager = stmt.opt_int64(0);
    }
    // A missing department or one without a manager gets this person (no row changes when it is missing).
    if (!manager) {
      TRY(db.run("UPDATE hr_departments SET manager_user_no=?1 WHERE id=?2", user_no, department));
    } else if (*manager != user_no) {
      TRY(db.run("INSERT OR IGNORE INTO hr_department_approvers(department_id,user_no) VALUES(?1,?2)", department,
                 user_no));
    }
  }
  return {};
}

}  // namespace

Result<void> approval_migrations(Db& db) {
  TRY(one_shot(db, "approval_v1", [&] { return copy_teams_to_approval_people(db); }));
  TRY(one_shot(db, "approval_v2", [&] { return scopes_to_department_approvers(db); }));
  return {};
}

Result<void> leave_days_backfill(Db& db) {
  return one_shot(db, "attendance_leave_days_backfill_v1", [&] { return db.exec(schema::kBatch37); });
}

}  // namespace vorn::core::migrate
