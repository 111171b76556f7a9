// The daily backup as the scheduler calls it, on real files: the local point and its second copy under the default
// drive path, what a finished day, bad settings and bad dates do, both retentions (and the stored rows they must
// never follow out of the backup folder), the restriction of the secondary folder, and the replacement of a day's
// copy with a failure injected at each of its steps, after which a whole copy of the day always exists.
#include "backup/scheduled_backup.h"

#include <gtest/gtest.h>

#include <atomic>

#include "backup/backup_schedule.h"
#include "backup/secondary_owner.h"
#include "backup_fixture.h"
#include "platform/system_program.h"
#include "support/fake_program.h"

namespace vorn::backup {
namespace {

namespace fs = std::filesystem;

using test::BackupTest;
using vorn::test::read_bytes;
using vorn::test::sorted_names;
using vorn::test::write_bytes;

class DailyBackup : public BackupTest {
 protected:
  Result<void> run(const std::string& date) { return run_scheduled_backup(path_, date); }
  std::string run_row(const std::string& date) {
    return one(
        "SELECT status,attempts,backup_id IS NOT NULL,detail,finished_at!='' FROM scheduled_backup_runs "
        "WHERE run_date='" +
        date + "'");
  }
  std::string point_path(const std::string& date) {
    return one(
        "SELECT b.path FROM scheduled_backup_runs r JOIN migration_backups b ON b.id=r.backup_id WHERE "
        "r.run_date='" +
        date + "'");
  }
  // Runs the date and marks it failed again, as a retention failure after its copy would: the next run of the
  // date then replaces a finished copy.
  void run_then_reopen(const std::string& date) {
    ASSERT_TRUE(run(date));
    exec("UPDATE scheduled_backup_runs SET status='failed' WHERE run_date='" + date + "'");
  }
};

TEST_F(DailyBackup, ADateIsBackedUpOnceLocallyAndOnTheSecondDisk) {
  exec("INSERT INTO users(user_no,name) VALUES(1,'王小明')");
  ASSERT_TRUE(run("2026-01-05"));
  EXPECT_EQ(run_row("2026-01-05"), "ok|1|1||1");
  EXPECT_EQ(one("SELECT label,kind FROM migration_backups"), "每日自動備份 · 2026-01-05|restore_guard");
  const fs::path copy = secondary() / daily("2026-01-05");
  EXPECT_EQ(one("SELECT secondary_path FROM scheduled_backup_runs"), copy.string());
  EXPECT_EQ(read_bytes(copy), read_bytes(point_path("2026-01-05")));
  EXPECT_EQ(sorted_names(secondary()), (std::vector<std::string>{std::string(kSecondaryOwnerFile), daily("2026-01-05")}));
  // Only the service's own account may use the folder and the copy.
  if (auto mode = vorn::test::posix_mode(secondary())) {
    EXPECT_EQ(*mode & 0777, 0700u);
  }
  if (auto mode = vorn::test::posix_mode(copy)) {
    EXPECT_EQ(*mode & 0077, 0u);
  }

  // A finished date is left alone.
  ASSERT_TRUE(run("2026-01-05"));
  EXPECT_EQ(run_row("2026-01-05"), "ok|1|1||1");
  EXPECT_EQ(count("migration_backups"), 1);

  for (const char* bad : {"2026-02-30", "2026-1-5", "", "2026-01-05 "}) {
    auto r = run(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "備份日期格式無效") << bad;
  }
  EXPECT_EQ(count("scheduled_backup_runs"), 1);
}

// Two databases on one PC share the default secondary folder. The first to write there keeps the plain daily
// names; the other keeps the same names in a folder of its own, so neither replaces the other's copy of a day,
// and each run's row names a file that holds its own database's point.
TEST_F(DailyBackup, TwoDatabasesSharingTheSecondaryFolderKeepTheirCopiesApart) {
  exec("INSERT INTO users(user_no,name) VALUES(1,'王小明')");
  const std::string other_path = dir_.file("sim.db");
  {
    auto other = core::open_database(other_path);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("INSERT INTO users(user_no,name) VALUES(2,'林小華'),(3,'陳大同')"));
  }
  const std::string date = "2026-03-09";
  ASSERT_TRUE(run(date));
  ASSERT_TRUE(run_scheduled_backup(other_path, date));

