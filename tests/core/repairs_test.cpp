// The repairs that run on every open: built-in rows, snapshot texts, power-saver event names, bonus
// withholding, employment expiry and account offboarding. Dates come from a pinned clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db_fixture.h"
#include "platform/clock.h"

namespace vorn::core {
namespace {

using namespace test_util;

// The fixture supplies a file that already has the current schema, with the clock at noon on
// 2026-03-10. Each test writes rows with plain SQL, which repairs nothing by itself, and then
// opens the file so that the repairs run.
class Repairs : public PinnedDayDb {
 protected:
  Repairs() : PinnedDayDb("repairs.db") {}
};

// Covers both ways the built-in group can be out of order: door rows attached to it are removed,
// and the group itself is created again when it is gone.
TEST_F(Repairs, BuiltInAccessGroupIsRestoredAndHasNoDoorRows) {
  sql(path_,
      "INSERT INTO access_group_devices(group_id,device_key,door_bits) SELECT id,'10.0.0.1:1621@1',3 FROM "
      "access_groups WHERE builtin='all';");
  open_ok(path_);
  EXPECT_EQ(one(path_, "SELECT COUNT(*) FROM access_group_devices"), "0");
  sql(path_, "DELETE FROM access_groups");
  open_ok(path_);
  EXPECT_EQ(rows(path_, "SELECT name,builtin FROM access_groups"), std::vector<std::string>{"全部門（ALL）|all"});
}

// A configured controller gives its name, and a key that is not configured gives a placeholder
// with the row's node number. Event 3 has no node, so its text says #0 while its node snapshot
// stays NULL. Event 4 already has a name, so neither of its snapshots is touched, although its
// controller is configured under another name.
TEST_F(Repairs, EmptyControllerSnapshotsAreFilled) {
  sql(path_,
      "INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.1:1621@2','10.0.0.1:1621',2,"
      "'大門');"
      "INSERT INTO access_events(id,node,event_time,source_device,device_name_snapshot) VALUES"
      "(1,2,'t1','10.0.0.1:1621@2',''),(2,3,'t2','10.0.0.9:1621@3',''),(3,NULL,'t3',NULL,''),"
      "(4,2,'t4','10.0.0.1:1621@2','舊名');"
      "INSERT INTO door_commands(id,device_key,node,door,actor_id,actor_name) VALUES"
      "(1,'10.0.0.1:1621@2',2,'1',1,'a'),(2,'10.0.0.9:1621@5',5,'1',1,'a');");
  open_ok(path_);
  EXPECT_EQ(rows(path_, "SELECT id,device_name_snapshot,COALESCE(device_node_snapshot,'NULL') FROM access_events "
                        "ORDER BY id"),
            (std::vector<std::string>{"1|大門|2", "2|已刪除的卡機 #3|3", "3|已刪除的卡機 #0|NULL", "4|舊名|NULL"}));
  EXPECT_EQ(rows(path_, "SELECT id,device_name_snapshot,device_node_snapshot FROM door_commands ORDER BY id"),
            (std::vector<std::string>{"1|大門|2", "2|已刪除的卡機 #5|5"}));
}

TEST_F(Repairs, PowerSaverEventsTakeTheirNameFromTheStoredReply) {
  // Byte 17 of the reply is the detail code: 1 power on, 0 power off, anything else stays unnamed.
  auto frame = [](const char* detail) {
    // Sixteen bytes stand before the detail, which puts it at position 17 as SQLite's substr
    // counts, from one. The detail must be exactly two hex digits, or the later bytes shift or the
    // blob literal becomes invalid.
    return std::string("x'7E1A0031010203040506070809000700") + detail + "000000000000000000'";
  };
  // Events 1 to 3 carry the details 01, 00 and 05. Event 4 has no stored reply to read, and event
  // 5 has another function code, so both keep their old name.
  sql(path_,
      "INSERT INTO access_events(id,node,event_time,func_code,event_name) VALUES(1,1,'t1',49,'節電器｜插拔卡'),"
      "(2,1,'t2',49,'節電器｜插拔卡'),(3,1,'t3',49,'節電器｜插拔卡'),(4,1,'t4',49,'節電器｜插拔卡'),"
      "(5,1,'t5',11,'節電器｜插拔卡');"
      "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,event_id) VALUES"
      "('d',1," + frame("01") + ",1,1),('d',1," + frame("00") + ",1,2),('d',1," + frame("05") + ",1,3),"
      "('d',1," + frame("01") + ",2,5);");
  open_ok(path_);
  EXPECT_EQ(rows(path_, "SELECT id,event_name FROM access_events ORDER BY id"),
            (std::vector<std::string>{"1|節電器｜啟動", "2|節電器｜關閉", "3|節電器｜插拔卡", "4|節電器｜插拔卡",
                                      "5|節電器｜插拔卡"}));
}

// SQLite uses a partial index only when the query's own conditions imply those of the index, so
// the wording of these conditions matters. EXPLAIN QUERY PLAN only describes the work and changes
// no row.
TEST_F(Repairs, RepairsOfEventsAreServedByPartialIndexes) {
  // The two repairs that look at access_events must not scan the table: their cost stays flat as events grow.
  auto plan = rows(path_,
                   "EXPLAIN QUERY PLAN UPDATE access_events SET device_name_snapshot='x' WHERE "
                   "device_name_snapshot=''");
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(plan.back().find("access_events_device_name_pending"), std::string::npos) << plan.back();
  // This query reads two tables and gives several plan lines, so they are joined before the search
  // for both index names.
  plan = rows(path_,
              "EXPLAIN QUERY PLAN SELECT id FROM access_events WHERE func_code=49 AND event_name='節電器｜插拔卡' AND "
              "EXISTS(SELECT 1 FROM event_receipts r WHERE r.event_id=access_events.id AND substr(r.raw_frame,17,1) "
              "IN (x'00',x'01'))");
  std::string text;
  for (auto& line : plan) text += line + "\n";
  EXPECT_NE(text.find("access_events_power_saver_pending"), std::string::npos) << text;
  EXPECT_NE(text.find("event_receipts_power_saver_state"), std::string::npos) << text;
}

// Items 1 and 2 name no method and start on the monthly table; only the bonus is moved. Item 3
// shows that a bonus with another method chosen keeps it.
TEST_F(Repairs, BonusItemsNeverKeepTheMonthlyTable) {
  sql(path_,
      "INSERT INTO users(user_no) VALUES(1);"
      "INSERT INTO payroll_items(id,month,user_no,kind,label,amount,created_by) VALUES"
      "(1,'2026-02',1,'bonus','年終',100,1),(2,'2026-02',1,'earning','加給',100,1);"
      "INSERT INTO payroll_items(id,month,user_no,kind,label,amount,withholding_method,created_by) VALUES"
      "(3,'2026-02',1,'bonus','獎金',100,'none',1);");
  open_ok(path_);
  EXPECT_EQ(rows(path_, "SELECT id,withholding_method FROM payroll_items ORDER BY id"),
            (std::vector<std::string>{"1|nonmonthly_5", "2|monthly_table", "3|none"}));
}

// A date equal to today has come, so person 1 leaves and person 2, due tomorrow, does not. Person
// 6 has a past date but is active, and only people waiting to leave are changed.
TEST_F(Repairs, PeopleWhoseLeavingDateHasComeBecomeInactive) {
  sql(path_,
      "INSERT INTO users(user_no,name,employment_status,employment_end) VALUES(1,'今天走','leave_pending',"
      "'2026-03-10'),(2,'明天走','leave_pending','2026-03-11'),(3,'早走了','leave_pending','2026-01-31'),"
      "(4,'沒日期','leave_pending',''),(5,'已離職','inactive',NULL),(6,'在職','active','2026-01-01');"
      "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,1,0,1),(2,1,0,1),(3,1,0,1),(4,1,0,1),"
      "(5,2,0,1),(6,1,0,1);");
  open_ok(path_);
  EXPECT_EQ(rows(path_, "SELECT user_no,employment_status FROM users ORDER BY user_no"),
            (std::vector<std::string>{"1|inactive", "2|leave_pending", "3|inactive", "4|leave_pending", "5|inactive",
                                      "6|active"}));
  // Access is withdrawn from everyone inactive, not just from those changed by this open: person 5
  // had left before and still drops from mode 2 to 0.
  EXPECT_EQ(rows(path_, "SELECT user_no,mode FROM user_access ORDER BY user_no"),
            (std::vector<std::string>{"1|0", "2|1", "3|0", "4|1", "5|0", "6|1"}));
  // History records changes of status, so person 5 has no row here. The time comes from the pinned
  // clock.
  EXPECT_EQ(rows(path_, "SELECT user_no,old_status,new_status,old_end,new_end,changed_by,changed_at FROM "
                        "employment_history ORDER BY user_no"),
            (std::vector<std::string>{
                "1|leave_pending|inactive|2026-03-10|2026-03-10|系統（離職日期到期）|2026-03-10 12:00:00",
                "3|leave_pending|inactive|2026-01-31|2026-01-31|系統（離職日期到期）|2026-03-10 12:00:00"}));
  EXPECT_EQ(one(path_, "SELECT updated_at FROM users WHERE user_no=1"), "2026-03-10 12:00:00");

  // The next local day: the second person's date has come.
  clock_.advance_ms(12LL * 3600 * 1000);
  // Twelve hours after noon is exactly midnight, the first moment of 2026-03-11. The history count
  // then grows by one, since people already inactive are not recorded again.
  open_ok(path_);
  EXPECT_EQ(one(path_, "SELECT employment_status FROM users WHERE user_no=2"), "inactive");
  EXPECT_EQ(one(path_, "SELECT COUNT(*) FROM employment_history"), "3");
}

// Login 1 is an administrator but can be disabled because login 3 remains one. Login 2 was
// disabled for offboarding and its person is active, so it is enabled and its reason cleared.
TEST_F(Repairs, LoginsOfPeopleWhoLeftAreDisabledAndComeBack) {
  sql(path_,
      "INSERT INTO users(user_no,name,employment_status) VALUES(1,'走了','inactive'),(2,'回來','active'),"
      "(3,'老闆','active');"
      "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'gone','h','admin'),"
      "(2,'back','h','viewer'),(3,'boss','h','admin');"
      "UPDATE auth_accounts SET enabled=0,disabled_reason='offboarding' WHERE id=2;"
      "INSERT INTO auth_account_people(account_id,user_no) VALUES(1,1),(2,2),(3,3);"
      "INSERT INTO auth_account_groups SELECT id,(SELECT id FROM auth_groups WHERE builtin='system') FROM "
      "auth_accounts WHERE id IN (1,3);"
      "INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(x'01',1,'c',9999999999),"
      "(x'02',3,'c',9999999999);");
  open_ok(path_);
  EXPECT_EQ(rows(path_, "SELECT id,enabled,COALESCE(disabled_reason,'NULL') FROM auth_accounts ORDER BY id"),
            (std::vector<std::string>{"1|0|offboarding", "2|1|NULL", "3|1|NULL"}));
  // Disabling a login also ends its sessions, while those of other logins stay.
  EXPECT_EQ(rows(path_, "SELECT account_id FROM auth_sessions"), std::vector<std::string>{"3"});
  EXPECT_EQ(rows(path_, "SELECT COALESCE(actor_id,'NULL'),action,target,outcome FROM auth_audit ORDER BY id"),
            (std::vector<std::string>{"NULL|account_offboarding_disable|gone|ok",
                                      "NULL|account_offboarding_enable|back|ok"}));
  // A second open finds both logins in order and must add no audit row.
  open_ok(path_);
  EXPECT_EQ(one(path_, "SELECT COUNT(*) FROM auth_audit"), "2");
}

// The login becomes due only after the leaving date has made its person inactive, so the expiry
// has to come before the offboarding. However the eight opens interleave, each of the two changes
// may be recorded once.
TEST_F(Repairs, OpensSideBySideRecordAnOffboardingOnce) {
  sql(path_,
      "INSERT INTO users(user_no,name,employment_status,employment_end) VALUES(1,'走了','leave_pending','2026-03-01');"
      "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'gone','h','viewer'),(2,'boss','h','admin');"
      "INSERT INTO auth_account_people(account_id,user_no) VALUES(1,1);"
      "INSERT INTO auth_account_groups SELECT 2,id FROM auth_groups WHERE builtin='system';");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (!open_database(path_)) failures.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rows(path_, "SELECT action,target FROM auth_audit"),
            std::vector<std::string>{"account_offboarding_disable|gone"});
  EXPECT_EQ(one(path_, "SELECT COUNT(*) FROM employment_history"), "1");
}

// With no other administrator, disabling this login would leave nobody to manage the system, so it
// stays enabled although its person has left. The refusal must leave no trace: no audit row, and
// the remembered devices and open challenges still in place.
TEST_F(Repairs, TheLastAdministratorKeepsItsLoginAndItsTrustedDevices) {
  sql(path_,
      "INSERT INTO users(user_no,name,employment_status) VALUES(1,'唯一管理者','inactive');"
      "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'only','h','admin');"
      "INSERT INTO auth_account_people(account_id,user_no) VALUES(1,1);"
      "INSERT INTO auth_account_groups SELECT 1,id FROM auth_groups WHERE builtin='system';"
      "INSERT INTO auth_remote_devices(token_hash,account_id,account_state,verified_at,expires_at) VALUES"
      "(x'0A',1,x'00',1,9999999999);"
      "INSERT INTO auth_remote_challenges(token_hash,account_id,account_state,code_hash,expires_at) VALUES"
      "(x'0B',1,x'00',x'00',9999999999);");
  open_ok(path_);
  EXPECT_EQ(one(path_, "SELECT enabled||'|'||COALESCE(disabled_reason,'NULL') FROM auth_accounts"), "1|NULL");
  EXPECT_EQ(one(path_, "SELECT COUNT(*) FROM auth_audit"), "0");
  EXPECT_EQ(one(path_, "SELECT COUNT(*) FROM auth_remote_devices"), "1");
  EXPECT_EQ(one(path_, "SELECT COUNT(*) FROM auth_remote_challenges"), "1");
}

}  // namespace
}  // namespace vorn::core
