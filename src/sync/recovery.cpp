#include "sync/recovery.h"

#include <set>

#include "core/database.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/thread.h"
#include "sync/jobs.h"
#include "sync/superseded.h"
#include "sync/worker.h"

namespace vorn::sync {

namespace {

constexpr std::string_view kOfflineSkippedText =
    "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。";
constexpr std::string_view kStoppedText = "這次同步已停止，尚未傳送；再按「同步卡機」會重新讀卡機比對。";

}  // namespace

Result<void> recover_apply_queue(core::Db& db) {
  // 1. A failed write whose message shows it may have reached the controller is in doubt, not failed.
  TRY(db.run("UPDATE apply_items SET state='review',updated_at=datetime('now') WHERE state='failed' AND ("
             "msg LIKE '%未取得人員參數寫入確認%' OR msg LIKE '%寫入結果不明%' OR msg LIKE '%讀回核對失敗%' OR "
             "msg LIKE '%人員參數讀回不符%' OR msg LIKE '%別名讀回失敗%' OR msg LIKE '%別名讀回與寫入不符%' OR "
             "msg LIKE '%尚未讀回驗證%')"));
  // 2. and 3. Whatever was running when the process stopped.
  TRY(db.run("UPDATE apply_items SET state='failed',msg=?1,updated_at=datetime('now') WHERE state='running' AND "
             "kind='clear'",
             kRestartClearText));
  TRY(db.run("UPDATE apply_items SET state='review',msg=?1,updated_at=datetime('now') WHERE state='running'",
             kRestartWriteText));
  // 4. Waiting for an offline controller.
  TRY(db.run("UPDATE apply_items SET state='skipped',msg=?1,updated_at=datetime('now') WHERE state='paused' AND "
             "msg LIKE '卡機離線／等待同步：%'",
             kOfflineSkippedText));
  // 5. What later verified items make moot; this may queue paused items again.
  TRY(resolve_superseded_items(db, std::nullopt));
  // 6. Every other paused item.
  TRY(db.run("UPDATE apply_items SET state='skipped',msg=?1,updated_at=datetime('now') WHERE state='paused'",
             kStoppedText));
  // 7. A read before writing that failed wrote nothing: not in doubt.
  TRY(db.run("UPDATE apply_items SET state='failed',updated_at=datetime('now') WHERE state='review' AND "
             "msg LIKE '寫入前%未寫入%'"));
  return {};
}

Result<std::vector<std::string>> queued_apply_addresses(core::Db& db) {
  std::set<std::string> addresses;
  auto stmt = TRY(db.prepare("SELECT DISTINCT q.device_key FROM apply_items q WHERE q.state='queued'"));
  while (TRY(stmt.step())) {
    const std::string key = stmt.text(0);
    addresses.insert(key.substr(0, key.find('@')));
  }
  return std::vector<std::string>(addresses.begin(), addresses.end());
}

std::vector<std::string> supervise_apply_pass(const std::string& db_path) {
  std::vector<std::string> started;
  std::vector<std::string> addresses;
  {
    auto db = core::open_database(db_path);
    if (!db) return started;
    addresses = queued_apply_addresses(*db).value_or(std::vector<std::string>{});
  }
  for (const std::string& address : addresses) {
    if (!apply_worker_addresses().insert(address)) continue;  // its runner is still at work
    auto thread = platform::spawn_detached([db_path, address] { run_apply_runner(db_path, address); });
    if (!thread) {
      apply_worker_addresses().erase(address);
      platform::write_stderr("套用工作失敗（" + address + "）：" + thread.error().message + "\n");
      continue;
    }
    started.push_back(address);
  }
  return started;
}

void recover_apply_jobs(const std::string& db_path) {
  if (auto db = core::open_database(db_path)) {
    if (auto repaired = recover_apply_queue(*db); !repaired)
      platform::write_stderr("套用工作恢復失敗：" + repaired.error().message + "\n");
  }
  for (;;) {
    (void)supervise_apply_pass(db_path);
    platform::sleep_ms(kSupervisorPassMs);
  }
}

}  // namespace vorn::sync
