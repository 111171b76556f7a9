// The collection hold as a state table: what each of the pause and the two confirmations does from each stored
// state (no hold, a legacy hold, a restore hold, a hold without a reason), with the maintenance flag free or taken;
// every refusal leaves the stored hold and its audit rows as they were, and the process-wide flag follows the
// stored hold.
#include "backup/collection_pause.h"

#include <gtest/gtest.h>

#include "controller/collection_hold.h"
#include "controller/maintenance.h"
#include "support/db_fixture.h"

namespace vorn::backup {
namespace {

class Hold : public vorn::test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    exec("INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(7,'admin','x','admin',1)");
    controller::set_collection_hold_flag(false);
  }
  void TearDown() override {
    controller::end_maintenance();
    controller::set_collection_hold_flag(false);
  }
  // The stored hold: "none", or its value and reason.
  std::string stored() {
    auto r = rows("SELECT key,value FROM app_settings WHERE key LIKE 'restore_collection_hold%' ORDER BY key");
    if (r.empty()) return "none";
    std::string out;
    for (const auto& line : r) out += (out.empty() ? "" : ";") + line;
    return out;
  }
  void store(const std::string& reason) {
    exec("INSERT INTO app_settings(key,value) VALUES('restore_collection_hold','1')");
    if (reason != "-")
      exec("INSERT INTO app_settings(key,value) VALUES('restore_collection_hold_reason','" + reason + "')");
    controller::set_collection_hold_flag(true);
  }
  std::string audits() {
    auto r = rows("SELECT actor_id,action,target,outcome FROM auth_audit ORDER BY id");
    std::string out;
    for (const auto& line : r) out += (out.empty() ? "" : "\n") + line;
    return out;
  }
};

constexpr const char* kLegacy = "restore_collection_hold|1;restore_collection_hold_reason|legacy_install";
constexpr const char* kRestore = "restore_collection_hold|1;restore_collection_hold_reason|restore";

TEST_F(Hold, APauseStoresALegacyHoldOnceAndHoldsCollectionWhateverHappens) {
  ASSERT_TRUE(pause_collection_for_legacy(db(), 7));
  EXPECT_EQ(stored(), kLegacy);
  EXPECT_TRUE(controller::collection_hold_flag());
  EXPECT_EQ(audits(), "7|legacy_install_collection_pause|global|paused_before_import");
  EXPECT_EQ(legacy_collection_status_json(db()).value(), R"({"ok":true,"collection_paused":true})");
  EXPECT_FALSE(controller::maintenance_active());

  // Pausing twice: refused, nothing stored twice.
  controller::set_collection_hold_flag(false);
  auto twice = pause_collection_for_legacy(db(), 7);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "事件收取已有待確認的暫停，請先完成該項處理。");
  EXPECT_TRUE(controller::collection_hold_flag());
  EXPECT_EQ(count("auth_audit"), 1);

  // While maintenance runs nothing is taken or changed.
  exec("DELETE FROM app_settings WHERE key LIKE 'restore_collection_hold%'");
  controller::set_collection_hold_flag(false);
  ASSERT_TRUE(controller::try_begin_maintenance());
  auto busy = pause_collection_for_legacy(db(), 7);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "目前有更新或維護作業進行中，請稍後再匯入。");
  EXPECT_FALSE(controller::collection_hold_flag());
  EXPECT_TRUE(controller::maintenance_active());
  controller::end_maintenance();

  // A hold that cannot be stored still keeps collection paused in memory.
  exec("CREATE TRIGGER no_hold BEFORE INSERT ON app_settings BEGIN SELECT RAISE(ABORT,'磁碟已滿'); END");
  auto unstored = pause_collection_for_legacy(db(), 7);
  ASSERT_FALSE(unstored);
  EXPECT_EQ(unstored.error().message, "磁碟已滿");
  EXPECT_EQ(stored(), "none");
  EXPECT_TRUE(controller::collection_hold_flag());
  EXPECT_FALSE(controller::maintenance_active());
}

