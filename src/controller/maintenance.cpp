#include "controller/maintenance.h"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "controller/collection_hold.h"

namespace vorn::controller {

namespace {
// The maintenance flag changes only under the write side, so a reader holding the read side sees it stable for
// its whole step.
platform::WriterPreferringLock gate;
bool maintenance_flag = false;
std::atomic<bool> update_flag{false};
}  // namespace

bool try_begin_maintenance() {
  std::unique_lock lock(gate);
  if (maintenance_flag) return false;
  maintenance_flag = true;
  return true;
}

void end_maintenance() {
  std::unique_lock lock(gate);
  maintenance_flag = false;
}

void set_maintenance(bool value) {
  std::unique_lock lock(gate);
  maintenance_flag = value;
}

bool maintenance_active() {
  std::shared_lock lock(gate);
  return maintenance_flag;
}

std::optional<MaintenanceGuard> read_maintenance_gate() {
  std::shared_lock lock(gate);
  if (maintenance_flag || controller::collection_hold_flag()) return std::nullopt;
  return std::optional<MaintenanceGuard>(std::move(lock));
}

bool update_running() { return update_flag.load(); }
bool exchange_update_running(bool value) { return update_flag.exchange(value); }

Result<std::optional<std::string>> busy_work_reason(core::Db& db) {
  struct Count {
    const char* sql;
    const char* text;
  };
  static constexpr std::array<Count, 5> counts{{
      {"SELECT COUNT(*) FROM queue_advances WHERE state NOT IN ('confirmed','abandoned')",
       "有未完成的事件佇列移除工作"},
      {"SELECT COUNT(*) FROM device_upload_attempts WHERE state='pending'", "有卡機寫入結果尚未完成讀回核對"},
      {"SELECT COUNT(*) FROM device_scans WHERE state='reading'", "背景卡機資料下載正在進行"},
      {"SELECT COUNT(*) FROM apply_items WHERE state='running'", "有人員資料正在寫入卡機"},
      {"SELECT COUNT(*) FROM fingerprint_job_items WHERE state='running'", "有指紋資料正在寫入卡機"},
  }};
  for (const Count& c : counts) {
    auto n = TRY(db.query_int(c.sql));
    if (n.value_or(0) > 0) return std::optional<std::string>(c.text);
  }
  return std::optional<std::string>();
}

Result<std::optional<std::string>> update_busy_reason(core::Db& db) {
  auto reason = TRY(busy_work_reason(db));
  if (!reason && update_running()) return std::optional<std::string>("背景下載或更新工作正在進行");
  return reason;
}

Result<void> ensure_update_idle(core::Db& db) {
  auto reason = TRY(update_busy_reason(db));
  if (reason) return fail(*reason);
  return {};
}

}  // namespace vorn::controller
