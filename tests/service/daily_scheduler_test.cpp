// The daily scheduler's passes with the time injected and the work it starts counted: the backup's window and
// its half-hour wait after a failure (also after a real failed backup, with the C runtime's zone set apart from
// the system's), the start-up check and its guard after an update, the daily slots.
#include "service/daily_scheduler.h"

#include <gtest/gtest.h>

#include <fstream>

#include "backup/scheduled_backup.h"
#include "core/database.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/db_fixture.h"
#include "support/temp_dir.h"

namespace vorn::service {
namespace {

std::int64_t local_ms(int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 5, t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
  return platform::local_to_unix(t) * 1000;
}

class Scheduler : public test::DbTest {
 protected:
  SchedulerHooks counting() {
    SchedulerHooks h;
    h.run_backup = [this](const std::string&, std::string_view date) -> Result<void> {
      backups.emplace_back(date);
      return backup_result;
    };
    h.run_clock_sync = [this](const std::string&, const std::string& slot, const std::string& date, bool check_first) {
      syncs.push_back(slot + " " + date + (check_first ? " check" : ""));
    };
    return h;
  }
  void pass(std::int64_t now_ms) { ASSERT_TRUE(run_scheduler_pass(path_, state, now_ms, counting())); }

  SchedulerState state;
  std::vector<std::string> backups;
  std::vector<std::string> syncs;
  Result<void> backup_result;
};

TEST_F(Scheduler, TheBackupRunsFromTwoOClockAndWaitsHalfAnHourAfterAFailure) {
  std::tm t{};
  t.tm_hour = 1, t.tm_min = 59, t.tm_sec = 59;
  EXPECT_FALSE(backup_window_open(t));
  t.tm_hour = 2, t.tm_min = 0, t.tm_sec = 0;
  EXPECT_TRUE(backup_window_open(t));

  pass(local_ms(1, 59, 0));
  EXPECT_TRUE(backups.empty());
  pass(local_ms(14, 0, 0));
  EXPECT_EQ(backups, std::vector<std::string>{"2026-01-05"});

  // A failed attempt finished at 14:00, stamped by SQLite as the backup stamps it: not again within 30 minutes,
  // again after them.
  exec("INSERT INTO scheduled_backup_runs(run_date,status,finished_at) VALUES('2026-01-05','failed',datetime(" +
       std::to_string(local_ms(14, 0, 0) / 1000) + ",'unixepoch','localtime'))");
  auto at = [&](int h, int m, int s) { return local_ms(h, m, s) / 1000; };
  EXPECT_TRUE(backup_failed_recently(db(), "2026-01-05", at(14, 29, 0)).value());
  EXPECT_TRUE(backup_failed_recently(db(), "2026-01-05", at(14, 30, 0)).value());
  EXPECT_FALSE(backup_failed_recently(db(), "2026-01-05", at(14, 30, 1)).value());
  EXPECT_FALSE(backup_failed_recently(db(), "2026-01-06", at(14, 29, 0)).value());
  backups.clear();
  pass(local_ms(14, 29, 0));
  EXPECT_TRUE(backups.empty());
  pass(local_ms(14, 30, 30));
  EXPECT_EQ(backups.size(), 1u);

  // A failure is told on the error stream, and the pass goes on.
  backup_result = fail("磁碟已滿");
  exec("DELETE FROM scheduled_backup_runs");
  testing::internal::CaptureStderr();
  pass(local_ms(15, 0, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "每日資料庫備份失敗（2026-01-05）：磁碟已滿\n");
}

TEST_F(Scheduler, TheStartUpCheckRunsOnceAndNotRightAfterAnUpdate) {
  const std::int64_t now_s = local_ms(14, 0, 0) / 1000;
  exec("INSERT INTO update_runs(from_version,to_version,trigger,state,started_at,finished_at) VALUES('0.2.156',"
       "'0.2.157','auto','success'," + std::to_string(now_s - 300) + "," + std::to_string(now_s - 121) + ")");
  EXPECT_FALSE(update_installed_recently(db(), now_s).value());
  exec("UPDATE update_runs SET finished_at=" + std::to_string(now_s - 119));
  EXPECT_TRUE(update_installed_recently(db(), now_s).value());
  exec("UPDATE update_runs SET state='applying',finished_at=NULL,started_at=" + std::to_string(now_s - 60));
  EXPECT_TRUE(update_installed_recently(db(), now_s).value());
  exec("UPDATE update_runs SET state='failed'");
  EXPECT_FALSE(update_installed_recently(db(), now_s).value());

  exec("INSERT INTO app_settings(key,value) VALUES('clock_sync_startup','1'),('clock_sync_times','14:00')");
  pass(local_ms(14, 0, 7));
  pass(local_ms(14, 0, 37));
  EXPECT_EQ(syncs, (std::vector<std::string>{"startup 14:00:07 2026-01-05 check", "14:00 2026-01-05",
                                             "14:00 2026-01-05"}));

  // A fresh start right after an update skips the check; the daily slot still comes.
  exec("UPDATE update_runs SET state='success',finished_at=" + std::to_string(now_s - 119));
  SchedulerState restarted;
  syncs.clear();
  ASSERT_TRUE(run_scheduler_pass(path_, restarted, local_ms(14, 0, 1), counting()));
  EXPECT_EQ(syncs, std::vector<std::string>{"14:00 2026-01-05"});

  // Switched off: nothing at all, not even the first pass's check.
  exec("UPDATE app_settings SET value='0' WHERE key='clock_sync_enabled'");
  exec("INSERT OR IGNORE INTO app_settings(key,value) VALUES('clock_sync_enabled','0')");
  exec("DELETE FROM update_runs");
  SchedulerState again;
  syncs.clear();
  ASSERT_TRUE(run_scheduler_pass(path_, again, local_ms(14, 1, 0), counting()));
  EXPECT_TRUE(syncs.empty());
}

// The child's side of the test below: a real daily backup that fails (a stored retention out of range), then the
// back-off asked at the moment after it, in whatever zones the child was given.
TEST(BackOffChild, DISABLED_Runs) {
  const auto db_path = platform::get_environment_variable("VORN_TEST_BACKOFF_DB");
  if (!db_path) return;
  if (auto zone = platform::get_environment_variable("VORN_TEST_ZONE")) platform::use_time_zone(zone->c_str());
  {
    auto db = core::open_database(*db_path);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(db->run("INSERT INTO app_settings(key,value) VALUES('scheduled_backup_local_retention','2')"));
  }
  const std::string today = core::format_local_date(platform::unix_ms() / 1000);
  ASSERT_FALSE(backup::run_scheduled_backup(*db_path, today));
  const std::int64_t now_s = platform::unix_ms() / 1000;
  auto db = core::open_database(*db_path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_TRUE(backup_failed_recently(*db, today, now_s).value());
  EXPECT_TRUE(backup_failed_recently(*db, today, now_s + 29 * 60).value());
  EXPECT_FALSE(backup_failed_recently(*db, today, now_s + 31 * 60).value());
}

TEST(BackOff, AFailedBackupWaitsHalfAnHourWhateverZoneTheCRuntimeKeeps) {
  const std::string self = platform::path_utf8(platform::own_program_path().value());
  // On Windows SQLite's local time is the C runtime's, which reads TZ in a form of its own, and the program's is
  // the system zone (Wine takes it from TZ): "Asia/Taipei" leaves the C runtime on UTC while the system keeps
  // Taipei, eight hours apart; the POSIX forms agree on both sides. Here one zone serves both, each in turn.
  for (const char* zone : {"Asia/Taipei", "UTC0", "CST-8", "EST5EDT"}) {
    test::TempDir dir;
    platform::ProcessOptions options;
    options.environment = {{"VORN_TEST_BACKOFF_DB", dir.file("t.db")}, {"VORN_TEST_ZONE", zone}, {"TZ", zone}};
    options.timeout_ms = 120'000;
    auto run = platform::run_process_with(
        self, {"--gtest_also_run_disabled_tests", "--gtest_filter=BackOffChild.DISABLED_Runs"}, options);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 0) << zone << "\n" << run->out << run->err;
    EXPECT_NE(run->out.find("[  PASSED  ] 1 test."), std::string::npos) << zone << "\n" << run->out;
  }
}

TEST_F(Scheduler, APassWithoutTheDatabaseChangesNothing) {
  SchedulerState s;
  std::ofstream(dir_.path() / "plain-file") << "x";  // no folder can be made below a file
  EXPECT_FALSE(run_scheduler_pass((dir_.path() / "plain-file" / "t.db").string(), s, local_ms(14, 0, 0), counting()));
  EXPECT_FALSE(s.first_pass_done);
  EXPECT_TRUE(backups.empty());
}

}  // namespace
}  // namespace vorn::service
