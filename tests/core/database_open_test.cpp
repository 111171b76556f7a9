// Opening the database: what a new file gets, what a second open changes, the version guard, the version
// stamps, concurrent first opens and the rollback of the main migration transaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "core/database.h"
#include "core/open_checkpoint.h"
#include "db_fixture.h"

namespace vorn::core {
namespace {

using namespace test_util;

const char* const kOneShotKeys[] = {"auth_permissions_compat_v1",
                                    "auth_admin_payroll_default_v1",
                                    "auth_groups_v1",
                                    "auth_groups_v2",
                                    "auth_devices_v1",
                                    "auth_remote_v1",
                                    "auth_groups_v3",
                                    "access_log_seq_v1",
                                    "person_auth_single_factor_defaults_v1",
                                    "approval_v1",
                                    "approval_v2",
                                    "attendance_leave_days_backfill_v1"};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(OpenDatabase, NewFileGetsTheWholeSchemaAndItsBuiltInRows) {
  test::TempDir dir;
  std::string path = dir.file("new.db");
  {
    auto db = open_database(path);
    ASSERT_TRUE(db) << db.error().message;
    // The returned connection carries the per-connection settings other components rely on.
    EXPECT_EQ(rows(*db, "PRAGMA synchronous"), std::vector<std::string>{"2"});
    EXPECT_EQ(rows(*db, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows(*db, "PRAGMA busy_timeout"), std::vector<std::string>{"10000"});
  }
  EXPECT_EQ(one(path, "PRAGMA user_version"), "7");
  EXPECT_EQ(one(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one(path, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"), "106");
  // The 39 named indexes, six that keep opens, the people list, the controller list and the slot clears of a
  // position fast, four that serve the access log, six that keep the checks of a current file flat, and the one
  // that serves a position's upload attempts at a controller to the access diagnosis and explanation.
  EXPECT_EQ(one(path, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"), "60");
  // The schema's own trigger, and the four that note a person left without an identity.
  EXPECT_EQ(one(path, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY "
                      "name)"),
            "auth_remote_revoke_account_update,person_identity_due_delete,person_identity_due_update,"
            "users_identity_due_insert,users_identity_due_renumber");
  EXPECT_EQ(one(path, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('auth_account_team',"
                      "'auth_account_permissions','approval_scopes','holidays','legacy_special_holidays')"),
            "0");

  for (const char* key : kOneShotKeys) {
    EXPECT_EQ(one(path, std::string("SELECT value FROM app_settings WHERE key='") + key + "'"), "applied") << key;
  }
  EXPECT_EQ(rows(path, "SELECT key,value FROM app_settings WHERE key NOT LIKE '%\\_v_' ESCAPE '\\' AND "
                       "key<>'schema_stamp' ORDER BY key"),
            (std::vector<std::string>{"attendance_day_cutoff|03:59", "attendance_leave_day_minutes|480",
                                      "attendance_workbench_revision|0"}));
  // The stamp of the completed open: this build's fingerprint and the schema_version the open left.
  EXPECT_EQ(one(path, "SELECT length(value)>17 AND substr(value,17,1)=':' AND substr(value,18)=(SELECT "
                      "CAST(schema_version AS TEXT) FROM pragma_schema_version) FROM app_settings WHERE key='schema_stamp'"),
            "1");
  EXPECT_EQ(one(path, "SELECT value FROM app_settings WHERE key='setup_wizard_state_v1'"),
            R"({"completed":false,"step":1,"data":{}})");

  EXPECT_EQ(rows(path, "SELECT builtin,name,description FROM auth_groups ORDER BY id"),
            (std::vector<std::string>{"system|超級管理員|全部功能；權限不可取消", "access|門禁管理員|門禁全部功能與人員",
                                      "hr|人事主管|人員、考勤、薪資；審核請假、加班、補登"}));
  EXPECT_EQ(rows(path, "SELECT g.builtin||':'||group_concat(p.permission) FROM auth_groups g JOIN "
                       "auth_group_permissions p ON p.group_id=g.id GROUP BY g.id ORDER BY g.id"),
            (std::vector<std::string>{"system:access,attendance,devices,payroll,people,remote,system",
                                      "access:access,devices,people,remote", "hr:attendance,payroll,people"}));
  EXPECT_EQ(rows(path, "SELECT name,builtin FROM access_groups"), std::vector<std::string>{"全部門（ALL）|all"});
}

TEST(OpenDatabase, SecondOpenChangesNothing) {
  test::TempDir dir;
  std::string path = dir.file("twice.db");
  open_ok(path);
  std::string schema = schema_dump(path);
  auto settings = rows(path, "SELECT key,value FROM app_settings ORDER BY key");
  auto groups = rows(path, "SELECT * FROM auth_groups ORDER BY id");
  open_ok(path);
  EXPECT_EQ(schema_dump(path), schema);
  EXPECT_EQ(rows(path, "SELECT key,value FROM app_settings ORDER BY key"), settings);
  EXPECT_EQ(rows(path, "SELECT * FROM auth_groups ORDER BY id"), groups);
  EXPECT_EQ(one(path, "SELECT COUNT(*) FROM access_groups"), "1");
}

TEST(OpenDatabase, EmptyPathIsRefused) {
  auto db = open_database("");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "資料庫路徑不可為空");
  ASSERT_FALSE(open_database_plain(""));
}

TEST(OpenDatabase, NewerVersionIsRefusedAndTheFileStaysByteForByte) {
  test::TempDir dir;
  std::string path = dir.file("v8.db");
  sql(path, "CREATE TABLE users(user_no INTEGER PRIMARY KEY); INSERT INTO users VALUES(5); PRAGMA user_version=8;");
  std::string before = file_bytes(path);
  for (int version : {8, 9}) {
    if (version == 9) {
      sql(path, "PRAGMA user_version=9");
      before = file_bytes(path);
    }
    auto db = open_database(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, "資料庫版本 " + std::to_string(version) + " 高於程式支援版本 7");
    EXPECT_EQ(file_bytes(path), before);
  }
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

TEST(OpenDatabase, OlderVersionIsStampedUpToSeven) {
  test::TempDir dir;
  std::string path = dir.file("v3.db");
  open_ok(path);
  sql(path, "PRAGMA user_version=3");
  open_ok(path);
  EXPECT_EQ(one(path, "PRAGMA user_version"), "7");
  // The wizard state of an earlier open stays; a stored version alone marks the file as holding data.
  EXPECT_EQ(one(path, "SELECT value FROM app_settings WHERE key='setup_wizard_state_v1'"),
            R"({"completed":false,"step":1,"data":{}})");
}

TEST(OpenDatabase, FileWithDataBeforeGetsTheCompletedWizard) {
  test::TempDir dir;
  // Old shapes of the three tables that mark a file as holding data, each alone in its file.
  for (const char* table :
       {"users(user_no INTEGER PRIMARY KEY, card_tag INTEGER, card_display TEXT, emp_id TEXT, name TEXT, dept1 "
        "INTEGER, dept2 INTEGER, updated_at TEXT)",
        "access_events(id INTEGER PRIMARY KEY AUTOINCREMENT, node INTEGER, event_time TEXT, func_code INTEGER, "
        "event_name TEXT, user_no INTEGER, card_tag INTEGER, card_display TEXT, name_snapshot TEXT, port INTEGER, "
        "created_at TEXT)",
        "configured_devices(device_key TEXT PRIMARY KEY, address TEXT NOT NULL, node INTEGER NOT NULL, name TEXT "
        "NOT NULL, UNIQUE(address,node))"}) {
    std::string path = dir.file(std::string("old-") + std::string(table).substr(0, 5) + ".db");
    sql(path, std::string("CREATE TABLE ") + table);
    open_ok(path);
    EXPECT_EQ(one(path, "SELECT value FROM app_settings WHERE key='setup_wizard_state_v1'"),
              R"({"completed":true,"step":8,"data":{}})")
        << table;
  }
  // A version stamp alone counts too.
  std::string stamped = dir.file("stamped.db");
  sql(stamped, "PRAGMA user_version=2");
  open_ok(stamped);
  EXPECT_EQ(one(stamped, "SELECT value FROM app_settings WHERE key='setup_wizard_state_v1'"),
            R"({"completed":true,"step":8,"data":{}})");
}

TEST(OpenDatabase, EightThreadsOpeningANewFileAtOnceAllSucceed) {
  test::TempDir dir;
  std::string path = dir.file("race.db");
  std::latch start(8);
  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto db = open_database(path);
      if (!db) errors[i] = db.error().message;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(errors[i], "") << "thread " << i;
  EXPECT_EQ(one(path, "SELECT COUNT(*) FROM access_groups WHERE builtin='all'"), "1");
  EXPECT_EQ(one(path, "SELECT COUNT(*) FROM auth_groups"), "3");
  EXPECT_EQ(one(path, "PRAGMA user_version"), "7");
  test::TempDir fresh;
  open_ok(fresh.file("single.db"));
  EXPECT_EQ(schema_dump(path), schema_dump(fresh.file("single.db")));
}

Result<void> fail_at_commit(std::string_view name) {
  if (name == "main_commit") return fail("injected failure");
  return {};
}

Result<void> fail_at_leave_days(std::string_view name) {
  if (name == "attendance_leave_days_backfill_v1") return fail("injected failure");
  return {};
}

class OpenCheckpoint : public ::testing::Test {
 protected:
  void TearDown() override { set_open_checkpoint_hook(nullptr); }
};

TEST_F(OpenCheckpoint, FailureInsideTheMainTransactionLeavesNoOneShotMarker) {
  test::TempDir dir;
  std::string path = dir.file("rollback.db");
  open_ok(path);
  // Two migrations due again, with something for one of them to convert.
  sql(path,
      "DELETE FROM app_settings WHERE key IN ('auth_groups_v3','attendance_leave_days_backfill_v1');"
      "INSERT INTO users(user_no,name) VALUES(1,'甲');"
      "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by) "
      "VALUES(1,'2025-03-03','2025-03-04','annual','',1);");

  for (OpenCheckpointHook hook : {&fail_at_commit, &fail_at_leave_days}) {
    set_open_checkpoint_hook(hook);
    auto db = open_database(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, "injected failure");
    EXPECT_EQ(one(path, "SELECT COUNT(*) FROM app_settings WHERE key IN "
                        "('auth_groups_v3','attendance_leave_days_backfill_v1')"),
              "0");
    EXPECT_EQ(one(path, "SELECT COUNT(*) FROM attendance_leave_days"), "0");
  }

  set_open_checkpoint_hook(nullptr);
  open_ok(path);
  EXPECT_EQ(rows(path, "SELECT value FROM app_settings WHERE key IN "
                       "('auth_groups_v3','attendance_leave_days_backfill_v1')"),
            (std::vector<std::string>{"applied", "applied"}));
  EXPECT_EQ(rows(path, "SELECT work_date FROM attendance_leave_days ORDER BY work_date"),
            (std::vector<std::string>{"2025-03-03", "2025-03-04"}));
}

TEST(OpenDatabase, AValueMayBeAsLongAsSQLiteAllowsAnyValueToBe) {
  // A month close of a large site stores a snapshot text of more than a billion bytes, the default limit.
  test::TempDir dir;
  auto db = open_database(dir.file("limit.db"));
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(sqlite3_limit(db->raw(), SQLITE_LIMIT_LENGTH, -1), 2'147'483'647);
  // A zero-filled blob is as long as it says without taking its memory: the limit holds for real values.
  EXPECT_EQ(rows(*db, "SELECT length(zeroblob(2147483647))"), std::vector<std::string>{"2147483647"});
  auto past = db->query_int("SELECT length(zeroblob(2147483648))");
  ASSERT_FALSE(past);
  EXPECT_NE(past.error().message.find("too big"), std::string::npos) << past.error().message;
}

TEST_F(OpenCheckpoint, FailureOnANewFileLeavesTheBaseSchemaOnly) {
  test::TempDir dir;
  std::string path = dir.file("new-rollback.db");
  set_open_checkpoint_hook(&fail_at_commit);
  ASSERT_FALSE(open_database(path));
  // The steps before the main transaction commit statement by statement; everything after them is undone.
  EXPECT_EQ(one(path, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('users','access_groups')"), "2");
  EXPECT_EQ(one(path, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('app_settings','auth_accounts')"), "0");
  EXPECT_EQ(one(path, "PRAGMA user_version"), "0");
  set_open_checkpoint_hook(nullptr);
  open_ok(path);
  EXPECT_EQ(one(path, "SELECT value FROM app_settings WHERE key='auth_groups_v1'"), "applied");
  EXPECT_EQ(one(path, "PRAGMA user_version"), "7");
}

}  // namespace
}  // namespace vorn::core
