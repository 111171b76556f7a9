// GET /api/overview over real HTTP for each kind of signed-in account: which members each gets, what the feed
// holds for it, and a home block whose source fails leaving only that member out.
#include <gtest/gtest.h>

#include <set>

#include "../auth/auth_server.h"
#include "events/event_queries.h"
#include "local_time.h"
#include "platform/clock.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;
using nlohmann::json;
using test::taipei_ms;

class OverviewRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock_);
    clock_.set_unix_ms(taipei_ms(2025, 3, 20, 10, 0));
    exec("INSERT INTO users(user_no,name,emp_id,employment_start) VALUES(7,'王經理','E-7','2020-01-01'),"
         "(12,'員工甲','E-12','2025-03-03')");
    exec("INSERT INTO users(user_no,name,emp_id,employment_status,employment_end) VALUES(13,'離職乙','E-13',"
         "'inactive','2025-03-10')");
    exec("INSERT INTO person_identity(user_no) VALUES(7),(12),(13)");
    exec("INSERT INTO hr_departments(name,manager_user_no) VALUES('業務部',7)");
    exec("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) SELECT id,1,'2024-01-01' "
         "FROM person_identity WHERE user_no=12");
    link(manager, 7);
    link(employee, 12);
    // Today's activity: a pass, a refusal, a remote opening, a link change, the daily backup and an update.
    exec("INSERT INTO access_events(node,event_time,event_name,user_no,card_display,name_snapshot,"
         "device_name_snapshot,device_node_snapshot,source_device) VALUES"
         "(1,'2025-03-20 08:55:00','允許｜刷卡開門',12,'1:00001','員工甲','大門',1,'10.0.0.1:1621@1'),"
         "(1,'2025-03-20 09:10:00','拒絕｜無效卡',0,'9:00009','','',NULL,'10.0.0.1:1621@1'),"
         "(1,'2025-03-19 18:00:00','允許｜刷卡開門',7,'2:00002','王經理','大門',1,'10.0.0.1:1621@1')");
    exec("INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,state,created_at) "
         "VALUES('10.0.0.1:1621@1',1,'1','1','管理員','大門','confirmed','2025-03-20 09:30:00')");
    exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.1:1621@1','10.0.0.1:1621',1,"
         "'大門')");
    exec("INSERT INTO device_link_log(source_device,state,at) VALUES('10.0.0.1:1621@1','offline',"
         "'2025-03-20 09:40:00'),('10.0.0.7:1621@1','online','2025-03-20 09:45:00')");  // the second one is gone
    exec("INSERT INTO scheduled_backup_runs(run_date,status,detail,started_at,finished_at) VALUES('2025-03-20',"
         "'failed','磁碟已滿','2025-03-20 03:00:00','2025-03-20 03:01:00')");
    exec("INSERT INTO update_runs(from_version,to_version,trigger,state,started_at) VALUES('1.0','1.1','auto',"
         "'success'," + std::to_string(taipei_ms(2025, 3, 20, 4, 0) / 1000) + ")");
    exec("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) VALUES"
         "('2025-03',1,'approved','{}','x',1),('2025-03',2,'reopened','{}','x',1)");
    exec("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by,"
         "created_at) VALUES(12,'2025-03-24','2025-03-24','annual','家事',1,'2025-03-19 12:00:00')");
  }
  void TearDown() override { platform::set_clock(nullptr); }

  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  void link(const Caller& c, int user_no) {
    EXPECT_TRUE(db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", c.id, user_no));
  }
  json overview(const Caller& as) {
    auto r = server.get("/api/overview", as.headers(false));
    EXPECT_EQ(r.status, "200 OK") << r.body;
    return json_of(r);
  }
  static std::set<std::string> members(const json& j) {
    std::set<std::string> out;
    for (auto& [k, v] : j.items()) out.insert(k);
    return out;
  }
  static std::vector<std::string> feed_texts(const json& j) {
    std::vector<std::string> out;
    for (const json& f : j["feed"]) out.push_back(f["text"].get<std::string>());
    return out;
  }

  platform::ManualClock clock_;
  AuthServer server;
  core::Db db = server.db();
  Caller employee = make_caller(db, "emp", "");
  Caller manager = make_caller(db, "boss", "");
  Caller viewer = make_caller(db, "look", "");
  Caller system_only = make_caller(db, "sys", "system");
  Caller admin = make_caller(db, "admin", "system,people,attendance,access,payroll");
};

const std::set<std::string> kAlways = {"ok", "now", "todos", "snoozed", "todo_failures", "feed"};

std::set<std::string> with(std::initializer_list<const char*> extra) {
  std::set<std::string> out = kAlways;
  for (const char* e : extra) out.insert(e);
  return out;
}

