// GET /api/overview over real HTTP on a server that keeps its parts between polls: after each kind of change that
// feeds it, the kept reply is byte for byte the one built afresh on a new connection, and a poll with nothing
// changed answers the same bytes again.
#include <gtest/gtest.h>

#include <functional>

#include "../app/local_time.h"
#include "../auth/auth_server.h"
#include "app/web_wiring.h"
#include "core/change_watch.h"
#include "dashboard/overview.h"
#include "dashboard/overview_kept.h"
#include "platform/clock.h"

namespace vorn::dashboard {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::make_caller;

// A UTC time text of the pinned clock, `ago` seconds back, as the monitor stores it.
std::string utc_text(std::int64_t ago) {
  const std::tm t = platform::utc_tm(platform::unix_ms() / 1000 - ago);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
  return buf;
}

class KeptOverviewRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock_);
    clock_.set_unix_ms(app::test::taipei_ms(2025, 3, 20, 10, 0));
    // Two people sharing a door PIN, in a door group never written to the controller; a controller answering
    // its polls; pending requests of each kind (no approver, so each needs attention), two of them for today.
    exec("INSERT INTO users(user_no,name,pin,employment_start) VALUES(1,'陳志明',1234,'2020-01-01'),"
         "(2,'林美玲',1234,'2025-03-03'),(3,'黃家豪',5678,'2021-05-01')");
    exec("INSERT INTO person_identity(user_no) VALUES(1),(2),(3)");
    exec("INSERT INTO access_groups(name) VALUES('員工')");
    exec("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,1 FROM users");
    exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.1:1621@1','10.0.0.1:1621',1,"
         "'大門')");
    exec("INSERT INTO event_transport_health(source_device,state,failures,checked_at,last_response_at) VALUES("
         "'10.0.0.1:1621@1','response',0,'" + utc_text(30) + "','" + utc_text(30) + "')");
    exec("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by,"
         "created_at) VALUES(1,'2025-03-20','2025-03-20','annual','家事',1,'2025-03-01 09:00:00'),"
         "(2,'2025-03-24','2025-03-24','annual','休假',1,'2025-03-19 12:00:00')");
    exec("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,requested_by,"
         "created_at) VALUES(3,'2025-03-20','18:00','20:00','趕工',1,'2025-03-18 09:00:00')");
    exec("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by,"
         "created_at) VALUES(2,'2025-03-19','2025-03-19','09:00','in','忘打卡',1,'2025-03-19 18:00:00')");
    // One request with a manager to review it, sent just now: not overdue, so only the day's list of its kind
    // shows it, and only today.
    const Caller boss = make_caller(db, "boss", "");
    exec("INSERT INTO auth_account_people(account_id,user_no) VALUES(" + std::to_string(boss.id) + ",1)");
    exec("INSERT INTO hr_departments(name,manager_user_no) VALUES('業務部',1)");
    exec("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) SELECT id,1,'2024-01-01' "
         "FROM person_identity WHERE user_no=3");
    exec("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by,"
         "created_at) VALUES(3,'2025-03-20','2025-03-20','08:00','in','忘打卡',1,datetime('now','localtime'))");
  }
  void TearDown() override { platform::set_clock(nullptr); }

  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }

  std::string poll() {
    auto r = server.get("/api/overview", admin.headers(false));
    EXPECT_EQ(r.status, "200 OK") << r.body;
    return r.body;
  }
  // The reply built afresh on a connection of its own, for the same session.
  std::string afresh() {
    core::Db fresh = server.db();
    auto session = app::server_auth_hooks().session_from_cookies(fresh, admin.cookie, false);
    EXPECT_TRUE(session && *session);
    if (!session || !*session) return "";
    auto reply = build_overview_afresh(fresh, **session);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
    return reply ? *reply : "";
  }
  std::string file() { return sqlite3_db_filename(db.raw(), "main"); }
  std::size_t kept() { return kept_overview_parts(file()); }

  platform::ManualClock clock_;
  AuthServer server;
  core::Db db = server.db();
  Caller admin = make_caller(db, "admin", "system,people,attendance,access,payroll");
};

TEST_F(KeptOverviewRoute, KeptReplyEqualsAfreshAfterEachChange) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool keeps;  // whether the kept parts outlive the change
  };
  const Case cases[] = {
      {"nothing changed", [] {}, true},
      {"a person added",
       [&] {
         exec("INSERT INTO users(user_no,name,pin) VALUES(4,'張俊宏',5678)");
         exec("INSERT INTO person_identity(user_no) VALUES(4)");
         exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(4,1,0,1)");
       },
       false},
      {"a person left",
       [&] { exec("UPDATE users SET employment_status='inactive',employment_end='2025-03-20' WHERE user_no=3"); },
       false},
      {"a punch", [&] { exec("INSERT INTO punches(user_no,date,time,source) VALUES(1,'2025-03-20','09:58','live')"); },
       true},
      {"a pass",
       [&] {
         exec("INSERT INTO access_events(node,event_time,event_name,user_no,card_display,name_snapshot,"
              "device_name_snapshot,device_node_snapshot,source_device) VALUES(1,'2025-03-20 09:58:00',"
              "'允許｜刷卡開門',1,'1:00001','陳志明','大門',1,'10.0.0.1:1621@1')");
       },
       false},
      {"a request sent",
       [&] {
         exec("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
              "created_by,created_at) VALUES(1,'2025-03-20','2025-03-20','18:00','out','忘打卡',1,"
              "'2025-03-20 09:59:00')");
       },
       false},
      {"a request approved", [&] { exec("UPDATE attendance_leave_requests SET status='approved' WHERE user_no=2"); },
       false},
      {"five minutes later, the controller silent", [&] { clock_.advance_ms(6 * 60 * 1000); }, true},
      {"the controller offline",
       [&] {
         exec("UPDATE event_transport_health SET state='transport_error',failures=5,checked_at='" + utc_text(0) +
              "'");
         exec("INSERT INTO device_link_log(source_device,state,at) VALUES('10.0.0.1:1621@1','offline',"
              "'2025-03-20 10:00:00')");
       },
       false},
      {"the next day", [&] { clock_.advance_ms(24 * 3600 * 1000); }, false},
      {"another process's commit",
       [&] {
         // A connection without this process's change watch, as another program would write.
         auto other = core::Db::open_raw(server.db_path(), SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->exec("UPDATE users SET name='陳志明二' WHERE user_no=1"));
       },
       false},
      {"a restore told", [&] { core::tell_everything_changed(file()); }, false},
  };
  // The first poll writes the site's update id once, which drops what it read; the second keeps.
  (void)poll();
  std::string last = poll();
  ASSERT_GT(kept(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = kept();
    c.change();
    if (c.keeps) {
      EXPECT_EQ(kept(), before);
    }
    const std::string reply = poll();
    EXPECT_EQ(reply, afresh());
    EXPECT_EQ(poll(), reply);  // again with nothing changed
    EXPECT_GT(kept(), 0u);
    if (std::string_view(c.name) == "nothing changed") {
      EXPECT_EQ(reply, last);
    }
    last = reply;
  }
}

}  // namespace
}  // namespace vorn::dashboard