  auto other = core::open_database(other_path);
  ASSERT_TRUE(other);
  const std::string other_id = vorn::test::db_one(*other, "SELECT value FROM app_settings WHERE key='scheduled_backup_database_id'");
  const std::string own_id = one("SELECT value FROM app_settings WHERE key='scheduled_backup_database_id'");
  ASSERT_EQ(other_id.size(), 32u);
  ASSERT_EQ(own_id.size(), 32u);
  EXPECT_NE(other_id, own_id);

  const fs::path first = secondary() / daily(date);
  const fs::path second = secondary() / ("database-" + other_id) / daily(date);
  EXPECT_EQ(one("SELECT status||'|'||secondary_path FROM scheduled_backup_runs"), "ok|" + first.string());
  EXPECT_EQ(vorn::test::db_one(*other, "SELECT status||'|'||secondary_path FROM scheduled_backup_runs"),
            "ok|" + second.string());
  EXPECT_EQ(read_bytes(first), read_bytes(point_path(date)));
  EXPECT_EQ(read_bytes(second),
            read_bytes(vorn::test::db_one(*other, "SELECT b.path FROM scheduled_backup_runs r JOIN migration_backups b "
                                                  "ON b.id=r.backup_id")));
  EXPECT_NE(digest(first), digest(second));
  EXPECT_EQ(read_bytes(secondary() / std::string(kSecondaryOwnerFile)), own_id + "\n");

  // Each one's retention keeps to its own copies.
  set("scheduled_backup_secondary_retention", "3");
  for (const char* day : {"2026-03-10", "2026-03-11", "2026-03-12"}) {
    ASSERT_TRUE(run(day));
    ASSERT_TRUE(run_scheduled_backup(other_path, day));
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(sorted_names(secondary() / ("database-" + other_id)).size(), 4u);
}

TEST_F(DailyBackup, BrokenSettingsFailTheRunAfterItsLocalPointWhichStays) {
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"scheduled_backup_local_retention", "2", "排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365"},
      {"scheduled_backup_local_retention", "366", "排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365"},
      {"scheduled_backup_local_retention", " 14", "本機保留份數設定錯誤"},
      {"scheduled_backup_secondary_retention", "many", "第二磁碟保留份數設定錯誤"},
      {"scheduled_backup_secondary_dir", "backups/second",
       "排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365"},
      {"scheduled_backup_secondary_dir", "", "排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365"},
  };
  int day = 10;
  for (const Case& c : cases) {
    const std::string date = "2026-03-" + std::to_string(day++);
    exec("DELETE FROM app_settings WHERE key LIKE 'scheduled_backup_%'");
    set(c.key, c.value);
    auto r = run(date);
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().message, c.message) << c.value;
    EXPECT_EQ(run_row(date), std::string("failed|1|0|") + c.message + "|1") << c.value;
    EXPECT_EQ(count("migration_backups WHERE label='每日自動備份 · " + date + "'"), 1) << c.value;
  }
  EXPECT_FALSE(fs::exists(secondary()));

  // The next attempt of a failed date first removes what the failed one left, then succeeds.
  exec("DELETE FROM app_settings WHERE key LIKE 'scheduled_backup_%'");
  const std::string left = one("SELECT path FROM migration_backups WHERE label='每日自動備份 · 2026-03-10'");
  ASSERT_TRUE(run("2026-03-10"));
  EXPECT_EQ(run_row("2026-03-10"), "ok|2|1||1");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(count("migration_backups WHERE label='每日自動備份 · 2026-03-10'"), 1);
}

