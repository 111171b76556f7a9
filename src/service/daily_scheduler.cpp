#include "service/daily_scheduler.h"

#include <cstdio>

#include "backup/scheduled_backup.h"
#include "core/database.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "service/clock_sync.h"

namespace vorn::service {

namespace {

constexpr std::int64_t kUpdateGuardSeconds = 120;
constexpr std::int64_t kBackupRetrySeconds = 30 * 60;

std::string two_digits(int v) {
  char out[3];
  std::snprintf(out, sizeof out, "%02d", v);
  return out;
}

}  // namespace

SchedulerHooks default_scheduler_hooks() {
  return {backup::run_scheduled_backup, run_clock_sync};
}

bool backup_window_open(const std::tm& now) { return two_digits(now.tm_hour) + ":" + two_digits(now.tm_min) >= "02:00"; }

Result<bool> backup_failed_recently(core::Db& db, std::string_view run_date, std::int64_t now_unix_s) {
  // finished_at is SQLite's local time (datetime('now','localtime')), so the limit is SQLite's local time too:
  // on Windows the C runtime's zone, which SQLite uses, can differ from the system's, which the program uses.
  auto found = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM scheduled_backup_runs WHERE run_date=?1 AND "
                                "status='failed' AND finished_at>=datetime(?2,'unixepoch','localtime'))",
                                run_date, now_unix_s - kBackupRetrySeconds));
  return found.value_or(0) != 0;
}

Result<bool> update_installed_recently(core::Db& db, std::int64_t now_unix_s) {
  const std::int64_t since = std::max<std::int64_t>(0, now_unix_s - kUpdateGuardSeconds);
  auto found = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM update_runs WHERE (state='success' AND finished_at>=?1) "
                                "OR (state='applying' AND started_at>=?1))",
                                since));
  return found.value_or(0) != 0;
}

bool run_scheduler_pass(const std::string& db_path, SchedulerState& state, std::int64_t now_unix_ms,
                        const SchedulerHooks& hooks) {
  auto db = core::open_database(db_path);
  if (!db) return false;
  ClockSchedule schedule = read_clock_schedule(*db).value_or(default_clock_schedule());
  const std::int64_t now_s = now_unix_ms / 1000;
  const std::tm now = platform::local_tm(now_s);
  const std::string today = core::format_local_date(now_s);
  const std::string hhmm = two_digits(now.tm_hour) + ":" + two_digits(now.tm_min);

  // A failing query counts as "an update was just installed", which only skips the start-up check.
  bool update_just_installed = false;
  if (!state.first_pass_done) update_just_installed = update_installed_recently(*db, now_s).value_or(true);

  if (backup_window_open(now)) {
    // A failing check counts as a recent failure; without a second connection the backup is tried anyway.
    bool wait = false;
    if (auto second = core::open_database(db_path)) wait = backup_failed_recently(*second, today, now_s).value_or(true);
    if (!wait) {
      if (auto backed_up = hooks.run_backup(db_path, today); !backed_up)
        platform::write_stderr("每日資料庫備份失敗（" + today + "）：" + backed_up.error().message + "\n");
    }
  }

  if (!state.first_pass_done && schedule.enabled && schedule.at_startup && !update_just_installed)
    hooks.run_clock_sync(db_path, "startup " + hhmm + ":" + two_digits(now.tm_sec), today, true);

  if (schedule.enabled) {
    for (const std::string& slot : due_clock_slots(schedule.times, now)) hooks.run_clock_sync(db_path, slot, today, false);
  }
  state.first_pass_done = true;
  return true;
}

void run_daily_scheduler(const std::string& db_path) {
  SchedulerState state;
  const SchedulerHooks hooks = default_scheduler_hooks();
  while (true) {
    run_scheduler_pass(db_path, state, platform::unix_ms(), hooks);
    platform::sleep_ms(kSchedulerPassMs);
  }
}

}  // namespace vorn::service
