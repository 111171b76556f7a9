// A backup file brought in: the label built from the given name, the size limits (exactly 128 MiB taken, one
// byte more refused), files that are no system backup leaving nothing behind, and the switch refusing open
// controller work before anything is imported.
#include "backup/external_backup.h"

#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "controller/collection_hold.h"
#include "controller/maintenance.h"
#include "core/database.h"

namespace vorn::backup {
namespace {

namespace fs = std::filesystem;

TEST(BackupDisplayName, KeepsTheLastComponentsLettersDigitsAndFourMarks) {
  // Marks are dropped before the cut to 80, and the cut counts characters, not bytes: in the last
  // row the 30 brackets go first, then 備 and 79 of the 85 b's remain. An empty last component or
  // invalid UTF-8 gives backup.sqlite, while a name made up wholly of dropped marks gives an empty
  // string.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\王\\備份（舊）, 第2版.sqlite", "備份舊 第2版.sqlite"},
      {"/home/a/b/site_2026-01-01.sqlite", "site_2026-01-01.sqlite"},
      {"a/b\\c.db", "c.db"},
      {"!!!(),;", ""},
      {"folder/", "backup.sqlite"},
      {"", "backup.sqlite"},
      {"bad\xff.sqlite", "backup.sqlite"},
      {"café ١٢٣.db", "café ١٢٣.db"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(30, '(') + "備" + std::string(85, 'b'), "備" + std::string(79, 'b')},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(backup_display_name(given), expected) << given;
}

class Import : public test::BackupTest {
 protected:
  // The maintenance and hold flags are set without a database handle, so a fresh test database
  // would not reset them; a test that stops early must not pass them on to the next one.
  void TearDown() override {
    controller::end_maintenance();
    controller::set_collection_hold_flag(false);
    BackupTest::TearDown();
  }
  // A snapshot of the live database as bytes, as a download from another PC would bring it.
  std::string snapshot_bytes() {
    const fs::path out = dir_.path() / ("snap-" + std::to_string(++n_) + ".sqlite");
    // EXPECT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(backup_database_to_file(path_, out));
    return vorn::test::read_bytes(out);
  }
  // The folder may not exist before a first point is made; that reads as an empty list, so the
  // refusal tests can compare without caring which it is.
  std::vector<std::string> folder() { return fs::exists(points()) ? vorn::test::sorted_names(points()) : std::vector<std::string>{}; }
  int n_ = 0;
};

TEST_F(Import, AFileBecomesARestoredPointWithoutTouchingTheData) {
  exec("INSERT INTO users(user_no,name) VALUES(1,'王小明')");
  const std::string bytes = snapshot_bytes();
  // Added after the snapshot, so the count of 2 below shows that the import left the live rows
  // alone; the snapshot's own data has one user.
  exec("INSERT INTO users(user_no,name) VALUES(2,'陳大同')");
  auto id = load_external_backup(db(), bytes, "D:\\備份\\site (1).sqlite");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(one("SELECT label||'|'||kind||'|'||size_bytes FROM migration_backups WHERE id=" + std::to_string(*id)),
            "外部備份 · site 1.sqlite|restored_point|" + std::to_string(bytes.size()));
  EXPECT_TRUE(verify_backup_point(db(), *id));
  EXPECT_EQ(count("users"), 2);
  const auto names = folder();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("migration-") && names[0].ends_with("-restored_point.sqlite")) << names[0];
  // The snapshot already has the live page size, so the kept file is the given one byte for byte.
  EXPECT_EQ(vorn::test::read_bytes(points() / names[0]), bytes);

