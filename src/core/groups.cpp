/*
 * Keeps permissions on groups and derives everything about an account from its memberships. The
 * role column is a stored copy of that derivation, so a caller that changes memberships or group
 * words must run sync_account_roles afterwards; ensure_builtin_groups does so itself,
 * insert_auth_group does not. Each statement's error is passed straight up, leaving earlier writes
 * for the caller's transaction to undo.
 */
#include "core/groups.h"

// Whether the auth_accounts row aliased a holds the word system through one of its groups; spliced into the
// statements below as a literal.
#define VORN_SYSTEM_WORD_CONDITION                                                                        \
  "EXISTS(SELECT 1 FROM auth_account_groups ag JOIN auth_group_permissions gp ON gp.group_id=ag.group_id" \
  " WHERE ag.account_id=a.id AND gp.permission='system')"

namespace vorn::core {

namespace {
constexpr std::string_view kSystemGroupName = "超級管理員";
constexpr std::string_view kSystemGroupRecoveryName = "超級管理員（復原）";
constexpr std::string_view kSystemGroupDescription = "全部功能；權限不可取消";
}  // namespace

Result<std::int64_t> insert_auth_group(core::Db& db, std::string_view name, std::string_view description,
                                       std::string_view builtin, std::span<const std::string_view> words) {
  TRY(db.run("INSERT INTO auth_groups(name,description,builtin) VALUES(?1,?2,?3)", name, description, builtin));
  // Read before the word inserts below, which can move the connection's last rowid on.
  std::int64_t id = db.last_insert_rowid();
  for (std::string_view word : words) {
    TRY(db.run("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", id, word));
  }
  return id;
}

Result<void> sync_account_roles(core::Db& db) {
  // Rewrites every row; an account without groups gets 'viewer'. Denied items play no part here,
  // so an account can be 'admin' and still not count in ensure_system_account_remains.
  TRY(db.run("UPDATE auth_accounts AS a SET role=CASE WHEN " VORN_SYSTEM_WORD_CONDITION
             " THEN 'admin' ELSE 'viewer' END"));
  return {};
}

Result<std::vector<std::string>> account_permissions(core::Db& db, std::int64_t account_id) {
  auto stmt = TRY(db.prepare(
      "SELECT DISTINCT gp.permission FROM auth_account_groups ag JOIN auth_group_permissions gp ON "
      "gp.group_id=ag.group_id WHERE ag.account_id=?1 ORDER BY gp.permission"));
  TRY(stmt.bind(1, account_id));
  std::vector<std::string> words;
  while (TRY(stmt.step())) words.push_back(stmt.text(0));
  return words;
}

// Judges the tables as they stand, so it belongs after the change and before the commit; on a
// refusal the caller has to roll back. One denying group is enough to rule an account out, even
// when another of its groups grants the word.
Result<void> ensure_system_account_remains(core::Db& db) {
  auto count = TRY(db.query_int(
      "SELECT COUNT(*) FROM auth_accounts a WHERE a.enabled=1 AND " VORN_SYSTEM_WORD_CONDITION
      " AND NOT EXISTS(SELECT 1 FROM auth_account_groups ag JOIN auth_group_denied d ON d.group_id=ag.group_id"
      " WHERE ag.account_id=a.id AND d.item='system.accounts')"));
  if (count.value_or(0) < 1) return fail(kKeepOneAdministrator, kRefusal);
  return {};
}

Result<std::vector<std::string>> group_words(core::Db& db, std::int64_t group_id) {
  auto stmt = TRY(db.prepare("SELECT permission FROM auth_group_permissions WHERE group_id=?1"));
  TRY(stmt.bind(1, group_id));
  std::vector<std::string> words;
  while (TRY(stmt.step())) words.push_back(stmt.text(0));
  return words;
}

Result<void> ensure_builtin_groups(core::Db& db, std::int64_t account_id) {
  // The builtin mark identifies the group, so a renamed one is still found.
  auto found = TRY(db.query_int("SELECT id FROM auth_groups WHERE builtin='system' ORDER BY id LIMIT 1"));
  std::int64_t group_id;
  if (found) {
    group_id = *found;
  } else {
    // An ordinary group may already hold the usual name, and the insert would then fail on the
    // unique name.
    bool taken =
        TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM auth_groups WHERE name=?1)", kSystemGroupName)).value_or(0);
    group_id = TRY(insert_auth_group(db, taken ? kSystemGroupRecoveryName : kSystemGroupName,
                                     kSystemGroupDescription, "system", {}));
  }
  // Runs for a found group too, which puts back words it has lost.
  for (std::string_view word : kPermissionWords) {
    TRY(db.run("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group_id, word));
  }
  TRY(db.run("DELETE FROM auth_group_denied WHERE group_id=?1", group_id));
  // Other memberships go as well, because a denial in one of them would still bind the account.
  TRY(db.run("DELETE FROM auth_account_groups WHERE account_id=?1", account_id));
  TRY(db.run("INSERT OR IGNORE INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account_id, group_id));
  return sync_account_roles(db);
}

}  // namespace vorn::core
