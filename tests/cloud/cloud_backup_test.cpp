// The cloud backup against the fake cloud service on loopback with real database files: the upload's request
// (headers in order, the gzip header, both digests) and its limits, the switch with its owed deletion, the
// status object, and the fetch of a copy into a restore point with every check on the way.
#include <gtest/gtest.h>

#include <random>

#include "backup/snapshot.h"
#include "cloud/cloud_backup.h"
#include "cloud/digest.h"
#include "cloud_site.h"
#include "core/settings.h"
#include "core/text.h"
#include "support/db_fixture.h"
#include "support/file_bytes.h"

namespace vorn::cloud {
namespace {

using fake_cloud::CopyFault;
using fake_cloud::Fault;
using test::CloudSite;
using test::gunzip;
using vorn::test::read_bytes;
using vorn::test::write_bytes;

// The seed is fixed and the standard defines this generator's sequence, so the bytes are the same
// in every run. They hardly compress, which keeps the gzip size close to n.
std::string noise(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(CloudBackupUpload, SendsOneGzipMemberWithItsHeadersInOrderAndRecordsTheDay) {
  CloudSite site;
  const std::string file = site.dir.file("daily.sqlite");
  ASSERT_TRUE(backup::backup_database_to_file(site.db_path, file));
  const std::string plain = read_bytes(file);
  site.change([](CloudState& s) { s.backup_keep = 12; });

  auto sent = upload_cloud_backup(site.db_path, site.fake.base(), file, "2026-05-01");
  ASSERT_TRUE(sent) << sent.error().message;
  auto puts = site.fake.requests_to("/api/v1/backup");
  ASSERT_EQ(puts.size(), 1u);
  const auto& r = puts[0];
  EXPECT_EQ(r.method, "PUT");
  std::vector<std::pair<std::string, std::string>> ours;
  // Only the client's own headers are kept, in the order they arrived, so the comparison below
  // also catches a swapped, repeated or unexpected X-Backup- header.
  for (const auto& h : r.headers)
    if (h.first == "Authorization" || h.first == "Content-Type" || h.first.starts_with("X-Backup-")) ours.push_back(h);
  // One digest covers the compressed body as sent and the other the file before compression; the
  // plain size goes with the second.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Authorization", "Bearer s1.k1"},
      {"Content-Type", "application/gzip"},
      {"X-Backup-Day", "2026-05-01"},
      {"X-Backup-Sha256", sha256_hex_of(r.body)},
      {"X-Backup-Plain-Sha256", sha256_hex_of(plain)},
      {"X-Backup-Plain-Size", std::to_string(plain.size())},
      {"X-Backup-Version", "0.2.157"},
      {"X-Backup-Keep", "12"},
  };
  EXPECT_EQ(ours, expected);
  // This is the fixed gzip header: the two magic bytes, method 8 for deflate, no flags, a zero
  // time stamp, no extra flags, and 0xff for an unknown system. With no time and no file name in
  // it, the header does not vary between runs.
  EXPECT_EQ(r.body.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_EQ(gunzip(r.body), plain);
  // The upload returns the compressed size, the same number that is recorded as backup_size.
  EXPECT_EQ(*sent, r.body.size());
  const CloudState s = site.state();
  EXPECT_EQ(s.backup_day, "2026-05-01");
  EXPECT_EQ(s.backup_size, r.body.size());
  // A successful upload stamps the attempt and the success with the same time. After a failure
  // backup_ok_at must keep its older value, which the next test checks.
  EXPECT_EQ(s.backup_ok_at, s.backup_try_at);
  EXPECT_NE(s.backup_ok_at, 0u);

  // keep 0 sends no X-Backup-Keep.
  site.change([](CloudState& c) { c.backup_keep = 0; });
  ASSERT_TRUE(upload_cloud_backup(site.db_path, site.fake.base(), file, "2026-05-02"));
  EXPECT_EQ(site.fake.requests_to("/api/v1/backup").back().header("X-Backup-Keep"), "");
}

TEST(CloudBackupUpload, FailuresAreRecordedWithoutTouchingTheLastGoodUpload) {
  CloudSite site;
  const std::string file = site.dir.file("daily.sqlite");
  // The upload succeeds with this plain text, so it does not depend on the file being a database
  // that can be opened.
  write_bytes(file, "SQLite format 3" + std::string(5000, 'a'));
  ASSERT_TRUE(upload_cloud_backup(site.db_path, site.fake.base(), file, "2026-05-01"));
  // This state is the baseline for the loop: each failure below may change the error and the
  // counter, but not the day, size or time of this upload.
  const CloudState good = site.state();

  const std::string big = site.dir.file("big.sqlite"), empty = site.dir.file("empty.sqlite");
  // 3 MiB of noise stays above the 2 MB limit after compression and below the default limit, so
  // the same file serves for a refusal in the loop and for a success after it.
  write_bytes(big, noise(3 * 1024 * 1024));
  write_bytes(empty, "");
  struct Case {
    const char* what;
    std::string file;
    std::string message;
    std::function<void()> before;
  };
  // Each before step runs just ahead of its upload. The limit of 2 set by the first case stays in
  // the state for the later ones, which the small file does not reach; the faults are cleared
  // after every case.
  const Case cases[] = {
      {"over the cloud's limit", big, "備份檔壓縮後超過 2 MB，無法上傳到雲端；本機與第二份備份不受影響",
       [&] { site.change([](CloudState& s) { s.backup_max_mb = 2; }); }},
      {"empty", empty, "備份檔是空的", [] {}},
      {"missing", site.dir.file("none.sqlite"), "無法讀取備份檔：No such file or directory (os error 2)", [] {}},
      {"refused", file, "雲端服務暫時無法處理", [&] { site.fake.set_fault("/api/v1/backup", Fault::refuse_500); }},
      {"refused: ok as a text", file, "字串的 ok", [&] { site.fake.set_fault("/api/v1/backup", Fault::ok_as_text); }},
      {"not json", file, "雲端服務的回應無法辨識", [&] { site.fake.set_fault("/api/v1/backup", Fault::not_json); }},
      {"unreachable", file, "無法連線雲端服務，請確認這台電腦可以上網",
       [&] { site.fake.set_fault("/api/v1/backup", Fault::drop); }},
  };
  // The system's words for an error are its own: Windows (and Wine) word a missing file otherwise, so there the
  // message is compared around them, up to the error's number.
  auto same_message = [](const std::string& actual, const std::string& expected) {
#ifdef _WIN32
    const auto words = expected.find("：");
    const auto number = expected.rfind(" (os error ");
    if (words != std::string::npos && number != std::string::npos && number > words) {
      // The full-width colon takes three bytes in UTF-8, hence the + 3. The part up to and
      // including it and the part from " (os error " on must agree, and only the system's wording
      // between them may differ. Messages without both marks are compared whole.
      return actual.starts_with(expected.substr(0, words + 3)) && actual.ends_with(expected.substr(number));
    }
#endif
    return actual == expected;
  };
  std::uint32_t fails = 0;
  for (const Case& c : cases) {
    c.before();
    // The fake keeps its requests across the cases, so the count is taken before each upload and
    // only the difference is checked.
    const std::size_t puts = site.fake.requests_to("/api/v1/backup").size();
    auto r = upload_cloud_backup(site.db_path, site.fake.base(), c.file, "2026-05-09");
    ASSERT_FALSE(r) << c.what;
    EXPECT_PRED2(same_message, r.error().message, c.message) << c.what;
    const CloudState s = site.state();
    EXPECT_PRED2(same_message, s.backup_error, c.message) << c.what;
    // The counter goes up by one for every failure, including those refused before a request:
    // after the seven cases it stands at 7, and the next success sets it back to 0.
    EXPECT_EQ(s.backup_fails, ++fails) << c.what;
    EXPECT_EQ(s.backup_day, good.backup_day) << c.what;
    EXPECT_EQ(s.backup_size, good.backup_size) << c.what;
    EXPECT_EQ(s.backup_ok_at, good.backup_ok_at) << c.what;
    // Nothing is sent for a file refused before the request.
    const bool sent = std::string_view(c.what).starts_with("refused") || std::string_view(c.what) == "not json" ||
                      std::string_view(c.what) == "unreachable";
    // The unreachable case counts as sent, because the fake records the request even though the
    // client gets no answer.
    EXPECT_EQ(site.fake.requests_to("/api/v1/backup").size(), puts + (sent ? 1 : 0)) << c.what;
    site.fake.clear_faults();
  }
  // The limit of 95 MiB applies while the cloud has named none.
  site.change([](CloudState& s) { s.backup_max_mb = 0; });
  // The file that was refused under the limit of 2 now goes through. The success also clears the
  // error text and the failure count.
  auto uploaded = upload_cloud_backup(site.db_path, site.fake.base(), big, "2026-05-10");
  ASSERT_TRUE(uploaded) << uploaded.error().message;
  EXPECT_EQ(site.state().backup_fails, 0u);
  EXPECT_EQ(site.state().backup_error, "");

  // An unregistered site records nothing.
  std::filesystem::remove(cloud_state_path(site.db_path));
  EXPECT_EQ(upload_cloud_backup(site.db_path, site.fake.base(), file, "2026-05-11").error().message, "尚未註冊雲端服務");
  EXPECT_FALSE(std::filesystem::exists(cloud_state_path(site.db_path)));
}

TEST(CloudBackupSettings, SwitchingOnAndOffRecordsConsentAndOwesTheDeletionWhenTheCloudIsAway) {
  CloudSite site;
  // 101 is one past the top of the range, and the 100 in the next call is the highest count
  // accepted.
  EXPECT_EQ(save_cloud_backup_settings(site.db_path, true, 101, "admin").error().message, "保留份數請輸入 1～100");
  // The 70-character name is stored cut to 60 characters.
  auto on = save_cloud_backup_settings(site.db_path, true, 100, std::string(70, 'a'));
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, "已開啟雲端備份，幾分鐘內會上傳最近一份每日備份");
  CloudState s = site.state();
  EXPECT_TRUE(s.backup_enabled);
  EXPECT_EQ(s.backup_keep, 100u);
  EXPECT_EQ(s.backup_consent_by, std::string(60, 'a'));
  EXPECT_NE(s.backup_consent_at, 0u);
  // The backup is already on, so this call only saves the count: the consent keeps the name of
  // whoever switched it on, not "other". The value 0 lies outside the range named in the error
  // text but is accepted; an upload then leaves out X-Backup-Keep.
  EXPECT_EQ(*save_cloud_backup_settings(site.db_path, true, 0, "other"), "已儲存");
  EXPECT_EQ(site.state().backup_consent_by, std::string(60, 'a'));
  EXPECT_EQ(site.state().backup_keep, 0u);

  // With the deletion unanswered, switching off still succeeds on this machine. The consent is
  // cleared at once and backup_purge keeps the deletion as owed.
  site.fake.set_fault("/api/v1/backups", Fault::drop);
  EXPECT_EQ(*save_cloud_backup_settings(site.db_path, false, 0, "admin"),
            "已關閉雲端備份；目前連不上雲端服務，連上後會自動刪除雲端上的備份");
  s = site.state();
  EXPECT_FALSE(s.backup_enabled);
  EXPECT_TRUE(s.backup_purge);
  EXPECT_EQ(s.backup_consent_by, "");
  // The failed deletion counts as an attempt and leaves its time here; switching on again sets it
  // back to 0.
  EXPECT_NE(s.backup_try_at, 0u);
  // Switching on again clears the owed deletion; off with the cloud reachable deletes at once.
  site.fake.clear_faults();
  ASSERT_TRUE(save_cloud_backup_settings(site.db_path, true, 0, "admin"));
  EXPECT_FALSE(site.state().backup_purge);
  EXPECT_EQ(site.state().backup_try_at, 0u);
  // The copy gives the deletion something to remove, so the empty list below proves that it
  // reached the cloud.
  site.fake.add_backup_copy("2026-05-01", "x");
  EXPECT_EQ(*save_cloud_backup_settings(site.db_path, false, 0, "admin"), "已關閉雲端備份，雲端上的備份已全部刪除");
  EXPECT_FALSE(site.state().backup_purge);
  EXPECT_TRUE(site.fake.backup_copies().empty());

  std::filesystem::remove(cloud_state_path(site.db_path));
  EXPECT_EQ(save_cloud_backup_settings(site.db_path, true, 0, "admin").error().message,
            "尚未註冊雲端服務；註冊後才能使用雲端備份");
}

TEST(CloudBackupStatus, ShowsTheRecordAndTheCloudsListingAndKeepsItsLimit) {
  CloudSite site;
  site.fake.add_backup_copy("2026-05-01", "abc");
  site.fake.set_backup_max_mb(120);
  auto status = nlohmann::json::parse(cloud_backup_status(site.db_path));
  std::vector<std::string> names;
  for (auto& [k, v] : status.items()) names.push_back(k);
  // The count pins the number of top-level keys, so adding or dropping a field of the status
  // object has to be matched here.
  EXPECT_EQ(status.size(), 19u);
  EXPECT_EQ(status["registered"], true);
  EXPECT_EQ(status["backups"][0]["day"], "2026-05-01");
  EXPECT_EQ(status["keep_default"], 7);
  EXPECT_EQ(status["max_mb"], 120);
  EXPECT_EQ(status["remote_error"], "");
  // Asking for the status also writes to the state file: the limit named by the cloud's listing is
  // kept there as backup_max_mb, which later uploads are checked against.
  EXPECT_EQ(site.state().backup_max_mb, 120u);
  EXPECT_EQ(site.fake.requests_to("/api/v1/backups")[0].body, "{}");

  // A failed listing does not fail the status. The reason goes into remote_error, and backups is
  // still an array, only empty, so a reader can loop over it without a null check.
  site.fake.set_fault("/api/v1/backups", Fault::refuse_500);
  status = nlohmann::json::parse(cloud_backup_status(site.db_path));
  EXPECT_EQ(status["remote_error"], "雲端服務暫時無法處理");
  EXPECT_EQ(status["backups"], nlohmann::json::array());

  std::filesystem::remove(cloud_state_path(site.db_path));
  EXPECT_EQ(cloud_backup_status(site.db_path), R"({"ok":true,"registered":false})");
}

TEST(CloudBackupUploadNow, RefusesWhileOffAndLeavesNoSnapshotBehind) {
  CloudSite site;
  // The switch is checked before anything is sent, as the empty request list on the next line
  // shows.
  EXPECT_EQ(cloud_backup_upload_now(site.db_path).error().message, "請先開啟「同時上傳到雲端」");
  EXPECT_TRUE(site.fake.requests().empty());
  // The flag is set directly in the state, so the upload is tested without the settings call and
  // its consent record.
  site.change([](CloudState& s) { s.backup_enabled = true; });
  auto done = cloud_backup_upload_now(site.db_path);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(done->starts_with("已上傳到雲端（") && done->ends_with(" KB）")) << *done;
  EXPECT_EQ(site.state().backup_day, core::format_local_date(core::unix_now()));
  // The upload works from a temporary snapshot beside the database, and none with this prefix may
  // remain once it has finished.
  for (const auto& name : vorn::test::sorted_names(site.dir.path()))
    EXPECT_FALSE(name.starts_with(".cloud-upload-")) << name;
  // Below 1 MiB the size is given in whole KB, rounded down but never below 1: 1 byte gives 1 KB,
  // and 1,048,575 / 1024 = 1023.99 gives 1023 KB. From 1 MiB on it has one decimal, so 1,572,864 /
  // 1,048,576 gives 1.5 MB.
  EXPECT_EQ(upload_size_text(1), "1 KB");
  EXPECT_EQ(upload_size_text(1'048'575), "1023 KB");
  EXPECT_EQ(upload_size_text(1'048'576), "1.0 MB");
  EXPECT_EQ(upload_size_text(1'572'864), "1.5 MB");
}

TEST(CloudBackupFetch, TurnsAVerifiedCopyIntoARestorePointAndRefusesEveryBadOne) {
  CloudSite site;
  const std::string file = site.dir.file("copy.sqlite");
  ASSERT_TRUE(backup::backup_database_to_file(site.db_path, file));
  site.fake.add_backup_copy("2026-05-01", read_bytes(file));
  // This copy downloads and passes the digest check like a good one, so only the import can refuse
  // it.
  site.fake.add_backup_copy("2026-05-02", "not a database");
  auto db = site.db();
  struct Case {
    const char* day;
    CopyFault fault;
    const char* message;
  };
  // The first two days fail on their form, one with month 13 and one without the leading zero. The
  // third is well formed but has no copy. The rest have a copy and fail during or after the
  // download.
  const Case refused[] = {
      {"2025-13-01", CopyFault::none, "備份日期格式不正確"},
      {"2026-5-01", CopyFault::none, "備份日期格式不正確"},
      {"2026-05-09", CopyFault::none, "雲端沒有這一天的備份"},
      {"2026-05-01", CopyFault::upper_case_digest, "下載的雲端備份與校驗碼不符，沒有載入"},
      {"2026-05-01", CopyFault::wrong_bytes, "下載的雲端備份與校驗碼不符，沒有載入"},
      {"2026-05-01", CopyFault::oversize, "下載雲端備份中斷，請再試一次"},
      {"2026-05-02", CopyFault::none, nullptr},  // the import's own refusal
  };
  for (const Case& c : refused) {
    site.fake.set_copy_fault(c.fault);
    auto r = fetch_cloud_backup(db, site.db_path, c.day);
    ASSERT_FALSE(r) << c.day;
    // A null message marks the refusal that comes from the import, where only the beginning of the
    // text is compared.
    if (c.message) EXPECT_EQ(r.error().message, c.message) << c.day;
    else EXPECT_TRUE(r.error().message.starts_with("檔案不是可用的系統資料庫備份")) << r.error().message;
  }
  // None of the refusals above may leave a row behind, not even the one that got as far as the
  // import.
  EXPECT_EQ(vorn::test::db_one(db, "SELECT COUNT(*) FROM migration_backups"), "0");
  site.fake.set_copy_fault(CopyFault::none);
  auto id = fetch_cloud_backup(db, site.db_path, "2026-05-01");
  ASSERT_TRUE(id) << id.error().message;
  // The restore point's label carries the day in a made-up file name, so the user can tell which
  // cloud copy it came from.
  EXPECT_EQ(vorn::test::db_one(db, "SELECT kind||'|'||label FROM migration_backups WHERE id=" + std::to_string(*id)),
            "restored_point|外部備份 · 雲端備份-2026-05-01.sqlite");
  auto asked = site.fake.requests_to("/api/v1/backup/file").back();
  EXPECT_EQ(asked.target, "/api/v1/backup/file?day=2026-05-01");
  EXPECT_EQ(asked.header("Authorization"), "Bearer s1.k1");
}

TEST(CloudBackupFetch, AcceptsExactly128MiBDecompressedAndNotOneByteMore) {
  CloudSite site;
  auto db = site.db();
  // 134,217,728 is 128 × 1024 × 1024. Zeros compress to about a thousandth of their size, so the
  // download itself stays small and the limit on the decompressed size is what decides.
  site.fake.add_backup_copy("2026-05-01", std::string(134'217'728, '\0'));
  site.fake.add_backup_copy("2026-05-02", std::string(134'217'729, '\0'));
  // The first passes the size check and reaches the import, which finds no database in it.
  EXPECT_TRUE(fetch_cloud_backup(db, site.db_path, "2026-05-01").error().message.starts_with("檔案不是可用的系統資料庫備份"));
  EXPECT_EQ(fetch_cloud_backup(db, site.db_path, "2026-05-02").error().message, "雲端備份解壓後超過 128 MB，無法載入");
}

}  // namespace
}  // namespace vorn::cloud