TEST_F(Hold, EachConfirmationLiftsOnlyItsOwnKindOfHold) {
  struct Case {
    const char* reason;  // "" for no hold, "-" for a hold without a reason
    bool restore_lifts;
    const char* restore_msg;
    bool legacy_lifts;
    const char* legacy_msg;
  };
  const Case cases[] = {
      {"", false, "目前沒有待確認的資料庫還原；事件收取狀態未變更。", false, "目前沒有待確認的 701 匯入收取暫停。"},
      {"legacy_install", false, "這是 701 匯入後的收取暫停；請先停止 701Voveda，再從匯入頁確認恢復。", true,
       "已確認 701Voveda 已停止；Vorn Access 事件收取已恢復。"},
      {"restore", true, "已確認還原資料；事件收取已恢復。", false, "收取暫停不是由 701 匯入建立；狀態未變更。"},
      {"-", true, "已確認還原資料；事件收取已恢復。", false, "收取暫停不是由 701 匯入建立；狀態未變更。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    for (bool from_backup_page : {true, false}) {
      exec("DELETE FROM app_settings WHERE key LIKE 'restore_collection_hold%'; DELETE FROM auth_audit");
      controller::set_collection_hold_flag(false);
      if (*c.reason) store(c.reason);
      const std::string before = stored();
      const bool flag_before = controller::collection_hold_flag();
      const Outcome out =
          from_backup_page ? confirm_restore_collection(db(), 7) : resume_collection_after_legacy(db(), 7);
      const bool lifts = from_backup_page ? c.restore_lifts : c.legacy_lifts;
      EXPECT_EQ(out.message, from_backup_page ? c.restore_msg : c.legacy_msg);
      EXPECT_EQ(out.failed, !lifts);
      EXPECT_FALSE(controller::maintenance_active());
      if (lifts) {
        EXPECT_EQ(stored(), "none");
        EXPECT_FALSE(controller::collection_hold_flag());
        EXPECT_EQ(audits(), from_backup_page ? "7|database_restore_collection_resume|global|confirmed"
                                             : "7|legacy_install_collection_resume|global|confirmed_701voveda_stopped");
      } else {
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(controller::collection_hold_flag(), flag_before);
        EXPECT_EQ(audits(), "");
      }
    }
  }
  // The status route tells only of a legacy hold.
  exec("DELETE FROM app_settings WHERE key LIKE 'restore_collection_hold%'");
  store("restore");
  EXPECT_EQ(legacy_collection_status_json(db()).value(), R"({"ok":true,"collection_paused":false})");
}

TEST_F(Hold, TheLegacyConfirmationWaitsForMaintenanceAndTheRestoreOneDoesNot) {
  store("legacy_install");
  ASSERT_TRUE(controller::try_begin_maintenance());
  const Outcome busy = resume_collection_after_legacy(db(), 7);
  EXPECT_TRUE(busy.failed);
  EXPECT_EQ(busy.message, "目前有更新或維護作業進行中，請稍後再恢復事件收取。");
  EXPECT_EQ(stored(), kLegacy);
  EXPECT_TRUE(controller::maintenance_active());  // not released by the one who did not take it
  controller::end_maintenance();

  exec("UPDATE app_settings SET value='restore' WHERE key='restore_collection_hold_reason'");
  ASSERT_TRUE(controller::try_begin_maintenance());
  EXPECT_FALSE(confirm_restore_collection(db(), 7).failed);
  EXPECT_TRUE(controller::maintenance_active());
  EXPECT_EQ(stored(), "none");

  // A failed write keeps the hold stored and the flag as it was.
  controller::end_maintenance();
  store("restore");
  exec("CREATE TRIGGER no_audit BEFORE INSERT ON auth_audit BEGIN SELECT RAISE(ABORT,'稽核寫入失敗'); END");
  const Outcome unsaved = confirm_restore_collection(db(), 7);
  EXPECT_TRUE(unsaved.failed);
  EXPECT_EQ(unsaved.message, "稽核寫入失敗");
  EXPECT_EQ(stored(), kRestore);
  EXPECT_TRUE(controller::collection_hold_flag());
}

}  // namespace
}  // namespace vorn::backup
