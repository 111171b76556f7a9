#include "cloud/cloud_worker.h"

#include <limits>

#include "backup/restore_points.h"
#include "cloud/cloud_account.h"
#include "cloud/cloud_backup.h"
#include "cloud/cloud_client.h"
#include "core/database.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace vorn::cloud {

namespace {

constexpr std::uint64_t kRetryAfterFailureS = 900;
constexpr std::uint64_t kDefaultPeriodS = 21'600;
constexpr std::uint64_t kBackupRetryS = 3'600;

std::uint64_t elapsed_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// The newest successful daily backup, when its file lies in the backup folder: a path stored in the database may
// come from a restored file and must never send another file off site.
struct DailyBackup {
  std::string run_date;
  std::string path;
};
std::optional<DailyBackup> newest_daily_backup(const std::string& db_path) {
  auto db = core::open_database(db_path);
  if (!db) return std::nullopt;
  auto stmt = db->prepare(
      "SELECT r.run_date,b.path FROM scheduled_backup_runs r JOIN migration_backups b ON b.id=r.backup_id "
      "WHERE r.status='ok' ORDER BY r.run_date DESC LIMIT 1");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  DailyBackup found{stmt->text(0), stmt->text(1)};
  auto folder = backup::backup_folder(*db);
  if (!folder || !backup::path_in_backup_folder(platform::utf8_path(found.path), *folder)) return std::nullopt;
  return found;
}

// The owed deletion or the upload of the newest daily backup; the base address and now are taken once.
void backup_step(const std::string& db_path) {
  const std::string base = cloud_base_url();
  const std::uint64_t now = static_cast<std::uint64_t>(core::unix_now());
  auto state = load_cloud_state(db_path);
  if (!state) return;
  if (state->backup_purge && elapsed_since(now, state->backup_try_at) >= kBackupRetryS) {
    if (!delete_cloud_backups(db_path, base)) {
      std::lock_guard lock(cloud_state_lock());
      if (auto again = load_cloud_state(db_path)) {
        again->backup_try_at = now;
        (void)save_cloud_state(db_path, *again);
      }
    }
    return;
  }
  if (!state->backup_enabled) return;
  if (!state->backup_error.empty() && elapsed_since(now, state->backup_try_at) < kBackupRetryS) return;
  auto daily = newest_daily_backup(db_path);
  // Day texts sort as days: an equal or older day was sent already.
  if (!daily || !(daily->run_date > state->backup_day)) return;
  (void)upload_cloud_backup(db_path, base, platform::utf8_path(daily->path), daily->run_date);  // it records its own outcome
}

}  // namespace

bool heartbeat_due(const CloudState& state, std::uint64_t now) {
  const std::uint64_t elapsed = elapsed_since(now, state.last_try);
  if (!state.last_error.empty()) return elapsed >= kRetryAfterFailureS;
  if (state.heartbeat_hours == 0) return elapsed >= kDefaultPeriodS;
  if (state.heartbeat_hours > std::numeric_limits<std::uint64_t>::max() / 3600) return false;
  return elapsed >= state.heartbeat_hours * 3600;
}

void cloud_worker_pass(const std::string& db_path, bool first_pass, const NotifyPass& notify_pass) {
  auto state = load_cloud_state(db_path);
  if (!state) return;
  if (first_pass || heartbeat_due(*state, static_cast<std::uint64_t>(core::unix_now())))
    (void)send_heartbeat(db_path);  // a failure is recorded in cloud.json by the checked call
  backup_step(db_path);
  if (notify_pass) notify_pass(db_path, cloud_base_url(), core::unix_now());
}

void run_cloud_worker(const std::string& db_path, const CloudWorkerHooks& hooks) {
  // Neither link thread is ever joined; one that cannot be started is left out.
  if (hooks.run_remote_tunnel) (void)platform::spawn_detached([db_path, body = hooks.run_remote_tunnel] { body(db_path); });
  if (hooks.run_branch_host_link)
    (void)platform::spawn_detached([db_path, body = hooks.run_branch_host_link] { body(db_path); });
  auto sleep = [&](std::int64_t ms) {
    if (hooks.sleep_ms) return hooks.sleep_ms(ms);
    platform::sleep_ms(ms);
    return true;
  };
  if (!sleep(kCloudWorkerStartMs)) return;
  for (bool first_pass = true;; first_pass = false) {
    cloud_worker_pass(db_path, first_pass, hooks.notify_pass);
    if (!sleep(kCloudWorkerPassMs)) return;
  }
}

}  // namespace vorn::cloud
