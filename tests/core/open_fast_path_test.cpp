// The open of a current file with nothing due: it takes no write lock, and it is taken exactly then. Each case
// brings a current file into a state that a full open must change, opens it twice and checks that the first open
// ran in full and repaired it and the second found nothing due. A full open forced on a current file that the
// checks call clean changes no row but its own stamp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <thread>

#include "core/migrations.h"
#include "db_fixture.h"
#include "platform/clock.h"

namespace vorn::core {
namespace {

using namespace test_util;

// A current file of a site with people, controllers, events and logins in every state that is already in order
// (each person's identity written first, as the people writer does):
// people who left without access, one leaving at a later date, an offboarded login, and the only administrator
// linked to a person who has left (offboarding refuses to disable that login, and nothing is due for it).
const char* const kSiteInOrder =
    "INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.1:1621@2','10.0.0.1:1621',2,'大門');"
    "INSERT INTO person_identity(user_no) VALUES(1),(2),(3),(4),(5);"
    "INSERT INTO users(user_no,name,employment_status,employment_end) VALUES(1,'在職','active',NULL),"
    "(2,'走了','inactive','2026-01-31'),(3,'月底走','leave_pending','2026-03-31'),(4,'管理者','inactive',NULL),"
    "(5,'回來了','active',NULL);"
    "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,1,0,1),(2,0,0,1),(3,1,0,1),(4,0,0,1),(5,2,0,1);"
    "INSERT INTO auth_accounts(id,username,password_hash,role,enabled,disabled_reason) VALUES"
    "(1,'boss','h','admin',1,NULL),(2,'gone','h','viewer',0,'offboarding'),(3,'back','h','viewer',1,NULL);"
    "INSERT INTO auth_account_people(account_id,user_no) VALUES(1,4),(2,2),(3,5);"
    "INSERT INTO auth_account_groups SELECT 1,id FROM auth_groups WHERE builtin='system';"
    "INSERT INTO access_events(id,node,event_time,func_code,event_name,source_device,device_name_snapshot) VALUES"
    "(1,2,'2026-03-01 08:00:00',11,'允許｜刷卡','10.0.0.1:1621@2','大門'),"
    "(2,2,'2026-03-01 09:00:00',49,'節電器｜啟動','10.0.0.1:1621@2','大門');"
    "INSERT INTO door_commands(id,device_key,node,door,actor_id,actor_name,device_name_snapshot) VALUES"
    "(1,'10.0.0.1:1621@2',2,'1',1,'boss','大門');"
    "INSERT INTO payroll_items(id,month,user_no,kind,label,amount,withholding_method,created_by) VALUES"
    "(1,'2026-02',1,'bonus','年終',100,'nonmonthly_5',1);";

class FastPath : public PinnedDayDb {
 protected:
  FastPath() : PinnedDayDb("site.db") {}
  void SetUp() override {
    PinnedDayDb::SetUp();
    sql(path_, kSiteInOrder);
    // Rows written in order leave nothing due: the stamp of the first open still vouches for the file.
    ASSERT_FALSE(counter_.open_was_full(path_));
  }
  std::vector<std::string> due() {
    auto db = Db::open_raw(path_, kOpenFlags);
    EXPECT_TRUE(db);
    auto names = migrate::work_due(*db);
    EXPECT_TRUE(names) << (names ? "" : names.error().message);
    return names ? *names : std::vector<std::string>{"<error>"};
  }

