// The daily backup's settings and status: the defaults and the exact status text, the rules a save applies before
// it writes anything, and a broken stored setting that the status reports until a save repairs it.
#include "backup/backup_schedule.h"

#include <gtest/gtest.h>

#include "backup/backup_path.h"
#include "backup_fixture.h"
#include "cloud/cloud_state.h"

namespace vorn::backup {
namespace {

namespace fs = std::filesystem;

using test::BackupTest;

class Schedule : public BackupTest {};

TEST_F(Schedule, DefaultsAndTheNewestRunMakeTheStatus) {
  auto fresh = backup_schedule_status_json(db(), cloud::load_cloud_backup_state);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(*fresh,
            R"({"ok":true,"time":"02:00","secondary_dir":"E:\\Vorn-Access-backups\\database","local_retention":14,)"
            R"("secondary_retention":30,"last_date":"","status":"","detail":"","finished_at":"","cloud_enabled":false,)"
            R"("cloud_fails":0,"cloud_error":"","cloud_day":""})");
  exec(
      "INSERT INTO scheduled_backup_runs(run_date,status,detail,finished_at) VALUES"
      "('2026-01-02','failed','磁碟\"已滿\"','2026-01-02 02:00:31'),('2026-01-01','ok','','2026-01-01 02:00:09')");
  auto status = backup_schedule_status_json(db(), cloud::load_cloud_backup_state);
  ASSERT_TRUE(status);
  EXPECT_NE(status->find(R"("last_date":"2026-01-02","status":"failed","detail":"磁碟\"已滿\"",)"
                         R"("finished_at":"2026-01-02 02:00:31")"),
            std::string::npos)
      << *status;
}

TEST_F(Schedule, ASaveAppliesItsRulesBeforeWritingAndAStoredBreakIsReported) {
  struct Case {
    std::string dir;
    std::uint64_t local, secondary;
  };
  const Case refused[] = {{"backups/second", 14, 30}, {"", 14, 30},     {"/srv/b", 2, 30},
                          {"/srv/b", 14, 366},        {"/srv/b", 0, 0}, {"\\\\server\\share", 14, 30}};
  for (const Case& c : refused) {
    auto r = save_backup_schedule_settings(db(), c.dir, c.local, c.secondary);
    ASSERT_FALSE(r) << c.dir;
    EXPECT_EQ(r.error().message, "路徑須為絕對路徑，兩處保留份數須介於 3 到 365") << c.dir;
  }
  EXPECT_EQ(count("app_settings WHERE key LIKE 'scheduled_backup_%'"), 0);

  ASSERT_TRUE(save_backup_schedule_settings(db(), "  D:\\備份\\每日  ", 3, 365));
  auto s = load_backup_schedule_settings(db());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->secondary_dir, "D:\\備份\\每日");
  EXPECT_EQ(s->local_retention, 3u);
  EXPECT_EQ(s->secondary_retention, 365u);
  ASSERT_TRUE(save_backup_schedule_settings(db(), "/srv/backup", 7, 10));
  EXPECT_EQ(load_backup_schedule_settings(db())->secondary_dir, "/srv/backup");

  // A stored value is read as it is, an empty text included; a "+" before the digits is allowed.
  set("scheduled_backup_local_retention", "+20");
  EXPECT_EQ(load_backup_schedule_settings(db())->local_retention, 20u);
  set("scheduled_backup_secondary_dir", "");
  auto broken = backup_schedule_status_json(db(), cloud::load_cloud_backup_state);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365");
  ASSERT_TRUE(save_backup_schedule_settings(db(), "E:\\Vorn-Access-backups\\database", 14, 30));
  EXPECT_TRUE(backup_schedule_status_json(db(), cloud::load_cloud_backup_state));
}

TEST_F(Schedule, TheWriteTestUsesTheDrivePathAsTheNightlyRunDoes) {
  ASSERT_TRUE(test_backup_path(" E:\\Vorn-Access-backups\\database "));
  EXPECT_TRUE(fs::is_directory(secondary()));
  EXPECT_TRUE(vorn::test::sorted_names(secondary()).empty());
  EXPECT_EQ(test_backup_path("Vorn-Access-backups").error().message, "備份位置必須是絕對路徑");

  // A folder that cannot be written keeps nothing of the test.
  fs::create_directories(dir_.path() / "locked");
  fs::permissions(dir_.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto refused = test_backup_path((dir_.path() / "locked").string());
  fs::permissions(dir_.path() / "locked", fs::perms::owner_all);
#ifdef _WIN32
  const bool refusable = false;  // Windows ignores a folder's read-only attribute
#else
  const bool refusable = ::geteuid() != 0;  // root writes anywhere
#endif
  if (refusable) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "備份位置無法寫入：Permission denied (os error 13)");
  }
  EXPECT_TRUE(vorn::test::sorted_names(dir_.path() / "locked").empty());
}

}  // namespace
}  // namespace vorn::backup
