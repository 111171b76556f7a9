// The group helpers that every writer of accounts and memberships uses, on a real database.
#include <gtest/gtest.h>

#include "core/audit.h"
#include "core/groups.h"
#include "support/db_fixture.h"

namespace vorn::core {
namespace {

// Runs the group helpers against a real database and reads the stored rows back with plain SQL.
// Each test starts with two accounts, 1 root stored as viewer and 2 staff stored as admin, and
// gives them no group. The tests set memberships, permission words or denials directly, call the
// helpers and compare what is stored. Roles are derived from memberships, so the starting roles,
// the reverse of what the first role test expects, expose a helper that leaves them untouched.
class Groups : public vorn::test::DbTest {
 protected:
  Groups() : DbTest("groups.db") {}
  void SetUp() override {
    // The base goes first: the insert below needs its open database.
    DbTest::SetUp();
    exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'root','h','viewer'),"
         "(2,'staff','h','admin')");
  }
  std::string text(const std::string& sql) { return db().query_text(sql).value().value_or("<none>"); }
};

TEST_F(Groups, InsertGroupWithWordsAndRefuseATakenName) {
  std::string_view words[] = {"people", "access", "people"};
  // The word given twice must be stored once and must not make the insert fail.
  auto id = core::insert_auth_group(db(), "警衛", "夜班", "", words);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(text("SELECT group_concat(permission) FROM (SELECT permission FROM auth_group_permissions WHERE "
                 "group_id=" + std::to_string(*id) + " ORDER BY permission)"),
            "access,people");
  // Names compare without regard to case.
  auto again = core::insert_auth_group(db(), "MANAGERS", "", "", {});
  // The first use has to succeed, so that the refusal below can only come from the name just
  // stored.
  ASSERT_TRUE(again);
  EXPECT_FALSE(core::insert_auth_group(db(), "managers", "", "", {}));
  // Words are inserted with OR IGNORE: one outside the seven is not stored (callers validate words first).
  std::string_view bad[] = {"everything", "payroll"};
  auto odd = core::insert_auth_group(db(), "壞", "", "", bad);
  ASSERT_TRUE(odd);
  EXPECT_EQ(text("SELECT group_concat(permission) FROM auth_group_permissions WHERE group_id=" + std::to_string(*odd)),
            "payroll");
}

TEST_F(Groups, RolesFollowTheSystemWord) {
  ASSERT_TRUE(db().exec("INSERT INTO auth_account_groups SELECT 1,id FROM auth_groups WHERE builtin='system';"
                        "INSERT INTO auth_account_groups SELECT 2,id FROM auth_groups WHERE builtin='hr';"));
  ASSERT_TRUE(core::sync_account_roles(db()));
  // root rises to admin through the system group. staff drops to viewer, because the hr words
  // listed below do not include system.
  EXPECT_EQ(text("SELECT group_concat(username||':'||role) FROM (SELECT * FROM auth_accounts ORDER BY id)"),
            "root:admin,staff:viewer");
  auto words = core::account_permissions(db(), 2);
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, (std::vector<std::string>{"attendance", "payroll", "people"}));
  // An unknown account is a success with no words, not an error.
  EXPECT_TRUE(core::account_permissions(db(), 99).value().empty());
}

TEST_F(Groups, KeepAtLeastOneEnabledAdministrator) {
  // staff still has the role admin here, yet the change is refused: the check goes by group
  // membership, not by the role column.
  auto refused = core::ensure_system_account_remains(db());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存");
  EXPECT_EQ(refused.error().code, core::kRefusal);

  ASSERT_TRUE(db().exec("INSERT INTO auth_account_groups SELECT 1,id FROM auth_groups WHERE builtin='system'"));
  EXPECT_TRUE(core::ensure_system_account_remains(db()));
  // Denying system.accounts to the group, or disabling the account, leaves nobody.
  ASSERT_TRUE(db().exec("INSERT INTO auth_group_denied SELECT id,'system.accounts' FROM auth_groups WHERE "
                        "builtin='system'"));
  EXPECT_FALSE(core::ensure_system_account_remains(db()));
  // The denial is removed in the same step, so the next refusal can only come from the disabled
  // account.
  ASSERT_TRUE(db().exec("DELETE FROM auth_group_denied; UPDATE auth_accounts SET enabled=0 WHERE id=1"));
  EXPECT_FALSE(core::ensure_system_account_remains(db()));

  // A database failure is not a refusal.
  ASSERT_TRUE(db().exec("DROP TABLE auth_group_denied"));
  auto broken = core::ensure_system_account_remains(db());
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().code, core::kRefusal);
}

TEST_F(Groups, BuiltInSystemGroupIsMadeTheAccountsOnlyGroup) {
  ASSERT_TRUE(db().exec(
      "INSERT INTO auth_account_groups SELECT 1,id FROM auth_groups WHERE builtin='hr';"
      "DELETE FROM auth_group_permissions WHERE group_id=(SELECT id FROM auth_groups WHERE builtin='system') AND "
      "permission IN ('remote','payroll');"
      "INSERT INTO auth_group_denied SELECT id,'system.audit' FROM auth_groups WHERE builtin='system';"));
  ASSERT_TRUE(core::ensure_builtin_groups(db(), 1));
  EXPECT_EQ(text("SELECT group_concat(g.name) FROM auth_account_groups ag JOIN auth_groups g ON g.id=ag.group_id "
                 "WHERE ag.account_id=1"),
            "超級管理員");
  EXPECT_EQ(text("SELECT COUNT(*) FROM auth_group_permissions p JOIN auth_groups g ON g.id=p.group_id WHERE "
                 "g.builtin='system'"),
            "7");
  EXPECT_EQ(text("SELECT COUNT(*) FROM auth_group_denied"), "0");
  EXPECT_EQ(text("SELECT role FROM auth_accounts WHERE id=1"), "admin");
  // Account 2 was stored as admin and is in no group, so the call has to bring the roles of the
  // other accounts into line too.
  EXPECT_EQ(text("SELECT role FROM auth_accounts WHERE id=2"), "viewer");
}

TEST_F(Groups, MissingSystemGroupIsRecreatedUnderTheRecoveryNameWhenTheNameIsTaken) {
  // The old row keeps its name and only loses its mark, so the name is taken when the group is
  // made again.
  ASSERT_TRUE(db().exec("UPDATE auth_groups SET builtin='' WHERE builtin='system'"));
  ASSERT_TRUE(core::ensure_builtin_groups(db(), 2));
  EXPECT_EQ(text("SELECT name FROM auth_groups WHERE builtin='system'"), "超級管理員（復原）");
  EXPECT_EQ(text("SELECT description FROM auth_groups WHERE builtin='system'"), "全部功能；權限不可取消");
  EXPECT_EQ(text("SELECT role FROM auth_accounts WHERE id=2"), "admin");
}

TEST_F(Groups, AuditRowsTakeTheTimeOfTheDatabase) {
  // Both calls return 1, so the result is not a running row id.
  ASSERT_EQ(core::write_audit(db(), std::nullopt, "host_reset_admin", "root", "ok").value(), 1);
  ASSERT_EQ(core::write_audit(db(), 2, "user_capacity_save", "10000", "saved").value(), 1);
  EXPECT_EQ(text("SELECT group_concat(COALESCE(actor_id,'NULL')||'|'||action||'|'||target||'|'||outcome||'|'||"
                 "(length(created_at)=19),';') FROM (SELECT * FROM auth_audit ORDER BY id)"),
            "NULL|host_reset_admin|root|ok|1;2|user_capacity_save|10000|saved|1");
}

}  // namespace
}  // namespace vorn::core
