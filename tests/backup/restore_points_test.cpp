// Restore points and verified snapshots on real database files: what a point leaves behind, the chain of checks
// every damaged snapshot meets, the clean-up of interrupted runs and the one-file snapshot of the command line
// and the tray.
#include "backup/restore_points.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "backup/snapshot.h"
#include "core/database.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/db_fixture.h"
#include "support/file_bytes.h"

namespace vorn::backup {
namespace {

namespace fs = std::filesystem;

using test::read_bytes;
using test::write_bytes;

using test::sorted_names;

// Runs SQL on a file with a bare connection (foreign keys off, as a file edited by hand would be).
void edit(const fs::path& file, const std::string& sql) {
  // SQLITE_OPEN_READWRITE without the create flag makes a missing file fail here instead of
  // becoming a new empty database. The connection closes on return, so nothing still holds the
  // file when the caller verifies it.
  auto db = core::Db::open_raw(file.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db) << db.error().message;
  auto r = db->exec(sql);
  ASSERT_TRUE(r) << r.error().message;
}

// Each test works on the live database at path_ and on the point folder beside it. Helpers either
// change a stored row, a file time or a separate copy, so a refusal can be traced to the one thing
// that was altered.
class RestorePoints : public test::DbTest {
 protected:
  // Sets the file's (or the folder's or the link's own) last write time that many hours back.
  static void age(const fs::path& p, int hours) {
    // Hours become milliseconds, so 25 hours are 90,000,000 ms before now. The LL suffix keeps the
    // product in 64 bits.
    auto set = platform::set_modified_time(p, platform::unix_ms() - hours * 3'600'000LL);
    ASSERT_TRUE(set) << p << ": " << set.error().message;
  }
  // Only the stored path changes; the file and its recorded digest stay as they were. The row
  // keeps the last path given, so a caller must take the real path beforehand. The path goes into
  // the SQL between single quotes and must not contain one.
  void expect_outside(std::int64_t id, const std::string& p) {
    exec("UPDATE migration_backups SET path='" + p + "' WHERE id=" + std::to_string(id));
    auto refused = verify_backup_point(db(), id);
    ASSERT_FALSE(refused) << p;
    EXPECT_EQ(refused.error().message, "還原點不在系統備份資料夾中，已拒絕操作") << p;
  }
  fs::path folder() const { return fs::path(path_).parent_path() / "backups" / "migration"; }
  // A verified snapshot of the test database, as a file of its own.
  fs::path snapshot(const std::string& name) {
    // EXPECT is used below because a gtest ASSERT returns without a value and cannot stand in a
    // function that returns a path.
    fs::path out = dir_.path() / name;
    auto made = backup_database_to_file(path_, out);
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return out;
  }
};

TEST_F(RestorePoints, APointIsAVerifiedPrivateCopyRecordedByItsRow) {
  exec("INSERT INTO users(user_no,name) VALUES(1,'王小明')");
  auto id = create_backup_point(db(), "刪除設備前安全還原點", kKindRestoreGuard);
  ASSERT_TRUE(id) << id.error().message;
  // Exactly one name means the working files used on the way to the point are gone too.
  auto names = sorted_names(folder());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("migration-") && names[0].ends_with("-restore_guard.sqlite")) << names[0];
  if (auto mode = test::posix_mode(folder() / names[0])) {
    EXPECT_EQ(*mode & 0777, 0600u);
  }

  auto row = rows("SELECT label,kind,path,sha256,size_bytes FROM migration_backups WHERE id=" + std::to_string(*id));
  ASSERT_EQ(row.size(), 1u);
  auto digest = file_digest(folder() / names[0]);
  ASSERT_TRUE(digest);
  // The expected row is built from the bytes on disk, so the recorded digest and size must
  // describe the finished file and not an earlier stage of it.
  EXPECT_EQ(row[0], "刪除設備前安全還原點|restore_guard|" + (folder() / names[0]).string() + "|" + digest->sha256 + "|" +
                        std::to_string(digest->size));
  EXPECT_EQ(digest->sha256.size(), 64u);

