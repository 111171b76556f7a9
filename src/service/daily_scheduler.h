#pragma once
// The daily scheduler: one thread, a pass every 30 seconds for the life of the process. A pass backs the
// database up once a day from 02:00 (again in later passes until that day's backup succeeds, never sooner than
// 30 minutes after a failed attempt), runs the controller clock sync at its configured times, and once after the
// program's start checks the clocks when the schedule asks for it and no update was installed in the last two
// minutes (an update restarts the program, and its clocks were just checked). The schedule is read afresh in
// every pass, so a saved change takes effect within 30 seconds.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::service {

inline constexpr std::int64_t kSchedulerPassMs = 30'000;

// What a pass starts; the defaults are the daily backup and run_clock_sync, tests count the calls instead.
struct SchedulerHooks {
  std::function<Result<void>(const std::string& db_path, std::string_view run_date)> run_backup;
  std::function<void(const std::string& db_path, const std::string& slot, const std::string& run_date,
                     bool check_first)>
      run_clock_sync;
};
SchedulerHooks default_scheduler_hooks();

// Whether a pass with an open database has completed since the thread started.
struct SchedulerState {
  bool first_pass_done = false;
};

// One pass at the instant now_unix_ms (every step uses it). False when the database could not be opened: the
// pass was skipped and nothing changed.
bool run_scheduler_pass(const std::string& db_path, SchedulerState& state, std::int64_t now_unix_ms,
                        const SchedulerHooks& hooks);

// Thread body: passes for ever, 30 seconds apart.
void run_daily_scheduler(const std::string& db_path);

// The pieces of a pass's decisions:
// The backup's window: the local time "HH:MM" is 02:00 or later.
bool backup_window_open(const std::tm& now);
// A failed attempt of the date finished within the 30 minutes before now (finishing times are SQLite's local
// text, and the limit is read in the same clock).
Result<bool> backup_failed_recently(core::Db& db, std::string_view run_date, std::int64_t now_unix_s);
// An update finished successfully, or is being applied, since 120 seconds ago (update_runs keeps Unix seconds).
Result<bool> update_installed_recently(core::Db& db, std::int64_t now_unix_s);

}  // namespace vorn::service
