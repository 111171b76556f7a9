// The one-shot conversions of accounts and permissions. Each test starts from a current database, puts back the
// legacy data and deletes the settings key of the conversion, so that the next open runs it again, as it ran on
// the first open after an upgrade.
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace vorn::core {
namespace {

using namespace test_util;

// A current database no longer has these tables, so the plain CREATE TABLE succeeds and the
// conversions find something to convert. The CHECK limits the legacy rows to five permission
// words.
const std::string kLegacyTables =
    "CREATE TABLE auth_account_team(account_id INTEGER NOT NULL, user_no INTEGER NOT NULL, PRIMARY "
    "KEY(account_id,user_no));"
    "CREATE TABLE auth_account_permissions(account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE "
    "CASCADE, permission TEXT NOT NULL CHECK(permission IN ('system','people','attendance','access','payroll')), "
    "granted_by INTEGER, granted_at TEXT NOT NULL DEFAULT (datetime('now','localtime')), PRIMARY "
    "KEY(account_id,permission));"
    "CREATE TABLE approval_scopes(account_id INTEGER NOT NULL, department_id INTEGER NOT NULL, PRIMARY "
    "KEY(account_id,department_id));";

// The first open creates the schema and runs the conversions on an empty database. Tests then edit
// the closed file and open it again.
std::string current_db(test::TempDir& dir) {
  std::string path = dir.file("accounts.db");
  open_ok(path);
  return path;
}

// Each account's groups as "username:group name" lines, and its role.
std::vector<std::string> memberships(const std::string& path) {
  // The left joins keep accounts without a group, shown as "-". Several groups would appear joined
  // by commas, so a single name in the result also proves a single membership.
  return rows(path,
              "SELECT a.username||':'||COALESCE(group_concat(g.name),'-')||':'||a.role FROM auth_accounts a LEFT JOIN "
              "auth_account_groups ag ON ag.account_id=a.id LEFT JOIN auth_groups g ON g.id=ag.group_id GROUP BY "
              "a.id ORDER BY a.id");
}

// The inner query sorts the words so that the joined text can be compared with a fixed string.
std::string group_words(const std::string& path, const std::string& name) {
  return one(path, "SELECT group_concat(permission) FROM (SELECT p.permission FROM auth_group_permissions p JOIN "
                   "auth_groups g ON g.id=p.group_id WHERE g.name='" + name + "' ORDER BY p.permission)");
}

TEST(AccountMigrations, LegacyWordsBecomeOneGroupPerAccount) {
  test::TempDir dir;
  std::string path = current_db(dir);
  // The three groups inserted here occupy names the conversion would choose. For alice both the
  // plain name and the one with her id are taken, so a counter follows: 7-2. For dave only the
  // plain name is taken, so his id is enough. The words of hank lead to 人事主管, a group this test
  // does not insert.
  sql(path, kLegacyTables +
                "INSERT INTO users(user_no,name) VALUES(1,'員工');"
                "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'root','h','admin'),"
                "(7,'alice','h','viewer'),(8,'dave','h','viewer'),(9,'erin','h','viewer'),(10,'frank','h','viewer'),"
                "(11,'hank','h','viewer');"
                "INSERT INTO auth_account_permissions(account_id,permission) VALUES(7,'access'),(7,'attendance'),"
                "(8,'payroll'),(9,'people'),(10,'people'),(11,'people'),(11,'attendance'),(11,'payroll');"
                "INSERT INTO auth_account_people(account_id,user_no) VALUES(9,1);"
                "INSERT INTO auth_account_team VALUES(10,1);"
                "INSERT INTO auth_groups(name) VALUES('自訂：alice'),('自訂：alice（7）'),('自訂：dave');"
                "DELETE FROM app_settings WHERE key='auth_groups_v1';");
  open_ok(path);
  EXPECT_EQ(memberships(path), (std::vector<std::string>{
                                   "root:超級管理員:admin",         // no words of its own: all seven
                                   "alice:自訂：alice（7-2）:viewer",  // both earlier names are taken
                                   "dave:自訂：dave（8）:viewer",
                                   "erin:-:viewer",   // a self-service login linked to a person
                                   "frank:-:viewer",  // a manager with a team
                                   "hank:人事主管:viewer",
                               }));
  // The two legacy words are carried over as they are, and the suffix changes nothing but the
  // name.
  EXPECT_EQ(group_words(path, "自訂：alice（7-2）"), "access,attendance");
  EXPECT_EQ(one(path, "SELECT description FROM auth_groups WHERE name='自訂：dave（8）'"), "由舊版帳號權限轉入");
  EXPECT_EQ(one(path, "SELECT COUNT(*) FROM sqlite_master WHERE name='auth_account_permissions'"), "0");
}

TEST(AccountMigrations, EmployeeAndManagerGroupsAreRetired) {
  test::TempDir dir;
  std::string path = current_db(dir);
  // Group 20 grants nothing and is deleted together with ivy's membership, although it is in use.
  // Group 21 grants attendance and survives with its builtin mark cleared, although nobody belongs
  // to it.
  sql(path,
      "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(5,'ivy','h','viewer');"
      "INSERT INTO auth_groups(id,name,builtin) VALUES(20,'員工','employee'),(21,'主管','manager');"
      "INSERT INTO auth_group_permissions VALUES(21,'attendance');"
      "INSERT INTO auth_account_groups VALUES(5,20);"
      "DELETE FROM app_settings WHERE key='auth_groups_v2';");
  open_ok(path);
  EXPECT_EQ(rows(path, "SELECT id,builtin FROM auth_groups WHERE id IN (20,21)"), std::vector<std::string>{"21|"});
  EXPECT_EQ(memberships(path), std::vector<std::string>{"ivy:-:viewer"});
}

TEST(AccountMigrations, SettlingLeavesBuiltInDefaultsAndOneGroupPerAccount) {
  test::TempDir dir;
  std::string path = current_db(dir);
  // This damages the built-in groups (a name, a description, the words of access, a denied entry)
  // and puts boss and gina into two groups each, so that one open has to repair and merge in the
  // same run.
  sql(path,
      "UPDATE auth_groups SET name='系統管理員' WHERE builtin='system';"
      "UPDATE auth_groups SET description='舊說明' WHERE builtin='access';"
      "DELETE FROM auth_group_permissions WHERE group_id=(SELECT id FROM auth_groups WHERE builtin='access');"
      "INSERT INTO auth_group_denied SELECT id,'access.sync' FROM auth_groups WHERE builtin='hr';"
      "INSERT INTO auth_groups(id,name,builtin) VALUES(30,'裝機商','installer'),(31,'舊裝機','installer'),"
      "(32,'薪資','');"
      "INSERT INTO auth_group_permissions VALUES(30,'devices'),(31,'devices'),(32,'payroll');"
      "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'boss','h','viewer'),"
      "(2,'gina','h','viewer'),(3,'tech','h','viewer');"
      "INSERT INTO auth_account_groups VALUES(1,(SELECT id FROM auth_groups WHERE builtin='system')),(1,32),"
      "(2,(SELECT id FROM auth_groups WHERE builtin='access')),(2,32),(3,31);"
      "DELETE FROM app_settings WHERE key='auth_groups_v3';");
  open_ok(path);
  // For boss the system group wins over the payroll group, gets its name back and raises the role
  // from viewer to admin. Gina has no such group, so her two are replaced by one of her own.
  EXPECT_EQ(memberships(path), (std::vector<std::string>{"boss:超級管理員:admin", "gina:自訂：gina:viewer",
                                                         "tech:舊裝機:viewer"}));
  // The access group was emptied above, so four of these words come from its restored defaults and
  // payroll from group 32. Merging before the defaults are back would leave gina with payroll
  // alone.
  EXPECT_EQ(group_words(path, "自訂：gina"), "access,devices,payroll,people,remote");
  EXPECT_EQ(one(path, "SELECT description FROM auth_groups WHERE name='自訂：gina'"), "由多個群組合併");
  EXPECT_EQ(group_words(path, "門禁管理員"), "access,devices,people,remote");
  EXPECT_EQ(one(path, "SELECT description FROM auth_groups WHERE builtin='access'"), "門禁全部功能與人員");
  EXPECT_EQ(one(path, "SELECT COUNT(*) FROM auth_group_denied"), "0");
  // The unused installer group is gone; the used one stays as an ordinary group.
  EXPECT_EQ(rows(path, "SELECT id,builtin FROM auth_groups WHERE id IN (30,31)"), std::vector<std::string>{"31|"});
}

TEST(AccountMigrations, AccessLogColumnsGainSeqOnce) {
  test::TempDir dir;
  std::string path = current_db(dir);
  // The three accounts cover a list without seq, which gets it in front, a list that already has
  // it, and an empty value. The last two must stay exactly as they are.
  sql(path,
      "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'a','h','admin'),(2,'b','h','admin'),"
      "(3,'c','h','admin');"
      "INSERT INTO auth_account_prefs(account_id,key,value) VALUES(1,'access_log_columns','date,time'),"
      "(2,'access_log_columns','date,seq'),(3,'access_log_columns','');"
      "DELETE FROM app_settings WHERE key='access_log_seq_v1';");
  open_ok(path);
  const char* query = "SELECT value FROM auth_account_prefs ORDER BY account_id";
  EXPECT_EQ(rows(path, query), (std::vector<std::string>{"seq,date,time", "date,seq", ""}));
  // The open above has recorded the conversion as done, so a list without seq is now the user's
  // choice and the next open must not put the column back.
  sql(path, "UPDATE auth_account_prefs SET value='date' WHERE account_id=1");
  open_ok(path);
  EXPECT_EQ(rows(path, query), (std::vector<std::string>{"date", "date,seq", ""}));
}

TEST(AccountMigrations, ApprovalScopesBecomeManagersAndCoApprovers) {
  test::TempDir dir;
  std::string path = current_db(dir);
  // Scopes name accounts while departments name people, so auth_account_people supplies the link
  // between them. Both keys are deleted because the old tables are converted under two settings.
  // Department 99 does not exist, and its scope must vanish without failing the open.
  sql(path, kLegacyTables +
                "INSERT INTO users(user_no,name) VALUES(1,'甲'),(2,'乙'),(3,'丙');"
                "INSERT INTO hr_departments(id,name,manager_user_no) VALUES(10,'業務',NULL),(11,'工程',3);"
                "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'a','h','viewer'),"
                "(2,'b','h','viewer'),(3,'c','h','viewer');"
                "INSERT INTO auth_account_people(account_id,user_no) VALUES(1,1),(2,2),(3,3);"
                "INSERT INTO approval_scopes VALUES(1,10),(2,10),(3,11),(1,11),(2,99);"
                "INSERT INTO auth_account_team VALUES(1,2);"
                "DELETE FROM app_settings WHERE key IN ('approval_v1','approval_v2');");
  open_ok(path);
  // Department 10 had no manager and takes person 1, from the first of its two scopes. Department
  // 11 keeps manager 3, since an existing manager is not replaced.
  EXPECT_EQ(rows(path, "SELECT id,COALESCE(manager_user_no,'NULL') FROM hr_departments ORDER BY id"),
            (std::vector<std::string>{"10|1", "11|3"}));
  // Whoever had a scope but did not become manager is a co-approver: person 2 for department 10
  // and person 1 for department 11. Person 3 already manages department 11 and is not listed
  // again.
  EXPECT_EQ(rows(path, "SELECT department_id,user_no FROM hr_department_approvers ORDER BY 1,2"),
            (std::vector<std::string>{"10|2", "11|1"}));
  // The team row becomes an explicit inclusion: account 1 may approve for person 2.
  EXPECT_EQ(rows(path, "SELECT account_id,user_no,mode FROM approval_people"), std::vector<std::string>{"1|2|include"});
  EXPECT_EQ(one(path, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('approval_scopes','auth_account_team')"), "0");
}

}  // namespace
}  // namespace vorn::core
