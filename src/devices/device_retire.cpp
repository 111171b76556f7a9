#include "devices/device_retire.h"
#include "devices/held_doors.h"

#include <array>

#include "backup/restore_points.h"
#include "controller/change_seq.h"
#include "devices/device_work.h"
#include "web/session.h"

namespace vorn::devices {

namespace {

// Work on the controller that a delete would orphan. Unverified slot clears are not among it: the delete removes
// them with the controller, since they can never run once it is gone.
constexpr std::array<std::string_view, 5> kOpenWork{kOpenQueueSql, kPendingUploadSql, kReadingScanSql, kOpenApplySql,
                                                    kOpenFingerprintSql};

// No row for a key without a controller, else whether it is retired.
constexpr std::string_view kRetiredSql = "SELECT retired_at IS NOT NULL FROM configured_devices WHERE device_key=?1";

Result<std::string> retire(core::Db& db, std::string_view key) {
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  auto retired = TRY(db.query_int(kRetiredSql, key));
  if (!retired) return fail("設備不存在，請重新載入");
  if (*retired != 0) return fail("設備已停用");
  // The controller's unverified slot clears stay: a person removed while it is retired is still cleared from it
  // after a restore.
  TRY(db.run("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key=?1", key));
  TRY(tx.commit());
  controller::bump_change_seq();
  return std::string("設備已停用：停止輪詢，保留設定與歷史；卡機記憶體未清除");
}

Result<std::string> restore(core::Db& db, std::string_view key) {
  const int changed =
      TRY(db.run("UPDATE configured_devices SET retired_at=NULL WHERE device_key=?1 AND retired_at IS NOT NULL", key));
  if (changed != 1) return fail("設備不存在或未停用");
  controller::bump_change_seq();
  return std::string("設備已重新啟用：恢復唯讀輪詢，原有系統設定仍保留");
}

Result<void> remove_configuration(core::Db& db, std::string_view key, std::optional<std::int64_t> actor) {
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  auto retired = TRY(db.query_int(kRetiredSql, key));
  if (!retired) return fail("設備不存在，請重新載入");
  if (*retired == 0) return fail("請先停用設備，再確認刪除");
  for (std::string_view sql : kOpenWork)
    if (TRY(db.query_int(sql, key)).value_or(0) != 0) return fail("設備仍有未完成或結果不明的工作；先完成核對後再刪除");
  TRY(db.run("DELETE FROM access_group_devices WHERE device_key=?1", key));
  TRY(db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state IN ('active','blocked')", key));
  TRY(drop_link_state(db, key));
  TRY(db.run("DELETE FROM pending_clear WHERE device_key=?1 AND state!='verified'", key));
  if (TRY(db.run("DELETE FROM configured_devices WHERE device_key=?1 AND retired_at IS NOT NULL", key)) != 1)
    return fail("設備狀態已變更，請重新載入");
  TRY(web::auth_hooks()->write_audit(db, actor, kDeleteAuditAction, key, kDeleteAuditOutcome));
  return tx.commit();
}

}  // namespace

Result<std::string> retire_or_restore_device(core::Db& db, std::string_view action, std::string_view key) {
  if (action == "retire") return retire(db, key);
  if (action == "restore") return restore(db, key);
  return fail("未知的操作");
}

Result<std::string> delete_device(core::Db& db, std::string_view key, std::optional<std::int64_t> actor) {
  if (key.empty()) return fail("請先選擇要刪除的設備");
  auto point = backup::create_backup_point(db, "刪除設備前安全還原點", backup::kKindRestoreGuard);
  if (!point) return fail("刪除前備份未完成，設備未刪除：" + point.error().message);
  const std::string id = std::to_string(*point);
  if (auto removed = remove_configuration(db, key, actor); !removed)
    return fail("設備未刪除（已建立安全還原點編號 " + id + "）：" + removed.error().message);
  controller::bump_change_seq();
  forget_door_held_state(key);
  return "設備設定已移除，刪除前安全還原點編號 " + id +
         "。歷史通行與開門紀錄保留；控制器內的人員資料未清除，重新使用前請另行核對。";
}

}  // namespace vorn::devices