  auto point = verify_backup_point(db(), *id);
  ASSERT_TRUE(point) << point.error().message;
  EXPECT_EQ(point->label, "刪除設備前安全還原點");
  // The copy stands alone and holds the data.
  auto copy = core::Db::open_raw((folder() / names[0]).string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy);
  // The journal mode is stored in the database file. A copy still in WAL mode would need side
  // files next to it and could not be carried off alone.
  EXPECT_EQ(test::db_one(*copy, "PRAGMA journal_mode"), "delete");
  EXPECT_EQ(test::db_one(*copy, "SELECT name FROM users WHERE user_no=1"), "王小明");
  EXPECT_FALSE(fs::exists(folder() / (names[0] + "-wal")));
}

TEST_F(RestorePoints, ARefusedKindOrAnInMemoryDatabaseMakesNothing) {
  // The kind becomes part of the file name, as the "-restore_guard.sqlite" ending above shows, so
  // one holding path separators must be refused before the folder is even created.
  EXPECT_FALSE(create_backup_point(db(), "x", "../evil"));
  EXPECT_FALSE(fs::exists(folder()));
  auto memory = core::Db::open_raw(":memory:", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(memory);
  auto refused = create_backup_point(*memory, "手動建立的安全備份", kKindRestoreGuard);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "目前資料庫不支援檔案備份");
  // The exact listing shows that no "backups" folder appeared. The -shm and -wal files belong to
  // the test's own open connection.
  EXPECT_EQ(sorted_names(dir_.path()), (std::vector<std::string>{"t.db", "t.db-shm", "t.db-wal"}));
}

TEST_F(RestorePoints, EveryDamagedSnapshotMeetsItsCheck) {
  const fs::path good = snapshot("good.sqlite");
  ASSERT_TRUE(verify_snapshot(good));

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string message;
  };
  // Each entry harms a fresh copy in one way and names the start of the expected message. In the
  // WAL case the edit's connection is closed before the check, which normally removes the -wal
  // file, so the mode has to be read from the database itself and not inferred from side files.
  const std::vector<Case> cases = {
      {"still in WAL mode", [](const fs::path& f) { edit(f, "PRAGMA journal_mode=WAL"); },
       "備份檔仍是 WAL 日誌模式，不是可單獨使用的快照"},
      {"without auth_accounts", [](const fs::path& f) { edit(f, "DROP TABLE auth_accounts"); },
       "備份缺少 Vorn Access 必要資料表「auth_accounts」，不支援載入或還原"},
      {"without users", [](const fs::path& f) { edit(f, "PRAGMA foreign_keys=OFF; DROP TABLE users"); },
       "備份缺少 Vorn Access 必要資料表「users」，不支援載入或還原"},
      {"with two foreign-key violations",
       [](const fs::path& f) {
         // Neither number exists in users, so the two rows give the two violations in the message.
         // The insert succeeds only because this connection does not enforce foreign keys.
         edit(f, "INSERT INTO legacy_user_profiles(user_no) VALUES(900001),(900002)");
       },
       "備份有 2 筆關聯檢查錯誤"},
      {"not a database", [](const fs::path& f) { write_bytes(f, std::string(8192, 'x')); },
       "SQLite 快照完整性檢查失敗："},
  };
  for (const Case& c : cases) {
    fs::path copy = dir_.path() / "damaged.sqlite";
    // copy_file without an overwrite option fails on an existing target, so the copy of the
    // previous round has to go first. In the first round there is nothing to remove, which is no
    // error.
    fs::remove(copy);
    fs::copy_file(good, copy);
    c.damage(copy);
    auto checked = verify_snapshot(copy);
    ASSERT_FALSE(checked) << c.name;
    // Eight kilobytes of 'x' carry no SQLite header, so SQLite may report its own text before the
    // integrity check can add its prefix; both forms are accepted.
    EXPECT_TRUE(checked.error().message.starts_with(c.message) || checked.error().message == "file is not a database")
        << c.name << ": " << checked.error().message;
    // Checking must not leave side files behind, even for the copy that was switched to WAL mode.
    EXPECT_FALSE(fs::exists(dir_.path() / "damaged.sqlite-wal")) << c.name;
  }
  auto missing = verify_snapshot(dir_.path() / "absent.sqlite");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("無法開啟備份檔：")) << missing.error().message;
}

TEST_F(RestorePoints, ARecordedPointIsRefusedWhenItsFileChangedOrLiesOutsideTheFolder) {
  auto id = create_backup_point(db(), "人員匯入前", kKindImportBefore);
  ASSERT_TRUE(id) << id.error().message;
  auto point = verify_backup_point(db(), *id);
  ASSERT_TRUE(point);
  const fs::path file = point->path;
  const std::string original = read_bytes(file);

  // One changed byte, then one byte more: the digest no longer holds.
  std::string changed = original;
  // Flipping the lowest bit of the middle byte keeps the size the same, so a comparison of sizes
  // alone would miss it.
  changed[changed.size() / 2] ^= 0x01;
  write_bytes(file, changed);
  auto changed_check = verify_backup_point(db(), *id);
  ASSERT_FALSE(changed_check);
  EXPECT_EQ(changed_check.error().message, "備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料");
  write_bytes(file, original + "x");
  EXPECT_EQ(verify_backup_point(db(), *id).error().message, "備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料");
  // With the original bytes back the point verifies again, so the refusals that follow can come
  // only from the stored path.
  write_bytes(file, original);
  ASSERT_TRUE(verify_backup_point(db(), *id));

  // Stored paths that lead elsewhere are refused before any file is read.
  fs::copy_file(file, dir_.path() / "outside.sqlite");
  // The outside file is an exact copy, so its digest would match and only the path check can
  // refuse it. The third entry leads to the genuine file through "." and is refused all the same;
  // the others are a climb through "..", a bare file name and the folder itself.
  const std::string outside[] = {
      (dir_.path() / "outside.sqlite").string(),
      (folder() / ".." / ".." / "outside.sqlite").string(),
      (folder() / "." / fs::path(file).filename()).string(),
      fs::path(file).filename().string(),
      folder().string(),
  };
  for (const std::string& p : outside) expect_outside(*id, p);
  // Only one point was made in this test, so the next id has no row.
  EXPECT_EQ(verify_backup_point(db(), *id + 1).error().message, "找不到這個還原點，請重新整理");
}