TEST_F(DailyBackup, LocalRetentionKeepsTheNewestRunsAndTheirRowsAsHistory) {
  set("scheduled_backup_local_retention", "3");
  for (int d = 1; d <= 3; ++d) ASSERT_TRUE(run("2026-04-0" + std::to_string(d)));
  const std::string oldest = point_path("2026-04-01");
  const std::string second = point_path("2026-04-02");
  // A run row that names a point the daily run did not make (it came with a restored file) loses its reference
  // but the point keeps its file.
  ASSERT_TRUE(create_backup_point(db(), "手動建立的安全備份", kKindRestoreGuard));
  const std::string manual = one("SELECT path FROM migration_backups WHERE label='手動建立的安全備份'");
  exec(
      "UPDATE scheduled_backup_runs SET backup_id=(SELECT id FROM migration_backups WHERE label='手動建立的安全備份')"
      " WHERE run_date='2026-04-02'");
  ASSERT_TRUE(run("2026-04-04"));
  ASSERT_TRUE(run("2026-04-05"));

  EXPECT_EQ(rows("SELECT run_date,status,backup_id IS NULL FROM scheduled_backup_runs ORDER BY run_date"),
            (std::vector<std::string>{"2026-04-01|ok|1", "2026-04-02|ok|1", "2026-04-03|ok|0", "2026-04-04|ok|0",
                                      "2026-04-05|ok|0"}));
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_EQ(count("migration_backups WHERE label='每日自動備份 · 2026-04-01'"), 0);
  EXPECT_TRUE(fs::exists(manual));
  EXPECT_EQ(count("migration_backups WHERE label='手動建立的安全備份'"), 1);
  // The point of 04-02 was no longer named by any run, so it is a leftover only for a rerun of its own date.
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(count("migration_backups WHERE label LIKE '每日自動備份 · %'"), 4);
}

TEST_F(DailyBackup, RetentionNeverFollowsAStoredPathOutOfThePointFiles) {
  set("scheduled_backup_local_retention", "3");
  for (int d = 1; d <= 3; ++d) ASSERT_TRUE(run("2026-05-0" + std::to_string(d)));
  const std::string oldest = point_path("2026-05-01");
  // Stored paths that a restored or uploaded file could bring: outside the folder, through "..", and inside it
  // under a name that is not a point's.
  write_bytes(dir_.path() / "cloud.json", "{}");
  write_bytes(points() / "notes.sqlite", "keep");
  fs::create_directories(points() / "sub");
  const std::string targets[] = {
      (dir_.path() / "cloud.json").string(),
      (points() / ".." / ".." / "cloud.json").string(),
      (points() / "notes.sqlite").string(),
      (points() / "sub" / fs::path(oldest).filename()).string(),
  };
  int day = 4;
  for (const std::string& target : targets) {
    exec("UPDATE migration_backups SET path='" + target +
         "' WHERE id=(SELECT backup_id FROM scheduled_backup_runs "
         "WHERE run_date='2026-05-01')");
    const std::string date = "2026-05-0" + std::to_string(day++);
    auto r = run(date);
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().message, "拒絕清理備份資料夾以外的檔案") << target;
    // The day's copy was made, but the row says the run did not end well.
    EXPECT_EQ(run_row(date), "failed|1|1|拒絕清理備份資料夾以外的檔案|1") << target;
    // Counted again, so the next run meets the same old row.
    exec("UPDATE scheduled_backup_runs SET status='ok' WHERE run_date='" + date + "'");
  }
  EXPECT_EQ(read_bytes(dir_.path() / "cloud.json"), "{}");
  EXPECT_EQ(read_bytes(points() / "notes.sqlite"), "keep");
  EXPECT_TRUE(fs::exists(oldest));

  // The same refusal for a leftover of the day's own label that lies elsewhere; the run row is not touched.
  ASSERT_TRUE(insert_backup_point(db(), "每日自動備份 · 2026-05-09", kKindRestoreGuard,
                                  (dir_.path() / "cloud.json").string(), "x", 2));
  auto refused = run("2026-05-09");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "拒絕清理備份資料夾以外的檔案");
  EXPECT_EQ(run_row("2026-05-09"), "<no row>");
  EXPECT_EQ(read_bytes(dir_.path() / "cloud.json"), "{}");
}

