// The backup page's list and the download names: the newest 80 points with the cheap validity mark (which a
// changed size, a link, a folder or a path elsewhere turn false, and a same-size change does not), the counts and
// the site, and the file names built from the point's time and the company name.
#include "backup/backup_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backup_fixture.h"
#include "controller/collection_hold.h"

namespace vorn::backup {
namespace {

namespace fs = std::filesystem;

using test::BackupTest;
using vorn::test::read_bytes;
using vorn::test::write_bytes;

// Makes real backup points in the temp database, damages their files or rows one way at a time,
// and reads the result through the page's JSON, the download call and the download names. The
// helpers go through the same public functions as the program, so each point starts with a true
// size and digest, and a later change is the only reason for its mark to turn. The tests on the
// list's length and the names insert rows directly instead, since they need chosen ids and times
// but no files.
class BackupList : public BackupTest {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On an error the
  // text becomes "{}", and the parser is told not to throw, so a failure is reported here and the
  // caller still gets a document to look into.
  nlohmann::json page() {
    auto text = backups_page_json(db());
    EXPECT_TRUE(text) << (text ? "" : text.error().message);
    auto doc = nlohmann::json::parse(text.value_or("{}"), nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << *text;
    return doc;
  }
  // Returns 0 after a failure, which the EXPECT has already reported.
  std::int64_t point() {
    auto id = create_backup_point(db(), "手動建立的安全備份", kKindRestoreGuard);
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    return id.value_or(0);
  }
};

TEST_F(BackupList, ThePageListsTheNewestPointsWithACheapValidityMark) {
  // Two users and two devices, one of them retired: the page must count 2 people but only 1
  // device.
  exec("INSERT INTO users(user_no,name) VALUES(1,'甲'),(2,'乙')");
  exec(
      "INSERT INTO configured_devices(device_key,address,node,name,retired_at) VALUES('a@1','a',1,'門',NULL),"
      "('b@1','b',1,'舊門','2026-01-01 00:00:00')");
  set("company_name", "  甲公司 ");
  // The order of creation matters below: the folder case is made last, so it has the highest id
  // and must come first in the list.
  const std::int64_t kept = point();
  const std::int64_t resized = point();
  const std::int64_t rewritten = point();
  const std::int64_t outside = point();
  const std::int64_t folder = point();
  auto path_of = [&](std::int64_t id) {
    return one("SELECT path FROM migration_backups WHERE id=" + std::to_string(id));
  };
  // One byte more than the size recorded for the point, which the cheap mark notices.
  write_bytes(path_of(resized), read_bytes(path_of(resized)) + "x");
  std::string same_size = read_bytes(path_of(rewritten));
  // Flips one bit in the middle: the size stays the same while the digest changes. The list still
  // marks this point valid, and only the full check before a download finds the change.
  same_size[same_size.size() / 2] ^= 1;
  write_bytes(path_of(rewritten), same_size);
  // The copy is identical in size and content, so its place outside the backup folder is all that
  // can make it invalid.
  fs::copy_file(path_of(outside), dir_.path() / "outside.sqlite");
  exec("UPDATE migration_backups SET path='" + (dir_.path() / "outside.sqlite").string() +
       "' WHERE id=" + std::to_string(outside));
  // The file has to go first, because a directory cannot be created under a name that a regular
  // file holds.
  fs::remove(path_of(folder));
  fs::create_directory(path_of(folder));
  // The flag in memory is off while the stored row says paused, so the true expected below has to
  // come from the database.
  controller::set_collection_hold_flag(false);
  exec("INSERT INTO app_settings(key,value) VALUES('restore_collection_hold','1')");

  const nlohmann::json doc = page();
  // Each default differs from the expected value, so a missing member fails the check instead of
  // passing by its default.
  EXPECT_EQ(doc.value("collection_paused", false), true);
  EXPECT_EQ(doc.value("site", ""), "甲公司");
  EXPECT_EQ(doc.value("people", -1), 2);
  EXPECT_EQ(doc.value("devices", -1), 1);
  std::map<std::int64_t, bool> valid;
  for (const auto& p : doc["backups"]) valid[p["id"].get<std::int64_t>()] = p["valid"].get<bool>();
  EXPECT_EQ(
      valid,
      (std::map<std::int64_t, bool>{
          {kept, true}, {resized, false}, {rewritten, true}, {outside, false}, {folder, false}}));
  // Its members, in their order.
  auto text = backups_page_json(db()).value();
  // Compared as raw text because the parsed document sorts its members by name and would hide
  // their written order.
  EXPECT_TRUE(text.starts_with(R"({"ok":true,"collection_paused":true,"site":"甲公司","people":2,"devices":1,)"
                               R"("backups":[{"id":)" +
                               std::to_string(folder) +
                               R"(,"label":"手動建立的安全備份",)"
                               R"("kind":"restore_guard","created_at":")"))
      << text;
  // The full check refuses the same-size change before a download.
  EXPECT_EQ(download_backup_point(db(), rewritten).error().message,
            "備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料");
  EXPECT_TRUE(download_backup_point(db(), kept));
}

TEST_F(BackupList, APointWhoseFileIsALinkIsMarkedInvalid) {
  if (platform::running_under_wine()) GTEST_SKIP() << "Wine cannot make symbolic links (CreateSymbolicLinkW is not implemented)";
  const std::int64_t kept = point();
  const std::int64_t linked = point();
  const std::string file = one("SELECT path FROM migration_backups WHERE id=" + std::to_string(linked));
  // The link leads to the whole, unchanged file, so size and content still fit and only the link
  // itself can turn the mark false.
  fs::rename(file, dir_.path() / "moved.sqlite");
  fs::create_symlink(dir_.path() / "moved.sqlite", file);
  const nlohmann::json doc = page();
  std::map<std::int64_t, bool> valid;
  for (const auto& p : doc["backups"]) valid[p["id"].get<std::int64_t>()] = p["valid"].get<bool>();
  EXPECT_EQ(valid, (std::map<std::int64_t, bool>{{kept, true}, {linked, false}}));
}

// The stored path is UTF-8 text: read back as a file name it must name the same file on every system, Windows'
// wide names included.
TEST_F(BackupList, APointBesideADatabaseInAFolderWithAChineseNameIsListedValidAndDownloads) {
  const fs::path folder = dir_.path() / platform::utf8_path("門禁資料");
  fs::create_directories(folder);
  // A second database beside the fixture's own. Its points must land in backups/migration under
  // its own folder, which the parent path check confirms.
  auto site = core::open_database(platform::path_utf8(folder / "site.db"));
  ASSERT_TRUE(site) << site.error().message;
  auto id = create_backup_point(*site, "手動建立的安全備份", kKindRestoreGuard);
  ASSERT_TRUE(id) << id.error().message;
  const std::string stored =
      vorn::test::db_one(*site, "SELECT path FROM migration_backups WHERE id=" + std::to_string(*id));
  EXPECT_TRUE(fs::is_regular_file(platform::utf8_path(stored))) << stored;
  EXPECT_EQ(platform::utf8_path(stored).parent_path(), folder / "backups" / "migration");
  auto text = backups_page_json(*site);
  ASSERT_TRUE(text) << text.error().message;
  const auto doc = nlohmann::json::parse(*text);
  ASSERT_EQ(doc["backups"].size(), 1u);
  EXPECT_EQ(doc["backups"][0]["valid"], true);
  auto downloaded = download_backup_point(*site, *id);
  EXPECT_TRUE(downloaded) << downloaded.error().message;
}

TEST_F(BackupList, AtMostEightyPointsHighestIdFirst) {
  const std::string file = (points() / "migration-1-restore_guard.sqlite").string();
  // The recursive query counts from 1 to 81 and the table starts empty, so the ids are 1 to 81.
  // With 80 listed, highest first, the list runs from 81 down to 2 and id 1 drops out.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<81) INSERT INTO "
      "migration_backups(label,kind,path,sha256,size_bytes) SELECT 'p'||i,'restore_guard','" +
      file + "','x',1 FROM n");
  const nlohmann::json doc = page();
  ASSERT_EQ(doc["backups"].size(), 80u);
  EXPECT_EQ(doc["backups"][0]["id"], 81);
  EXPECT_EQ(doc["backups"][79]["id"], 2);
  EXPECT_EQ(doc["backups"][0]["valid"], false);  // no file there at all
  EXPECT_EQ(doc.value("collection_paused", true), false);
  EXPECT_EQ(doc.value("site", "?"), "");
}

TEST_F(BackupList, DownloadNamesCarryTheSiteAndThePointsTime) {
  // Point 5 has a full time, point 6 only a date, and 99 has no row at all. Without a full time
  // the name falls back to the id, as in "甲_6.sqlite".
  exec(
      "INSERT INTO migration_backups(id,label,kind,path,sha256,size_bytes,created_at) VALUES"
      "(5,'a','restore_guard','/x','x',1,'2024-03-05 07:08:09'),(6,'b','restore_guard','/x','x',1,'2024-03-05')");
  struct Case {
    const char* company;
    std::int64_t id;
    const char* plain;
    const char* full;
  };
  // Each forbidden or control character becomes one underscore, after the outer spaces are
  // trimmed. The third name keeps 8 such characters, so 8 underscores and the separator make 9
  // before the date. U+0085 is two bytes in UTF-8 but still gives one underscore. An empty name
  // becomes "vorn-access", and seconds are dropped: 07:08:09 gives 0708.
  const Case cases[] = {
      {"A/B 公司", 5, "vorn-access-backup-2024-03-05_0708.sqlite", "A_B 公司_2024-03-05_0708.sqlite"},
      {"", 5, "vorn-access-backup-2024-03-05_0708.sqlite", "vorn-access_2024-03-05_0708.sqlite"},
      {" \\:*?\"<>| ", 5, "vorn-access-backup-2024-03-05_0708.sqlite", "_________2024-03-05_0708.sqlite"},
      {"甲\t乙\xC2\x85丙\x7F", 5, "vorn-access-backup-2024-03-05_0708.sqlite", "甲_乙_丙__2024-03-05_0708.sqlite"},
      {"甲", 6, "vorn-access-backup-6.sqlite", "甲_6.sqlite"},
      {"甲", 99, "vorn-access-backup-99.sqlite", "甲_99.sqlite"},
  };
  for (const Case& c : cases) {
    set("company_name", c.company);
    const DownloadName name = backup_download_name(db(), c.id);
    EXPECT_EQ(name.plain, c.plain) << c.company;
    EXPECT_EQ(name.full, c.full) << c.company;
  }
}

}  // namespace
}  // namespace vorn::backup
