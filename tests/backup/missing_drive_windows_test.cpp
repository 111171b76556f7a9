// A PC without drive E: (the default second backup folder) or any other drive a folder names: the set-up
// wizard's write test and the nightly run say which drive is missing, in Chinese, instead of the C library's
// "File name too long" for the error number MinGW gives a missing drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backup/backup_path.h"
#include "backup/scheduled_backup.h"
#include "backup_fixture.h"

namespace vorn::backup {
namespace {

namespace fs = std::filesystem;

class MissingDrive : public test::BackupTest {
 protected:
  void SetUp() override {
    test::BackupTest::SetUp();
    // Drive paths are the system's own here: no mapping into the test's folder.
    platform::unset_environment_variable("VORN_WINDOWS_ROOT");
    for (char letter = 'Z'; letter >= 'D' && drive_.empty(); --letter) {
      std::error_code ec;
      if (!fs::exists(fs::path(std::string(1, letter) + ":\\"), ec)) drive_ = std::string(1, letter) + ":";
    }
    ASSERT_FALSE(drive_.empty()) << "every drive letter is mapped";
  }
  std::string drive_;
};

TEST_F(MissingDrive, TheWriteTestNamesTheDrive) {
  auto tested = test_backup_path(drive_ + "\\x");
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().message, "無法建立備份資料夾：這台電腦沒有磁碟機 " + drive_);
}

TEST_F(MissingDrive, TheNightlyRunRecordsTheDriveItCouldNotUse) {
  set("scheduled_backup_secondary_dir", drive_ + "\\Vorn-Access-backups\\database");
  auto r = run_scheduled_backup(path_, "2026-12-29");
  ASSERT_FALSE(r);
  const std::string text = "無法建立第二份備份資料夾：這台電腦沒有磁碟機 " + drive_;
  EXPECT_EQ(r.error().message, text);
  EXPECT_EQ(one("SELECT status||'|'||detail FROM scheduled_backup_runs WHERE run_date='2026-12-29'"), "failed|" + text);
}

}  // namespace
}  // namespace vorn::backup