TEST_F(DailyBackup, SecondaryRetentionCountsOnlyFinishedDailyCopies) {
  set("scheduled_backup_secondary_retention", "3");
  fs::create_directories(secondary());
  for (const char* name : {"vorn-access-daily-2026-01-01.sqlite", "vorn-access-daily-2026-01-02.sqlite",
                           "vorn-access-daily-.sqlite", "vorn-access-daily-2026-01-03.sqlite.previous",
                           "vorn-access-daily-2026-01-04.sqlite.tmp", "other.sqlite", "vorn-access-daily-x.txt"})
    write_bytes(secondary() / name, "old");
  fs::create_directories(secondary() / "vorn-access-daily-folder.sqlite");
  ASSERT_TRUE(run("2026-06-01"));
  ASSERT_TRUE(run("2026-06-02"));
  // Newest names first: the two runs and 2026-01-02 stay; 2026-01-01 and the copy without a date go.
  EXPECT_EQ(sorted_names(secondary()),
            (std::vector<std::string>{
                std::string(kSecondaryOwnerFile), "other.sqlite", "vorn-access-daily-2026-01-02.sqlite", "vorn-access-daily-2026-01-03.sqlite.previous",
                "vorn-access-daily-2026-01-04.sqlite.tmp", daily("2026-06-01"), daily("2026-06-02"),
                "vorn-access-daily-folder.sqlite", "vorn-access-daily-x.txt"}));
}

