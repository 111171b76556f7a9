// Nothing half done: a process running a restore or a clear-all is killed (SIGKILL, nothing flushed) after the
// guard row, during the copy, after its commit and during a roll-back, and a clear-all before and after its commit.
// Reopened with open_database, the file holds either the old data with its own hold and the new point listed, or
// the new data with its hold, every earlier point and its audit row.
#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "core/database.h"
#include "support/run_program.h"

namespace vorn::backup {
namespace {

namespace fs = std::filesystem;

enum class State { old_data, restored, cleared };

struct KillCase {
  const char* name;
  const char* mode;   // restore or reset
  bool busy_copy;     // another connection holds the write lock through the first copy: it fails and rolls back
  const char* crash;
  State expected;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class Killed : public test::BackupTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // Enough pages that a copy takes several steps.
    set("pad", std::string(1 << 20, 'p'));
    exec("INSERT INTO users(user_no,name) VALUES(1,'王小明')");
    ASSERT_TRUE(create_backup_point(db(), "較早的點", kKindRestoreGuard));
    exec("INSERT INTO users(user_no,name) VALUES(2,'陳大同')");
    source_ = create_backup_point(db(), "來源點", kKindRestoredPoint).value();
    exec("INSERT INTO users(user_no,name) VALUES(3,'林美玲')");
    ASSERT_TRUE(create_backup_point(db(), "較晚的點", kKindRestoreGuard));
  }
  std::int64_t source_ = 0;
};

TEST_P(Killed, TheFileHoldsTheOldOrTheNewDataWhole) {
  const KillCase& c = GetParam();
  const std::string mode = c.mode;
  const std::string arg = mode == "reset" ? "清空" : std::to_string(source_);
  std::vector<std::string> args{mode, path_, arg};
  if (c.busy_copy) args.emplace_back("busy");
  auto child = vorn::test::run_program(RESTORE_CHILD, args, "", "", {std::string("VORN_CRASH_POINT=") + c.crash});
  ASSERT_EQ(child.exit_code, vorn::test::kCrashPointExit) << child.err;

  reopen_after_crash();
  if (HasFatalFailure()) return;
  const auto labels = rows("SELECT label FROM migration_backups ORDER BY id");
  auto listed = [&](const std::string& label) { return std::find(labels.begin(), labels.end(), label) != labels.end(); };
  const std::string new_point = mode == "reset" ? "清空前自動備份" : "完整還原前自動保護點";
  const std::string hold =
      ::testing::PrintToString(rows("SELECT value FROM app_settings WHERE key LIKE 'restore_collection_hold%' ORDER BY key"));
  SCOPED_TRACE(::testing::PrintToString(labels));

  EXPECT_TRUE(listed("較早的點"));
  EXPECT_TRUE(listed("較晚的點"));
  EXPECT_TRUE(listed(new_point));
  switch (c.expected) {
    case State::old_data:
      EXPECT_EQ(count("users"), 3);
      EXPECT_TRUE(listed("來源點"));
      EXPECT_EQ(hold, "{}");
      EXPECT_EQ(count("auth_audit WHERE action IN ('database_restore','database_reset')"), 0);
      break;
    case State::restored:
      EXPECT_EQ(count("users"), 2);
      EXPECT_TRUE(listed("來源點（已還原來源）"));
      EXPECT_EQ(hold, "{ \"1\", \"restore\" }");
      EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='database_restore'"), "來源點");
      break;
    case State::cleared:
      EXPECT_EQ(count("users"), 0);
      EXPECT_TRUE(listed("來源點"));
      EXPECT_EQ(hold, "{}");
      EXPECT_EQ(count("auth_audit WHERE action='database_reset'"), 1);
      break;
  }
  // Every listed point is whole.
  for (const std::string& id : rows("SELECT id FROM migration_backups"))
    EXPECT_TRUE(verify_backup_point(db(), std::stoll(id))) << id;
}

INSTANTIATE_TEST_SUITE_P(
    CrashPoints, Killed,
    ::testing::Values(KillCase{"restore_after_the_guard_row", "restore", false, "restore.guard_listed", State::old_data},
                      KillCase{"restore_during_the_copy", "restore", false, "restore.copy_step", State::old_data},
                      KillCase{"restore_after_its_commit", "restore", false, "restore.copied", State::restored},
                      KillCase{"restore_during_the_roll_back", "restore", true, "restore.rollback_step",
                               State::old_data},
                      KillCase{"clear_all_before_its_commit", "reset", false, "clear_all.before_copy", State::old_data},
                      KillCase{"clear_all_during_the_copy", "reset", false, "clear_all.copy_step", State::old_data},
                      KillCase{"clear_all_after_its_commit", "reset", false, "clear_all.copied", State::cleared}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::backup
