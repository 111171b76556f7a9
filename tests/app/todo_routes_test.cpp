// The to-do snooze, dismissal and unsnooze routes over real HTTP with their audit rows, and the tray status
// counting the access and system to-dos that are left.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;

TEST(TodoRoutesOverHttp, SnoozeDismissUnsnoozeAndTheTrayCount) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system,access,attendance");
  ASSERT_TRUE(db.run("INSERT INTO scheduled_backup_runs(run_date,status,detail) VALUES('2025-12-31','failed','')"));
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,pin) VALUES(1,'甲',4321),(2,'乙',4321)"));
  // An attendance item the tray never counts: a leave without approvers.
  ASSERT_TRUE(
      db.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,"
             "requested_by) VALUES(1,'2026-01-02','2026-01-02','annual','',1)"));

  auto tray_count = [&] { return json_of(server.get("/api/tray/status"))["counts"]["todos"].get<int>(); };
  const int before = tray_count();
  EXPECT_GE(before, 2);  // the failed backup and the shared PIN at least

  struct Case {
    const char* target;
    const char* body;
    const char* status;
    const char* msg;
  };
  const Case cases[] = {
      {"/api/todos/snooze", "key=backup_failed&days=abc", "400 Bad Request", "請選擇暫緩天數"},
      {"/api/todos/snooze", "key=backup_failed&days=30", "400 Bad Request", "此項目最多只能暫緩 1 天"},
      {"/api/todos/snooze", "key=backup_failed&days=1&reason=%E7%AD%89%E5%BB%A0%E5%95%86", "200 OK",
       "已暫緩 1 天；狀況改變或解決後會自動恢復提醒"},
      {"/api/todos/dismiss", "key=request_review%3Aleave%3A1", "400 Bad Request",
       "找不到這個警告，可能已解除或沒有權限"},
      {"/api/todos/dismiss", "key=pin_duplicate%3A1%2C2", "200 OK", "已刪除警告；工作紀錄保留，狀況改變時會重新提醒"},
      {"/api/todos/unsnooze", "key=nothing", "400 Bad Request", "這個項目目前沒有暫緩"},
  };
  for (const Case& c : cases) {
    auto r = server.post(c.target, c.body, admin.headers(true));
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(json_of(r)["msg"], c.msg) << c.target << " " << c.body;
  }
  EXPECT_EQ(*db.query_text("SELECT reason FROM todo_snoozes WHERE todo_key='backup_failed'"), "等廠商");
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='todo_snooze' AND target='backup_failed' "
                          "AND outcome='days=1;reason=等廠商'"),
            1);
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='todo_dismiss' AND outcome='warning_only'"), 1);
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action LIKE 'todo_%'"), 2);  // refusals write none

  // Snoozing again replaces the row; unsnoozing removes it.
  auto again = server.post("/api/todos/snooze", "key=backup_failed&days=1", admin.headers(true));
  EXPECT_EQ(again.status, "200 OK");
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM todo_snoozes"), 1);
  auto un = server.post("/api/todos/unsnooze", "key=backup_failed", admin.headers(true));
  EXPECT_EQ(un.status, "200 OK");
  EXPECT_EQ(json_of(un)["msg"], "已恢復提醒");
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM todo_snoozes"), 0);
}

}  // namespace
}  // namespace vorn::app
