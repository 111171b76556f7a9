// The daily backup as the scheduler calls it, while the copy itself is not built: every attempt of a day is
// recorded and fails with the same text, a finished day is left alone, and a date that is not one is refused.
#include "backup/scheduled_backup.h"

#include <gtest/gtest.h>

#include "support/db_fixture.h"

namespace vorn::backup {
namespace {

class ScheduledBackup : public test::DbTest {};

TEST_F(ScheduledBackup, EveryAttemptIsRecordedAsFailedUntilTheCopyIsBuilt) {
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto r = run_scheduled_backup(path_, "2026-01-05");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kDailyBackupNotBuilt);
  }
  auto row = rows("SELECT status,attempts,detail,finished_at!='' FROM scheduled_backup_runs WHERE run_date='2026-01-05'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], "failed|2|" + std::string(kDailyBackupNotBuilt) + "|1");

  exec("INSERT INTO scheduled_backup_runs(run_date,status) VALUES('2026-01-06','ok')");
  EXPECT_TRUE(run_scheduled_backup(path_, "2026-01-06"));
  EXPECT_EQ(one("SELECT attempts FROM scheduled_backup_runs WHERE run_date='2026-01-06'"), "1");

  for (const char* bad : {"2026-02-30", "2026-1-5", "", "2026-01-05 "}) {
    auto r = run_scheduled_backup(path_, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "備份日期格式無效") << bad;
  }
  EXPECT_EQ(count("scheduled_backup_runs"), 2);
}

}  // namespace
}  // namespace vorn::backup