TEST_F(OverviewRoute, EachRoleGetsItsMembers) {
  struct Case {
    const char* name;
    const Caller* caller;
    std::set<std::string> members;
  };
  const Case cases[] = {
      {"employee", &employee, with({"me", "quick", "my_requests"})},
      {"manager", &manager, with({"me", "quick", "my_requests", "team"})},
      {"viewer", &viewer, with({"people", "devices", "ingestion", "today"})},
      {"system only", &system_only, with({"attendance", "system"})},
      {"administrator", &admin,
       with({"people", "attendance", "hr", "payroll", "system", "reports", "devices", "ingestion", "today", "sync"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json j = overview(*c.caller);
    EXPECT_EQ(members(j), c.members);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["now"], "2025-03-20T10:00:00+08:00");
    EXPECT_EQ(j["todo_failures"], json::array()) << j["todo_failures"].dump();
  }

  // The employee: an empty feed, and its own pending leave counted and listed.
  json emp = overview(employee);
  EXPECT_EQ(emp["feed"], json::array());
  EXPECT_EQ(emp["me"]["date"], "2025-03-20");
  EXPECT_EQ(emp["quick"], json::array({"leave"}));  // only "leave" defaults to on
  EXPECT_EQ(emp["my_requests"]["counts"], (json{{"approved", 0}, {"pending", 1}, {"rejected", 0}}));
  ASSERT_EQ(emp["my_requests"]["recent"].size(), 1u);
  EXPECT_EQ(emp["my_requests"]["recent"][0]["date"], "2025-03-24");
  EXPECT_EQ(emp["my_requests"]["recent"][0]["kind"], "leave");

  // The manager sees the team's pending leave.
  json boss = overview(manager);
  EXPECT_EQ(boss["team"]["pending_total"], 1);
  EXPECT_EQ(boss["team"]["pending"].size(), 1u);

  // The viewer: the whole feed without cards, no sync backlog; yesterday's pass is not today's.
  json look = overview(viewer);
  EXPECT_EQ(look["people"], 2);
  EXPECT_EQ(look["today"], (json{{"passes", 1}, {"present", 1}}));
  std::vector<std::string> texts = feed_texts(look);
  EXPECT_EQ(texts, (std::vector<std::string>{"連線｜恢復連線", "連線｜主機連不上卡機",
                                             "遠端開門｜" + events::door_command_state_text("1", "confirmed"),
                                             "拒絕｜無效卡",
                                             "允許｜刷卡開門", "更新｜已更新到 1.1", "備份｜每日備份失敗：磁碟已滿"}));
  for (const json& f : look["feed"]) EXPECT_FALSE(f.contains("card")) << f.dump();
  EXPECT_EQ(look["feed"][0]["device"], "0-已刪除的卡機");
  EXPECT_EQ(look["feed"][0]["tone"], "ok");
  EXPECT_EQ(look["feed"][1]["device"], "1-大門");
  EXPECT_EQ(look["feed"][1]["tone"], "warn");
  EXPECT_EQ(look["feed"][3]["tone"], "bad");
  EXPECT_EQ(look["feed"][4]["at"], "2025-03-20T08:55:00+08:00");
  EXPECT_EQ(look["feed"][4]["kind"], "pass");
  EXPECT_EQ(look["feed"][6]["kind"], "system");
  EXPECT_EQ(look["feed"][6]["tone"], "bad");
  EXPECT_EQ(look["feed"][6]["device"], "系統");

  // Only "system": the backup and the update, nothing of the controllers.
  json sys = overview(system_only);
  EXPECT_EQ(feed_texts(sys), (std::vector<std::string>{"更新｜已更新到 1.1", "備份｜每日備份失敗：磁碟已滿"}));
  EXPECT_TRUE(sys["system"]["backup"].is_object());
  EXPECT_EQ(sys["system"]["backup"]["status"], "failed");

  // The administrator: cards on events, the month's personnel and payroll, the sync backlog.
  json all = overview(admin);
  EXPECT_EQ(all["feed"].size(), 7u);
  EXPECT_EQ(all["feed"][4]["card"], "1:00001");
  EXPECT_EQ(all["hr"], (json{{"active", 2}, {"hires", 1}, {"leaves", 1}, {"month", "2025-03"}}));
  EXPECT_EQ(all["payroll"], (json{{"label", "已重開"}, {"month", "2025-03"}, {"status", "reopened"}}));
  EXPECT_EQ(all["reports"], true);
  EXPECT_EQ(all["attendance"]["day"], "2025-03-20");
  EXPECT_TRUE(all["sync"].contains("open"));
}

TEST_F(OverviewRoute, AFailingSourceDropsOnlyItsMember) {
  const std::set<std::string> before = members(overview(admin));
  ASSERT_TRUE(before.contains("payroll"));
  // Each connection the server opens creates missing tables again: a table without the read column fails.
  exec("DROP TABLE payroll_runs; CREATE TABLE payroll_runs(id INTEGER PRIMARY KEY, month TEXT, version INTEGER)");
  std::set<std::string> expected = before;
  expected.erase("payroll");
  EXPECT_EQ(members(overview(admin)), expected);

  // The feed is not optional: an unreadable door-command table fails the whole read.
  exec("DROP TABLE door_commands; CREATE TABLE door_commands(id INTEGER PRIMARY KEY, device_key TEXT, node INTEGER, "
       "created_at TEXT, device_name_snapshot TEXT NOT NULL DEFAULT '', device_node_snapshot INTEGER)");
  auto r = server.get("/api/overview", admin.headers(false));
  EXPECT_EQ(r.status, "500 Internal Server Error");
  EXPECT_EQ(json_of(r)["msg"], "資料讀取失敗，請稍後重試");
}

TEST_F(OverviewRoute, AttendanceOffLeavesOutTheEmployeeBlock) {
  exec("INSERT INTO app_settings(key,value) VALUES('module_attendance','off')");
  // The employee keeps only the always-present members; the manager loses its attendance-only team too, since
  // the switched-off module takes the manager flag from the session.
  json emp = overview(employee);
  EXPECT_EQ(members(emp), kAlways);
  EXPECT_FALSE(overview(admin).contains("attendance"));
}

}  // namespace
}  // namespace vorn::app
