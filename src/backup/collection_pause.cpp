#include "backup/collection_pause.h"

#include "controller/collection_hold.h"
#include "controller/maintenance.h"
#include "core/audit.h"
#include "core/settings.h"

namespace vorn::backup {

namespace {

constexpr std::string_view kAuditTarget = "global";

// Releases the maintenance flag taken by the caller on every way out.
struct MaintenanceHeld {
  ~MaintenanceHeld() { controller::end_maintenance(); }
};

Result<std::string> hold_reason(core::Db& db) {
  return TRY(core::get_setting(db, controller::kCollectionHoldReasonKey)).value_or("");
}

// Deletes the stored hold with its audit row in one transaction; the first check that refuses keeps it. The
// checks read inside the transaction, so what they saw is what is lifted.
template <typename Check>
Result<void> lift_hold(core::Db& db, std::int64_t account_id, std::string_view action, std::string_view outcome,
                       Check check) {
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  TRY(check());
  TRY(db.run("DELETE FROM app_settings WHERE key IN (?1,?2)", controller::kCollectionHoldKey, controller::kCollectionHoldReasonKey));
  TRY(core::write_audit(db, account_id, action, kAuditTarget, outcome));
  return tx.commit();
}

}  // namespace

Result<void> pause_collection_for_legacy(core::Db& db, std::int64_t account_id) {
  if (!controller::try_begin_maintenance()) return fail("目前有更新或維護作業進行中，請稍後再匯入。");
  MaintenanceHeld held_until_return;
  // Whatever happens from here, the import must not run beside collection: the flag is set on every path,
  // also when the hold could not be stored (then until the next start of the service).
  struct PausedOnReturn {
    ~PausedOnReturn() { controller::set_collection_hold_flag(true); }
  } paused;
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  if (TRY(controller::restore_collection_held(db))) return fail("事件收取已有待確認的暫停，請先完成該項處理。");
  TRY(core::set_setting(db, controller::kCollectionHoldKey, "1"));
  TRY(core::set_setting(db, controller::kCollectionHoldReasonKey, controller::kHoldReasonLegacyInstall));
  TRY(core::write_audit(db, account_id, "legacy_install_collection_pause", kAuditTarget, "paused_before_import"));
  return tx.commit();
}

Outcome confirm_restore_collection(core::Db& db, std::int64_t account_id) {
  auto lifted = lift_hold(db, account_id, "database_restore_collection_resume", "confirmed", [&]() -> Result<void> {
    if (!TRY(controller::restore_collection_held(db))) return fail("目前沒有待確認的資料庫還原；事件收取狀態未變更。");
    if (TRY(hold_reason(db)) == controller::kHoldReasonLegacyInstall)
      return fail("這是 701 匯入後的收取暫停；請先停止 701Voveda，再從匯入頁確認恢復。");
    return {};
  });
  if (!lifted) return {true, lifted.error().message};
  controller::set_collection_hold_flag(false);
  return {false, "已確認還原資料；事件收取已恢復。"};
}

Outcome resume_collection_after_legacy(core::Db& db, std::int64_t account_id) {
  if (!controller::try_begin_maintenance()) return {true, "目前有更新或維護作業進行中，請稍後再恢復事件收取。"};
  MaintenanceHeld held_until_return;
  auto lifted = lift_hold(db, account_id, "legacy_install_collection_resume", "confirmed_701voveda_stopped",
                          [&]() -> Result<void> {
                            if (!TRY(controller::restore_collection_held(db))) return fail("目前沒有待確認的 701 匯入收取暫停。");
                            if (TRY(hold_reason(db)) != controller::kHoldReasonLegacyInstall)
                              return fail("收取暫停不是由 701 匯入建立；狀態未變更。");
                            return {};
                          });
  if (!lifted) return {true, lifted.error().message};
  controller::set_collection_hold_flag(false);
  return {false, "已確認 701Voveda 已停止；Vorn Access 事件收取已恢復。"};
}

Result<std::string> legacy_collection_status_json(core::Db& db) {
  const bool paused = TRY(controller::restore_collection_held(db)) && TRY(hold_reason(db)) == controller::kHoldReasonLegacyInstall;
  return std::string("{\"ok\":true,\"collection_paused\":") + (paused ? "true" : "false") + "}";
}

}  // namespace vorn::backup
