// Clear-all on a real database file: the confirmation word, the refusals (another maintenance, open controller
// work) that change nothing and release the flag they took, and a clear that leaves an empty system with every
// point listed, the audit row, and no collection hold.
#include "backup/clear_all.h"

#include <gtest/gtest.h>

#include "backup/full_restore.h"
#include "backup_fixture.h"
#include "controller/collection_hold.h"
#include "controller/maintenance.h"

namespace vorn::backup {
namespace {

// Runs the clear against a real database file seeded with one user and one admin account, then
// reads back tables, flags and backup files. A refusal is proved by what stays: the user is still
// there and no backup point was made. The maintenance and collection flags live outside the
// database, so they are reset around each test, and a test that takes maintenance itself must end
// it before expecting a clear to get through.
class ClearAll : public test::BackupTest {
 protected:
  void SetUp() override {
    // The base comes first, since the inserts below need its open database.
    BackupTest::SetUp();
    controller::set_collection_hold_flag(false);
    exec("INSERT INTO users(user_no,name) VALUES(1,'王小明')");
    exec("INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(7,'admin','x','admin',1)");
  }
  void TearDown() override {
    // Repeated here because a failed ASSERT can leave a test before its own end_maintenance call.
    controller::end_maintenance();
    controller::set_collection_hold_flag(false);
    BackupTest::TearDown();
  }
};

TEST_F(ClearAll, TheConfirmationWordIsTheCompanyNameOrTheWordForClear) {
  struct Case {
    const char* company;  // nullptr: none stored
    const char* typed;
    bool accepted;
  };
  // Without a company name the word is 清空; with one, only that name counts, in its exact case. The
  // accepted case must stay last: it removes the user that every refused case expects to find. It
  // also shows that outer spaces are trimmed, the full-width U+3000 included.
  const Case cases[] = {
      {nullptr, "清 空", false}, {nullptr, "", false},         {"Acme", "acme", false},
      {"Acme", "清空", false},   {nullptr, " 清空\u3000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    exec("DELETE FROM app_settings WHERE key='company_name'");
    if (c.company) set("company_name", c.company);
    const Outcome out = clear_all_data(db(), c.typed);
    EXPECT_EQ(out.failed, !c.accepted) << out.message;
    if (!c.accepted) {
      EXPECT_EQ(out.message, std::string("請輸入「") + (c.company ? c.company : "清空") + "」確認清空");
      EXPECT_EQ(count("users"), 1);
      EXPECT_EQ(count("migration_backups"), 0);
    }
  }
  EXPECT_EQ(count("users"), 0);
}

TEST_F(ClearAll, RefusalsChangeNothingAndReleaseOnlyTheFlagTheyTook) {
  ASSERT_TRUE(controller::try_begin_maintenance());
  EXPECT_EQ(clear_all_data(db(), "清空").message, "系統已有更新或維護作業，請完成後再清空");
  // The test took the flag, so the refused clear must leave it taken.
  EXPECT_TRUE(controller::maintenance_active());
  EXPECT_EQ(count("migration_backups"), 0);
  controller::end_maintenance();

  for (const char* work :
       {"INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'k','f','running')",
        "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state) "
        "VALUES(1,1,'d','e',1,x'00','prepared')"}) {
    exec(work);
    const Outcome out = clear_all_data(db(), "清空");
    EXPECT_TRUE(out.failed);
    EXPECT_TRUE(out.message.starts_with("還原已取消：仍有卡機工作未完成")) << out.message;
    // Here the clear could take the flag itself, so it has to give it back when it refuses.
    EXPECT_FALSE(controller::maintenance_active());
    EXPECT_EQ(count("users"), 1);
    EXPECT_EQ(count("migration_backups"), 0);
    // Removes the open work, so that the second round is refused because of its own row and not
    // the first one's.
    exec("DELETE FROM apply_items; DELETE FROM queue_advances");
  }
}

TEST_F(ClearAll, AClearLeavesAnEmptySystemWithEveryPointAndNoHold) {
  set("company_name", " 北區工廠 ");
  ASSERT_TRUE(create_backup_point(db(), "舊的點", kKindRestoreGuard));
  exec("INSERT INTO scheduled_backup_runs(run_date,status) VALUES('2026-10-01','ok')");
  set("restore_collection_hold", "1");
  set("restore_collection_hold_reason", "restore");
  // Stored hold and flag in memory are both on, so the checks below show that the clear lifts
  // both.
  controller::set_collection_hold_flag(true);

  // Typed without the outer spaces of the stored name, which is compared trimmed.
  const Outcome out = clear_all_data(db(), "北區工廠");
  ASSERT_FALSE(out.failed) << out.message;
  EXPECT_EQ(out.message,
            "已清空，系統回到剛安裝的狀態。清空前的資料已保存為還原點「清空前自動備份（北區工廠）」，可在「備份與還原」下"
            "載或切換回來。請重新建立管理者帳號。");
  EXPECT_EQ(count("users"), 0);
  EXPECT_EQ(count("auth_accounts"), 0);
  EXPECT_EQ(count("scheduled_backup_runs"), 0);
  EXPECT_EQ(count("app_settings WHERE key LIKE 'restore_collection_hold%' OR key='company_name'"), 0);
  EXPECT_FALSE(controller::collection_hold_flag());
  EXPECT_FALSE(controller::maintenance_active());
  // The older point keeps its id 1 through the clear, and the point made just before clearing
  // follows as 2.
  EXPECT_EQ(rows("SELECT id||'|'||label FROM migration_backups ORDER BY id"),
            (std::vector<std::string>{"1|舊的點", "2|清空前自動備份（北區工廠）"}));
  // The "-" stands for a null actor: the audit row names no account, and the accounts table is
  // empty by now.
  EXPECT_EQ(one("SELECT coalesce(actor_id,'-')||'|'||action||'|'||target||'|'||outcome FROM auth_audit"),
            "-|database_reset|北區工廠|ok");
  // Names with any other start would be leftovers of the clear in the backup folder.
  for (const std::string& name : vorn::test::sorted_names(points())) EXPECT_TRUE(name.starts_with("migration-")) << name;

  // The point brings the old data back.
  const Outcome back = restore_backup_point(db(), 2, 7);
  // The user was inserted only in SetUp, so a count of 1 after the restore must come from the
  // point's file.
  EXPECT_FALSE(back.failed) << back.message;
  EXPECT_EQ(count("users"), 1);
}

}  // namespace
}  // namespace vorn::backup
