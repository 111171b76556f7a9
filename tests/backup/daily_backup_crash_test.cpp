// Nothing lost: a process running the daily backup is killed (SIGKILL) after its local point, after its second
// copy is flushed, and after each rename that puts the copy in place. Afterwards the day's finished or previous
// copy is whole (it has the digest of one of the day's local points), and the next run of the date ends with
// exactly one finished copy, the copy of its own point.
#include <gtest/gtest.h>

#include <set>

#include "backup/scheduled_backup.h"
#include "backup/secondary_owner.h"
#include "backup_fixture.h"
#include "support/run_program.h"

namespace vorn::backup {
namespace {

namespace fs = std::filesystem;

using vorn::test::sorted_names;

struct KillCase {
  const char* name;
  bool copy_before;                  // the date already has a finished copy (an earlier attempt got that far)
  std::vector<const char*> crashes;  // one killed child per crash point, in this order
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class DailyBackupKilled : public test::BackupTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  // The day's local points that still have their file, by digest.
  std::set<std::string> point_digests(const std::string& date) {
    std::set<std::string> out;
    for (const std::string& path : rows("SELECT path FROM migration_backups WHERE label='每日自動備份 · " + date + "'"))
      if (fs::exists(path)) out.insert(digest(path));
    return out;
  }
};

TEST_P(DailyBackupKilled, TheDayKeepsAWholeCopyAndTheNextRunEndsWithOne) {
  const KillCase& c = GetParam();
  const std::string date = "2026-10-01";
  const fs::path final_file = secondary() / daily(date);
  const fs::path previous = secondary() / (daily(date) + ".previous");
  exec("INSERT INTO users(user_no,name) VALUES(1,'王小明')");
  if (c.copy_before) {
    ASSERT_TRUE(run_scheduled_backup(path_, date));
    exec("UPDATE scheduled_backup_runs SET status='failed'");
  }
  for (const char* crash : c.crashes) {
    SCOPED_TRACE(crash);
    exec("INSERT INTO users(user_no,name) SELECT max(user_no)+1,'陳大同' FROM users");
    auto child =
        vorn::test::run_program(DAILY_BACKUP_CHILD, {path_, date}, "", "", {std::string("VORN_CRASH_POINT=") + crash});
    ASSERT_EQ(child.exit_code, vorn::test::kCrashPointExit) << child.err;
    if (!c.copy_before && std::string_view(crash) != "daily_backup.placed_copy") continue;
    const std::set<std::string> digests = point_digests(date);
    const bool final_whole = fs::exists(final_file) && digests.contains(digest(final_file));
    const bool previous_whole = fs::exists(previous) && digests.contains(digest(previous));
    EXPECT_TRUE(final_whole || previous_whole) << ::testing::PrintToString(sorted_names(secondary()));
  }
  ASSERT_TRUE(run_scheduled_backup(path_, date));
  EXPECT_EQ(sorted_names(secondary()), (std::vector<std::string>{std::string(kSecondaryOwnerFile), daily(date)}));
  const std::string point =
      one("SELECT b.path FROM scheduled_backup_runs r JOIN migration_backups b ON "
          "b.id=r.backup_id");
  EXPECT_EQ(digest(final_file), digest(point));
  EXPECT_EQ(one("SELECT status FROM scheduled_backup_runs"), "ok");
  // The points the killed attempts left were removed by the run that finished the date; the point of the earlier
  // finished attempt was still named by the day's row then, so it stays.
  EXPECT_EQ(count("migration_backups"), c.copy_before ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    CrashPoints, DailyBackupKilled,
    ::testing::Values(KillCase{"after_the_local_point", true, {"daily_backup.local_point"}},
                      KillCase{"after_the_copy_is_flushed", true, {"daily_backup.copy_flushed"}},
                      KillCase{"after_the_old_copy_is_kept_aside", true, {"daily_backup.kept_previous"}},
                      KillCase{
                          "twice_half_way", true, {"daily_backup.kept_previous", "daily_backup.restored_previous"}},
                      KillCase{"after_the_new_copy_is_placed", true, {"daily_backup.placed_copy"}},
                      KillCase{"after_the_first_copy_of_the_day", false, {"daily_backup.placed_copy"}},
                      KillCase{"a_first_run_after_its_local_point", false, {"daily_backup.local_point"}}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::backup