  FullOpenCounter counter_;
};

TEST_F(FastPath, ACurrentFileOpensWithoutTheWriteLock) {
  EXPECT_EQ(due(), std::vector<std::string>{});
  EXPECT_FALSE(counter_.open_was_full(path_));

  // Another connection holds a write transaction: a full open would wait for it (up to the 10 s busy time-out);
  // this one does not.
  auto writer = Db::open_raw(path_, kOpenFlags);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE; INSERT INTO app_settings(key,value) VALUES('held','1')"));
  auto start = std::chrono::steady_clock::now();
  auto db = open_database(path_);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // It carries the settings a full open gives a connection, and it reads the file as it is.
  EXPECT_EQ(rows(*db, "PRAGMA synchronous"), std::vector<std::string>{"2"});
  EXPECT_EQ(rows(*db, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows(*db, "PRAGMA busy_timeout"), std::vector<std::string>{"10000"});
  EXPECT_EQ(rows(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(rows(*db, "SELECT COUNT(*) FROM users"), std::vector<std::string>{"5"});
  ASSERT_TRUE(writer->exec("ROLLBACK"));
}

// Every row of every table, table by table, except the stamp: what a full open may not change on a file in order.
std::vector<std::string> content(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& table :
       rows(path, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    out.push_back("-- " + table);
    std::string where = table == "app_settings" ? " WHERE key<>'schema_stamp'" : "";
    for (std::string& row : rows(path, "SELECT * FROM \"" + table + "\"" + where + " ORDER BY 1")) out.push_back(row);
  }
  return out;
}

TEST_F(FastPath, AFullOpenOfAFileInOrderChangesNothingButItsStamp) {
  // Without its stamp the file takes the full sequence; on a file the checks call clean every step of it finds
  // nothing to change, so the schema and every row stay as they were and the stamp comes back.
  std::string schema = schema_dump(path_);
  std::string version = one(path_, "PRAGMA schema_version");
  std::string stamp = one(path_, "SELECT value FROM app_settings WHERE key='schema_stamp'");
  auto before = content(path_);
  sql(path_, "DELETE FROM app_settings WHERE key='schema_stamp'");
  EXPECT_EQ(due(), std::vector<std::string>{"schema_stamp"});
  EXPECT_TRUE(counter_.open_was_full(path_));
  EXPECT_EQ(one(path_, "PRAGMA schema_version"), version);
  EXPECT_EQ(schema_dump(path_), schema);
  EXPECT_EQ(content(path_), before);
  EXPECT_EQ(one(path_, "SELECT value FROM app_settings WHERE key='schema_stamp'"), stamp);
  // Offboarding tried the only administrator's login and kept it.
  EXPECT_EQ(one(path_, "SELECT enabled FROM auth_accounts WHERE username='boss'"), "1");
}

struct DueCase {
  const char* name;
  std::string change;                 // SQL on a bare connection, to a current file
  std::vector<std::string> checks;    // the checks that then fail
  std::string query;                  // what the full open repairs
  std::vector<std::string> repaired;  // its rows after the repair
};

const std::vector<DueCase>& due_cases() {
  static const std::vector<DueCase> cases = {
      {"a deleted one-shot key",
       "DELETE FROM app_settings WHERE key='approval_v1'",
       {"one_shot_migrations"},
       "SELECT value FROM app_settings WHERE key='approval_v1'",
       {"applied"}},
      {"a column dropped by a table rebuilt by hand",
       "CREATE TABLE door_commands_old AS SELECT id,device_key,node,door,actor_id,actor_name,device_name_snapshot,"
       "device_node_snapshot,state,detail,created_at FROM door_commands;"
       "DROP TABLE door_commands; ALTER TABLE door_commands_old RENAME TO door_commands;",
       {"schema_stamp"},
       "SELECT COUNT(*) FROM pragma_table_info('door_commands') WHERE name IN ('door_name_snapshot',"
       "'area_snapshot','direction_snapshot')",
       {"3"}},
      {"a schema change by another program",
       "CREATE INDEX hand_made ON users(name)",
       {"schema_stamp"},
       "SELECT COUNT(*) FROM sqlite_master WHERE name='hand_made'",
       {"1"}},
      {"a stamp of another build",
       "UPDATE app_settings SET value='0000000000000000:'||(SELECT schema_version FROM pragma_schema_version) "
       "WHERE key='schema_stamp'",
       {"schema_stamp"},
       "SELECT substr(value,1,16)<>'0000000000000000' FROM app_settings WHERE key='schema_stamp'",
       {"1"}},
      {"a lower version stamp",
       "PRAGMA user_version=6",
       {"user_version"},
       "PRAGMA user_version",
       {"7"}},
      {"a missing default setting",
       "DELETE FROM app_settings WHERE key='attendance_day_cutoff'",
       {"default_settings"},
       "SELECT value FROM app_settings WHERE key='attendance_day_cutoff'",
       {"03:59"}},
      {"a missing 'all' group",
       "DELETE FROM access_groups WHERE builtin='all'",
       {"all_access_group"},
       "SELECT name FROM access_groups WHERE builtin='all'",
       {"全部門（ALL）"}},
      {"door rows of the 'all' group",
       "INSERT INTO access_group_devices(group_id,device_key,door_bits) SELECT id,'10.0.0.1:1621@2',3 FROM "
       "access_groups WHERE builtin='all'",
       {"all_access_group"},
       "SELECT COUNT(*) FROM access_group_devices",
       {"0"}},
      {"an empty controller snapshot of an event",
       "INSERT INTO access_events(id,node,event_time,source_device,device_name_snapshot) VALUES(3,2,'t',"
       "'10.0.0.1:1621@2','')",
       {"device_name_snapshots"},
       "SELECT device_name_snapshot FROM access_events WHERE id=3",
       {"大門"}},
      {"an empty controller snapshot of a door command",
       "INSERT INTO door_commands(id,device_key,node,door,actor_id,actor_name) VALUES(2,'10.0.0.9:1621@5',5,'1',1,"
       "'a')",
       {"device_name_snapshots"},
       "SELECT device_name_snapshot FROM door_commands WHERE id=2",
       {"已刪除的卡機 #5"}},
      {"a power-saver event of the old decoder",
       "INSERT INTO access_events(id,node,event_time,func_code,event_name,device_name_snapshot) VALUES(3,1,'t',49,"
       "'節電器｜插拔卡','x');"
       "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,event_id) VALUES('d',1,"
       "x'7E1A0031010203040506070809000700010000000000000000000000',1,3);",
       {"power_saver_names"},
       "SELECT event_name FROM access_events WHERE id=3",
       {"節電器｜啟動"}},
      {"a person without an identity",
       "INSERT INTO users(user_no,name) VALUES(9,'新人')",
       {"person_identities"},
       "SELECT COUNT(*) FROM person_identity WHERE user_no=9 AND retired_at IS NULL",
       {"1"}},
      {"a person whose identity was retired by hand",
       "UPDATE person_identity SET retired_at=datetime('now') WHERE user_no=1",
       {"person_identities"},
       "SELECT COUNT(*) FROM person_identity WHERE user_no=1 AND retired_at IS NULL",
       {"1"}},
      {"a person whose identity was deleted by hand",
       "DELETE FROM person_identity WHERE user_no=1",
       {"person_identities"},
       "SELECT COUNT(*) FROM person_identity WHERE user_no=1 AND retired_at IS NULL",
       {"1"}},
      {"a person given another number by hand",
       "UPDATE users SET user_no=13 WHERE user_no=3",
       {"person_identities"},
       "SELECT COUNT(*) FROM person_identity WHERE user_no=13 AND retired_at IS NULL",
       {"1"}},
      {"a bonus on the monthly table",
       "INSERT INTO payroll_items(id,month,user_no,kind,label,amount,created_by) VALUES(2,'2026-02',1,'bonus','獎金',"
       "100,1)",
       {"bonus_withholding"},
       "SELECT withholding_method FROM payroll_items WHERE id=2",
       {"nonmonthly_5"}},
      {"a leaving date of today",
       "UPDATE users SET employment_end='2026-03-10' WHERE user_no=3",
       {"employment_expiry"},
       "SELECT u.employment_status||'|'||a.mode FROM users u JOIN user_access a USING(user_no) WHERE user_no=3",
       {"inactive|0"}},
      {"a person who left with access",
       "UPDATE user_access SET mode=1 WHERE user_no=2",
       {"employment_expiry"},
       "SELECT mode FROM user_access WHERE user_no=2",
       {"0"}},
      {"a disabled offboarded login whose person is active again",
       "UPDATE users SET employment_status='active' WHERE user_no=2",
       {"account_offboarding"},
       "SELECT enabled||'|'||COALESCE(disabled_reason,'NULL') FROM auth_accounts WHERE username='gone'",
       {"1|NULL"}},
      {"an enabled login of a person who left",
       "UPDATE users SET employment_status='inactive' WHERE user_no=5; UPDATE user_access SET mode=0 WHERE "
       "user_no=5",
       {"account_offboarding"},
       "SELECT enabled||'|'||COALESCE(disabled_reason,'NULL') FROM auth_accounts WHERE username='back'",
       {"0|offboarding"}},
  };
  return cases;
}

TEST_F(FastPath, EveryDueRepairSendsTheOpenDownTheFullPath) {
  const std::string in_order = dir_.file("in-order.db");
  sql(path_, "PRAGMA wal_checkpoint(TRUNCATE)");
  std::filesystem::copy_file(path_, in_order);
  for (const DueCase& c : due_cases()) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + "-wal");
    std::filesystem::remove(path_ + "-shm");
    std::filesystem::copy_file(in_order, path_);
    ASSERT_FALSE(counter_.open_was_full(path_));
    sql(path_, c.change);
    EXPECT_EQ(due(), c.checks);
    EXPECT_TRUE(counter_.open_was_full(path_));
    EXPECT_EQ(rows(path_, c.query), c.repaired) << c.query;
    EXPECT_EQ(due(), std::vector<std::string>{});
    EXPECT_FALSE(counter_.open_was_full(path_));
  }
}

TEST_F(FastPath, TheChecksReadIndexesOnlyNeverAWholeTableThatGrows) {
  // People, logins, events, door commands and payroll grow with the site: the checks look them up through
  // indexes, most of them partial (holding only rows a repair would change), so the open costs the same at 16,000
  // people or a million events as on an empty file. Only the few access groups are read whole.
  std::string plan;
  for (const std::string& line : rows(path_, "EXPLAIN QUERY PLAN " + std::string(migrate::work_due_sql()))) {
    std::string detail = line.substr(line.rfind('|') + 1);
    plan += detail + "\n";
    if (!detail.starts_with("SCAN ")) continue;
    bool indexed = detail.find(" USING INDEX ") != std::string::npos ||
                   detail.find(" USING COVERING INDEX ") != std::string::npos;
    bool small = detail == "SCAN access_groups" || detail == "SCAN grp" || detail == "SCAN gp" ||
                 detail == "SCAN CONSTANT ROW" || detail.find(" VIRTUAL TABLE ") != std::string::npos;
    EXPECT_TRUE(indexed || small) << detail;
  }
  for (const char* index : {"users_leave_pending_end", "users_inactive", "user_access_granted", "auth_accounts_offboarded",
                            "access_events_device_name_pending", "door_commands_device_name_pending",
                            "access_events_power_saver_pending", "payroll_items_bonus_monthly_table"})
    EXPECT_NE(plan.find(index), std::string::npos) << index << "\n" << plan;
}

TEST_F(FastPath, TheChecksBuildNoTemporaryTable) {
  // Every request proves its kept connection with these checks; a temporary table (a list after IN, a sort)
  // would allocate a page cache each time under a lock all connections of the process share.
  for (const std::string& line : rows(path_, "EXPLAIN " + std::string(migrate::work_due_sql()))) {
    EXPECT_EQ(line.find("|OpenEphemeral|"), std::string::npos) << line;
    EXPECT_EQ(line.find("|SorterOpen|"), std::string::npos) << line;
    EXPECT_EQ(line.find("|OpenAutoindex|"), std::string::npos) << line;
  }
}

TEST_F(FastPath, TheLeavingDateIsJudgedByTodaysLocalDate) {
  // The 31st: due once the clock reaches that local day, not before.
  clock_.set_unix_ms(1774886400000 - 1000);  // 2026-03-30 23:59:59 local
  EXPECT_FALSE(counter_.open_was_full(path_));
  clock_.set_unix_ms(1774886400000);  // 2026-03-31 00:00:00 local
  EXPECT_EQ(due(), std::vector<std::string>{"employment_expiry"});
  EXPECT_TRUE(counter_.open_was_full(path_));
  EXPECT_EQ(one(path_, "SELECT employment_status FROM users WHERE user_no=3"), "inactive");
}

TEST_F(FastPath, OpensOfOneProcessTakeTurnsAndFindTheWorkDone) {
  // Sixteen opens at once while a repair is due: the first does it, the others find it done.
  sql(path_, "UPDATE users SET employment_end='2026-03-01' WHERE user_no=3");
  std::latch start(16);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (!open_database(path_)) failures.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(counter_.full_opens(), 2);  // the new file's in SetUp, and the one that repaired
  EXPECT_EQ(one(path_, "SELECT COUNT(*) FROM employment_history WHERE user_no=3"), "1");
}

}  // namespace
}  // namespace vorn::core