  // Nothing of this name survives the filter, so the label is the plain text without the separator
  // and name.
  auto unnamed = load_external_backup(db(), bytes, "(),;");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(one("SELECT label FROM migration_backups WHERE id=" + std::to_string(*unnamed)), "載入的外部備份");
}

TEST_F(Import, RefusedFilesLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string prefix;
  };
  // The oversized row is no database either, so its message shows that the size is checked before
  // the content.
  const Case cases[] = {
      {"empty", "", "備份檔是空的，沒有載入任何資料"},
      {"one byte over 128 MiB", std::string(kMaxExternalBackupBytes + 1, 'x'),
       "備份檔超過 128 MB，請確認使用的是系統產生的 SQLite 備份"},
      {"a text file", std::string(5000, 'a'), "檔案不是可用的系統資料庫備份：無法整理資料庫快照："},
      {"a database without the system's tables", "", "檔案不是可用的系統資料庫備份：備份缺少 Vorn Access 必要資料表"},
  };
  // The cases share one database and folder, so a row or file left by one would also fail those
  // after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    // The bytes are built here because the table's empty string would meet the refusal for empty
    // files instead. This one is a real SQLite database that lacks the required tables.
    if (std::string_view(c.name).starts_with("a database")) {
      const fs::path other = dir_.path() / "other.sqlite";
      auto f = core::Db::open_raw(other.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_TRUE(f && f->exec("CREATE TABLE t(x)"));
      bytes = vorn::test::read_bytes(other);
    }
    auto id = load_external_backup(db(), bytes, "x.sqlite");
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().message.starts_with(c.prefix)) << id.error().message;
    EXPECT_EQ(folder(), std::vector<std::string>{});
    EXPECT_EQ(count("migration_backups"), 0);
  }
}

TEST_F(Import, ExactlyOneHundredTwentyEightMebibytesAreTaken) {
  // A snapshot grown to exactly 2,048 pages of 64 KiB.
  const fs::path big = dir_.path() / "big.sqlite";
  vorn::test::write_bytes(big, snapshot_bytes());
  {
    auto f = core::Db::open_raw(big.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->exec("PRAGMA page_size=65536; VACUUM; CREATE TABLE pad(b BLOB);"));
    // 134,217,728 / 65,536 = 2,048.
    constexpr std::int64_t kPages = kMaxExternalBackupBytes / 65536;
    const std::int64_t base = f->query_int("PRAGMA page_count").value().value_or(0);
    // One large blob gets close but stays below the target: 65,000 bytes are counted per page,
    // less than a page holds, and 20 pages are left over for the loop.
    ASSERT_TRUE(f->run("INSERT INTO pad VALUES(zeroblob(?1))", (kPages - base - 20) * 65000));
    // A 30,000-byte row fits within a single page, so the file grows in small steps towards the
    // exact count.
    while (f->query_int("PRAGMA page_count").value().value_or(0) < kPages)
      ASSERT_TRUE(f->exec("INSERT INTO pad VALUES(zeroblob(30000))"));
    ASSERT_EQ(f->query_int("PRAGMA page_count").value().value_or(0), kPages);
  }
  const std::string bytes = vorn::test::read_bytes(big);
  ASSERT_EQ(bytes.size(), kMaxExternalBackupBytes);
  auto id = load_external_backup(db(), bytes, "big.sqlite");
  ASSERT_TRUE(id) << id.error().message;
  // The kept copy is at the live page size, and its row records that copy.
  const fs::path kept = one("SELECT path FROM migration_backups");
  // Compared with the kept file rather than the given bytes, since rewriting the pages can change
  // both size and checksum.
  EXPECT_EQ(one("SELECT size_bytes FROM migration_backups"), std::to_string(fs::file_size(kept)));
  EXPECT_EQ(one("SELECT sha256 FROM migration_backups"), file_digest(kept)->sha256);
  auto copy = core::Db::open_raw(kept.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy);
  EXPECT_EQ(database_page_size(*copy).value(), database_page_size(db()).value());
}

TEST_F(Import, SwitchRefusesOpenControllerWorkBeforeImporting) {
  const std::string bytes = snapshot_bytes();
  // A single queued item is enough to refuse, and it appears as the 1 in the message's second
  // count.
  exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'k','f','queued')");
  // The bytes are a usable backup, so the open work is what stops the switch.
  const Outcome out = switch_to_external_backup(db(), bytes, "a.sqlite");
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.message, "還原已取消：仍有卡機工作未完成（事件移除 0、人員套用 1、指紋工作 0）。請先核對或完成工作。");
  EXPECT_EQ(count("migration_backups"), 0);
  EXPECT_EQ(folder(), std::vector<std::string>{});
  EXPECT_FALSE(controller::maintenance_active());
}

}  // namespace
}  // namespace vorn::backup