#ifndef _WIN32
// Through a stand-in icacls on a PATH of the test's own (a shell script); Windows always runs its own icacls.
TEST_F(DailyBackup, TheSecondaryFolderIsRestrictedBeforeAnythingIsWrittenThere) {
  vorn::test::TempDir bin;
  vorn::test::PathOverride path(bin.path());
  vorn::test::write_fake_program(bin.path(), "icacls", "processed\\r\\n", 5);
  auto refused = run("2026-07-01");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "無法將第二份備份資料夾限制為 SYSTEM 與 Administrators；沒有寫入備份檔");
  EXPECT_EQ(vorn::test::fake_program_args(bin.path(), "icacls"),
            (std::vector<std::string>{secondary().string(), "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F",
                                      "*S-1-5-32-544:(OI)(CI)F", "/T", "/C"}));
  EXPECT_TRUE(sorted_names(secondary()).empty());
  EXPECT_EQ(run_row("2026-07-01"),
            "failed|1|0|無法將第二份備份資料夾限制為 SYSTEM 與 Administrators；沒有寫入備份檔|1");

  vorn::test::write_fake_program(bin.path(), "icacls", "", 0);
  ASSERT_TRUE(run("2026-07-01"));
  EXPECT_EQ(run_row("2026-07-01"), "ok|2|1||1");
  EXPECT_EQ(count("migration_backups"), 1);  // the failed attempt's point went first
}
#else
TEST_F(DailyBackup, TheSecondaryFolderIsKeptToSystemAndAdministrators) {
  ASSERT_TRUE(run("2026-07-01"));
  if (platform::running_under_wine()) GTEST_SKIP() << "Wine's icacls is a dummy that changes no access list";
  auto shown = platform::run_system_program("icacls", {platform::path_utf8(secondary())}, 60'000);
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_NE(shown->out.find("SYSTEM:(OI)(CI)(F)"), std::string::npos) << shown->out;
  EXPECT_NE(shown->out.find("Administrators:(OI)(CI)(F)"), std::string::npos) << shown->out;
  EXPECT_EQ(shown->out.find("Users"), std::string::npos) << shown->out;
  // The owner gives the folder back its inherited rights, so the temporary folder can go.
  (void)platform::run_system_program("icacls", {platform::path_utf8(secondary()), "/reset", "/T"}, 60'000);
}
#endif

TEST_F(DailyBackup, ReplacingADaysCopyKeepsTheOldOneUntilTheNewOneStands) {
  run_then_reopen("2026-08-01");
  const fs::path final_file = secondary() / daily("2026-08-01");
  const fs::path previous = secondary() / (daily("2026-08-01") + ".previous");
  const fs::path tmp = secondary() / (daily("2026-08-01") + ".tmp");
  write_bytes(tmp, "left by a killed run");

  // Every rename of the secondary step is watched: the old copy is under one of the two names at each of them.
  std::atomic<int> renames{0};
  std::atomic<bool> whole{true};
  const std::string old_digest = digest(final_file);
  platform::set_rename_fault([&](const fs::path& target) {
    if (target.parent_path() == secondary()) {
      ++renames;
      if (digest(final_file) != old_digest && digest(previous) != old_digest) whole = false;
    }
    return std::string();
  });
  ASSERT_TRUE(run("2026-08-01"));
  platform::set_rename_fault(nullptr);
  EXPECT_EQ(renames.load(), 2);
  EXPECT_TRUE(whole.load());
  EXPECT_EQ(sorted_names(secondary()), (std::vector<std::string>{std::string(kSecondaryOwnerFile), daily("2026-08-01")}));
  EXPECT_EQ(digest(final_file), digest(point_path("2026-08-01")));
  EXPECT_NE(digest(final_file), old_digest);
}

TEST_F(DailyBackup, AFailureAtEachStepOfTheReplacementLeavesAWholeCopy) {
  const fs::path final_file = secondary() / daily("2026-09-01");
  const fs::path previous = secondary() / (daily("2026-09-01") + ".previous");
  struct Case {
    const char* name;
    bool stopped_half_way;  // an earlier attempt left only the previous copy
    std::function<void()> inject;
    std::string message;
    bool new_copy_in_place;
  };
  auto fail_rename_to = [](fs::path target, int times) {
    auto left = std::make_shared<int>(times);
    platform::set_rename_fault([=](const fs::path& t) {
      if (t != target || *left == 0) return std::string();
      --*left;
      return std::string("Permission denied (os error 13)");
    });
  };
  const Case cases[] = {
      {"keeping the old copy", false, [&] { fail_rename_to(previous, 1); },
       "無法保護同日舊備份：Permission denied (os error 13)", false},
      {"placing the new copy", false, [&] { fail_rename_to(final_file, 1); },
       "無法完成第二份備份；已保留舊備份：Permission denied (os error 13)", false},
      {"placing the new copy and putting the old one back", false, [&] { fail_rename_to(final_file, 2); },
       "無法完成第二份備份；已保留舊備份：Permission denied (os error 13)", false},
      {"removing the old copy", false,
       [&] {
         platform::set_remove_fault([=](const fs::path& p) {
           return p == previous ? std::string("Device or resource busy (os error 16)") : std::string();
         });
       },
       "新備份已完成，但舊版同日暫存清理失敗：Device or resource busy (os error 16)", true},
      {"restoring a half-way copy", true, [&] { fail_rename_to(final_file, 1); },
       "無法恢復同日舊備份：Permission denied (os error 13)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM scheduled_backup_runs; DELETE FROM migration_backups");
    fs::remove_all(secondary());
    fs::remove_all(points());
    run_then_reopen("2026-09-01");
    const std::string old_digest = digest(final_file);
    if (c.stopped_half_way) fs::rename(final_file, previous);
    c.inject();
    auto r = run("2026-09-01");
    platform::set_rename_fault(nullptr);
    platform::set_remove_fault(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(one("SELECT status,detail FROM scheduled_backup_runs"), "failed|" + c.message);
    const bool old_whole = digest(final_file) == old_digest || digest(previous) == old_digest;
    if (c.new_copy_in_place) {
      const std::string newest = one("SELECT path FROM migration_backups ORDER BY id DESC LIMIT 1");
      EXPECT_EQ(digest(final_file), digest(newest));
    } else {
      EXPECT_TRUE(old_whole);
    }
    // The next run of the date ends with its one finished copy.
    ASSERT_TRUE(run("2026-09-01"));
    EXPECT_EQ(sorted_names(secondary()),
              (std::vector<std::string>{std::string(kSecondaryOwnerFile), daily("2026-09-01")}));
    EXPECT_EQ(digest(final_file), digest(point_path("2026-09-01")));
  }
}

}  // namespace
}  // namespace vorn::backup
