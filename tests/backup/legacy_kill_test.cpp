// The install import killed (SIGKILL, nothing flushed) inside its import transaction, with every row written and
// nothing committed: reopened, no imported row is there, the collection hold stays stored and reported, and the
// "import_before" point still verifies.
#include <gtest/gtest.h>

#include "backup/collection_pause.h"
#include "backup/legacy_scan.h"
#include "backup_fixture.h"
#include "core/database.h"
#include "legacy_fixture.h"
#include "support/run_program.h"

namespace vorn::backup {
namespace {

class LegacyKill : public test::BackupTest {};

TEST_F(LegacyKill, AKillInsideTheImportLeavesNothingButTheHoldAndThePoint) {
  test::LegacyFolders folders(dir_.path() / "windows");
  folders.write_site();
  LegacyScanRequest request{std::string(kDefaultClientDir), std::string(kDefaultServerDir)};
  const std::string fingerprint = scan_legacy_folders(request).value().fingerprint;

  auto child = vorn::test::run_program(LEGACY_CHILD, {path_, fingerprint}, "", "",
                                       {"VORN_CRASH_POINT=legacy_import_commit",
                                        "VORN_WINDOWS_ROOT=" + (dir_.path() / "windows").string()});
  ASSERT_EQ(child.exit_code, vorn::test::kCrashPointExit) << child.err;

  reopen_after_crash();
  if (HasFatalFailure()) return;
  for (const char* table : {"users", "access_events", "punches", "time_zones", "holiday_dates", "legacy_access_group_map"})
    EXPECT_EQ(count(table), 0) << table;
  EXPECT_EQ(legacy_collection_status_json(db()).value(), R"({"ok":true,"collection_paused":true})");
  EXPECT_EQ(one("SELECT GROUP_CONCAT(kind) FROM migration_backups"), "import_before");
  auto point = verify_backup_point(db(), std::stoll(one("SELECT id FROM migration_backups")));
  EXPECT_TRUE(point) << point.error().message;
}

}  // namespace
}  // namespace vorn::backup
