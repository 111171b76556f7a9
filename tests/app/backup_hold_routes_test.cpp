// The collection hold's confirmations over real HTTP: each lifts its own hold, and the legacy one only once a
// fake tasklist (a shell script on a PATH of the test's own) no longer lists the legacy server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../auth/auth_server.h"
#include "msg_body.h"
#include "backup/collection_pause.h"
#include "controller/collection_hold.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;

TEST(BackupRoutes, EachConfirmationLiftsItsOwnHoldAndTheLegacyOneWaitsForTheServerToStop) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  vorn::test::TempDir bin;
  vorn::test::PathOverride path(bin.path());
  auto status = [&] { return server.get("/api/legacy/install/collection-status", admin.headers(false)); };
  auto confirm_legacy = [&] { return server.post("/api/legacy/install/confirm-collection", "", admin.headers(true)); };
  auto confirm_restore = [&] { return server.post("/api/legacy/backups/confirm-collection", "", admin.headers(true)); };

  EXPECT_EQ(status().body, R"({"ok":true,"collection_paused":false})");
  auto none = confirm_restore();
  EXPECT_EQ(none.status, "409 Conflict");
  EXPECT_EQ(none.body, msg_body(false, "目前沒有待確認的資料庫還原；事件收取狀態未變更。"));

  // A legacy hold: the backup page cannot lift it, and the import page only once VorIvurer.exe has stopped.
  ASSERT_TRUE(backup::pause_collection_for_legacy(db, admin.id));
  EXPECT_EQ(status().body, R"({"ok":true,"collection_paused":true})");
  EXPECT_EQ(confirm_restore().body,
            msg_body(false, "這是 701 匯入後的收取暫停；請先停止 701Voveda，再從匯入頁確認恢復。"));
  struct Refusal {
    const char* out;
    int code;
    const char* status;
    std::string msg;
  };
  const Refusal refusals[] = {
      {nullptr, 0, "503 Service Unavailable",
       "無法檢查 VorIvurer.exe；事件收取維持暫停：No such file or directory (os error 2)"},
      {"", 1, "503 Service Unavailable", "無法確認 Windows 程序清單；事件收取維持暫停。"},
      {"\"VorIvurer.exe\",\"4242\",\"Console\",\"1\",\"12,000 K\"\\r\\n", 0, "409 Conflict",
       "偵測到 VorIvurer.exe（701Voveda）仍在執行；先停止它再確認，Vorn Access 收取仍暫停。"},
  };
  // A tasklist that is there but cannot be started (its interpreter is missing).
  {
    std::ofstream(bin.path() / "tasklist") << "#!/nonexistent/interpreter\n";
    std::filesystem::permissions(bin.path() / "tasklist", std::filesystem::perms::owner_all);
  }
  for (const Refusal& r : refusals) {
    if (r.out) vorn::test::write_fake_program(bin.path(), "tasklist", r.out, r.code);
    auto reply = confirm_legacy();
    EXPECT_EQ(reply.status, r.status) << r.msg;
    EXPECT_EQ(reply.body, msg_body(false, r.msg));
    EXPECT_EQ(status().body, R"({"ok":true,"collection_paused":true})");
    EXPECT_TRUE(controller::collection_hold_flag());
  }
  vorn::test::write_fake_program(bin.path(), "tasklist", "INFO: No tasks are running.\\r\\n", 0);
  auto lifted = confirm_legacy();
  EXPECT_EQ(lifted.status, "200 OK");
  EXPECT_EQ(lifted.body, msg_body(true, "已確認 701Voveda 已停止；Vorn Access 事件收取已恢復。"));
  EXPECT_FALSE(controller::collection_hold_flag());
  EXPECT_EQ(status().body, R"({"ok":true,"collection_paused":false})");
  EXPECT_EQ(confirm_legacy().body, msg_body(false, "目前沒有待確認的 701 匯入收取暫停。"));

  // Where the system has no tasklist at all, no Windows program can be running: the hold is lifted.
  ASSERT_TRUE(backup::pause_collection_for_legacy(db, admin.id));
  std::filesystem::remove(bin.path() / "tasklist");
  auto without = confirm_legacy();
  EXPECT_EQ(without.status, "200 OK");
  EXPECT_EQ(without.body, msg_body(true, "已確認 701Voveda 已停止；Vorn Access 事件收取已恢復。"));
  EXPECT_FALSE(controller::collection_hold_flag());

  // A restore hold: the import page cannot lift it, the backup page can.
  ASSERT_TRUE(
      db.exec("INSERT INTO app_settings(key,value) VALUES('restore_collection_hold','1'),"
              "('restore_collection_hold_reason','restore')"));
  EXPECT_EQ(status().body, R"({"ok":true,"collection_paused":false})");
  EXPECT_EQ(confirm_legacy().body, msg_body(false, "收取暫停不是由 701 匯入建立；狀態未變更。"));
  EXPECT_EQ(json_of(server.get("/api/legacy/backups", admin.headers(false)))["collection_paused"], true);
  auto restored = confirm_restore();
  EXPECT_EQ(restored.status, "200 OK");
  EXPECT_EQ(restored.body, msg_body(true, "已確認還原資料；事件收取已恢復。"));
  EXPECT_EQ(json_of(server.get("/api/legacy/backups", admin.headers(false)))["collection_paused"], false);
  EXPECT_EQ(db.query_text("SELECT group_concat(action,',') FROM (SELECT action FROM auth_audit WHERE action LIKE "
                          "'%collection%' ORDER BY id)")
                .value()
                .value_or(""),
            "legacy_install_collection_pause,legacy_install_collection_resume,legacy_install_collection_pause,"
            "legacy_install_collection_resume,database_restore_collection_resume");
}

}  // namespace
}  // namespace vorn::app