TEST_F(RestorePoints, ARecordedPointThatIsALinkOutOfTheFolderIsRefused) {
  if (platform::running_under_wine()) GTEST_SKIP() << "Wine cannot make symbolic links (CreateSymbolicLinkW is not implemented)";
  auto id = create_backup_point(db(), "人員匯入前", kKindImportBefore);
  ASSERT_TRUE(id) << id.error().message;
  // The link's target is an identical copy and the link itself sits in the folder, so neither the
  // digest nor the plain path gives it away; it has to be recognised as a link or resolved.
  fs::copy_file(verify_backup_point(db(), *id).value().path, dir_.path() / "outside.sqlite");
  fs::create_symlink(dir_.path() / "outside.sqlite", folder() / "link.sqlite");
  expect_outside(*id, (folder() / "link.sqlite").string());
}

TEST_F(RestorePoints, WorkingFilesOfInterruptedRunsGoAfterADay) {
  fs::create_directories(folder());
  for (const char* name : {".plain-1.sqlite", ".verify-1", ".restore-1", ".import-1.uploading", ".fresh-1.sqlite",
                           "keep.sqlite", ".plain-fresh.sqlite"}) {
    write_bytes(folder() / name, "x");
    // The ages lie on both sides of the one-day limit: 23 hours stays, 25 hours goes.
    // "keep.sqlite" is old enough too but stays because its name is not that of a working file.
    age(folder() / name, std::string_view(name) == ".plain-fresh.sqlite" ? 23 : 25);
  }
  // An old folder with a working file's prefix must survive, since the clean-up takes only files.
  fs::create_directory(folder() / ".import-folder");
  age(folder() / ".import-folder", 25);

  ASSERT_TRUE(clean_stale_backup_temps(folder()));
  EXPECT_EQ(sorted_names(folder()), (std::vector<std::string>{".import-folder", ".plain-fresh.sqlite", "keep.sqlite"}));

  // A removal that fails ends the clean-up with its text.
  write_bytes(folder() / ".plain-2.sqlite", "x");
  age(folder() / ".plain-2.sqlite", 25);
  // A non-empty text from the hook makes the removal fail with that text. The hook is global, so
  // it is cleared before the first ASSERT, which could otherwise return and leave it set for later
  // tests.
  platform::set_remove_fault([](const fs::path&) { return std::string("Permission denied (os error 13)"); });
  auto refused = clean_stale_backup_temps(folder());
  platform::set_remove_fault(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "無法清理中斷留下的備份暫存檔：Permission denied (os error 13)");
  // And a point made meanwhile takes it away first.
  ASSERT_TRUE(create_backup_point(db(), "手動建立的安全備份", kKindRestoreGuard));
  EXPECT_FALSE(fs::exists(folder() / ".plain-2.sqlite"));
  // A folder that is absent is an error, not an empty success. rfind with position 0 tests for the
  // prefix only.
  EXPECT_EQ(clean_stale_backup_temps(dir_.path() / "absent").error().message.rfind("無法檢查備份暫存檔：", 0), 0u);
}

TEST_F(RestorePoints, AnOldLinkNamedAsAWorkingFileIsLeftAlone) {
  if (platform::running_under_wine()) GTEST_SKIP() << "Wine cannot make symbolic links (CreateSymbolicLinkW is not implemented)";
  fs::create_directories(folder());
  fs::create_symlink(dir_.path() / "t.db", folder() / ".plain-link.sqlite");
  // The link is past the limit and has a matching name, so only its being a link can keep it.
  age(folder() / ".plain-link.sqlite", 25);
  ASSERT_TRUE(clean_stale_backup_temps(folder()));
  EXPECT_EQ(sorted_names(folder()), std::vector<std::string>{".plain-link.sqlite"});
  EXPECT_TRUE(fs::exists(path_));
}

TEST_F(RestorePoints, AFailedCheckOrRenameLeavesNeitherFile) {
  // A database without the table of accounts cannot become a point.
  exec("DROP TABLE auth_accounts");
  // The copy inherits the missing table, so the point fails the same check as a damaged snapshot.
  // Neither a file nor a row may remain, or the list would offer a point that cannot be restored.
  auto refused = create_backup_point(db(), "x", kKindRestoreGuard);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "備份缺少 Vorn Access 必要資料表「auth_accounts」，不支援載入或還原");
  EXPECT_TRUE(sorted_names(folder()).empty());
  EXPECT_EQ(count("migration_backups"), 0);
}

TEST_F(RestorePoints, AFailedFinalRenameLeavesNeitherFile) {
  // The copy and its checks succeed here and only the move to the final name fails, so the
  // finished working file must be cleaned up as well.
  platform::set_rename_fault([](const fs::path&) { return std::string("No space left on device (os error 28)"); });
  auto refused = create_backup_point(db(), "x", kKindRestoreGuard);
  platform::set_rename_fault(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "無法保存備份：No space left on device (os error 28)");
  EXPECT_TRUE(sorted_names(folder()).empty());
  EXPECT_EQ(count("migration_backups"), 0);
}

TEST_F(RestorePoints, TheOneFileSnapshotRefusesAnExistingTargetAndLeavesNoWorkingFile) {
  const fs::path target = dir_.path() / "copy.sqlite";
  write_bytes(target, "keep me");
  auto refused = backup_database_to_file(path_, target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "備份目標已存在，拒絕覆寫：" + target.string());
  EXPECT_EQ(read_bytes(target), "keep me");
  fs::remove(target);

  // The new row may still be only in t.db-wal, so a plain copy of t.db could miss it; the snapshot
  // has to include it.
  exec("INSERT INTO users(user_no,name) VALUES(7,'陳大同')");
  ASSERT_TRUE(backup_database_to_file(path_, target));
  EXPECT_EQ(sorted_names(dir_.path()), (std::vector<std::string>{"copy.sqlite", "t.db", "t.db-shm", "t.db-wal"}));
  auto copy = core::Db::open_raw(target.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy);
  EXPECT_EQ(test::db_one(*copy, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(test::db_one(*copy, "SELECT name FROM users WHERE user_no=7"), "陳大同");

  auto unreadable = backup_database_to_file(dir_.path() / "absent.db", dir_.path() / "other.sqlite");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("無法唯讀開啟資料庫：")) << unreadable.error().message;
  EXPECT_FALSE(fs::exists(dir_.path() / "other.sqlite"));
}

TEST_F(RestorePoints, WritersOnOtherConnectionsNeitherBlockNorRestartTheCopy) {
  // 2000 names of 200 bytes are about 400,000 bytes, enough for the copy to take more than one
  // step and leave gaps in which the writer can commit.
  for (int i = 0; i < 2000; ++i)
    exec("INSERT INTO users(user_no,name) VALUES(" + std::to_string(100 + i) + ",'" + std::string(200, 'n') + "')");
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    auto other = core::open_database(path_);
    ASSERT_TRUE(other);
    for (int i = 0; !stop.load(); ++i) {
      // The index moves on even when an insert fails, so no key is used twice, and only successful
      // inserts are counted.
      if (other->run("INSERT INTO app_settings(key,value) VALUES(?1,'x')", "writer-" + std::to_string(i))) ++written;
    }
  });
  while (written.load() < 5) std::this_thread::yield();
  fs::path file = dir_.path() / "online.sqlite";
  ASSERT_TRUE(platform::create_private_file(file));
  OnlineCopyStats stats;
  auto copied = copy_database_online(db(), file, &stats);
  // The writer is stopped and joined before any ASSERT can return, because destroying a
  // std::thread that is still joinable ends the whole process.
  stop = true;
  writer.join();
  ASSERT_TRUE(copied) << copied.error().message;
  // SQLite's online backup starts over when another connection changes the source between steps.
  // Zero restarts during steady writes means the copy kept to one view of the data.
  EXPECT_EQ(stats.restarts, 0);
  EXPECT_GT(stats.steps, 1);
  EXPECT_GT(written.load(), 5);
  auto copy = core::Db::open_raw(file.string(), SQLITE_OPEN_READONLY);
  EXPECT_EQ(test::db_one(*copy, "PRAGMA integrity_check"), "ok");
  // The writer touches only app_settings, so the number of users is fixed whatever moment the copy
  // shows.
  EXPECT_EQ(test::db_one(*copy, "SELECT count(*) FROM users"), "2000");
}

}  // namespace
}  // namespace vorn::backup
