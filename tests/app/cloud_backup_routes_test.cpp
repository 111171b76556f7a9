// The cloud backup routes, the dealer lookup and the dealer's pictures over real HTTP against the fake cloud
// service: the refusals, the switch and the manual upload with its request and audit rows, the fetch into a
// restore point, the status object, and a picture fetched by the heartbeat then served with its own reply head.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/digest.h"
#include "fake_cloud/fake_cloud.h"
#include "support/cloud_site.h"
#include "core/settings.h"
#include "core/text.h"
#include "support/db_fixture.h"
#include "support/file_bytes.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;
using fake_cloud::FakeCloud;

// The server's site registered as s1/k1 with the fake.
struct Site {
  cloud::CloudState state() { return registered.state(); }
  // Members are built in this order: registered needs the running fake and the server's database
  // path, so it stands last and is destroyed first.
  FakeCloud fake;
  AuthServer server;
  vorn::test::RegisteredCloudSite registered{fake, server.db_path()};
};

TEST(CloudBackupRoutes, RefuseWhatTheyMustBeforeSendingAnything) {
  Site site;
  auto db = site.server.db();
  auto admin = make_caller(db, "admin", "system");
  auto people = make_caller(db, "clerk", "people");
  auto& server = site.server;

  // Nothing has been switched on yet, and that alone refuses the upload. The audit list below
  // shows it as a failed row with an empty target.
  auto upload = server.post("/api/backups/cloud/upload", "", admin.headers(true));
  EXPECT_EQ(upload.status, "400 Bad Request");
  EXPECT_EQ(upload.body, R"({"ok":false,"msg":"請先開啟「同時上傳到雲端」"})");
  // A keep over 100 is refused, also one too large for 32 or 64 bits (not read as 0 or wrapped); the audit names
  // the number read, the largest one for a text beyond 64 bits.
  for (const char* keep : {"101", "4294967296", "4294967397", "18446744073709551616"}) {
    // 4294967296 is 2^32 and would wrap to 0 in 32 bits; 4294967397 is 2^32 + 101 and would wrap
    // to 101. Both stand unchanged in the audit below. 18446744073709551616 is 2^64, one more than
    // 64 bits hold, so its row names 18446744073709551615.
    auto r = server.post("/api/backups/cloud/settings", std::string("enabled=1&keep=") + keep, admin.headers(true));
    EXPECT_EQ(r.status, "400 Bad Request") << keep;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"保留份數請輸入 1～100"})") << keep;
  }
  // The day has the right shape but there is no month 13, so the refusal looks at the value and
  // not only at the pattern.
  auto day = server.post("/api/backups/cloud/fetch", "day=2025-13-01", admin.headers(true));
  EXPECT_EQ(day.status, "400 Bad Request");
  EXPECT_EQ(day.body, R"({"ok":false,"msg":"備份日期格式不正確"})");
  EXPECT_TRUE(site.fake.requests().empty());
  // A NULL target would turn the whole joined text into NULL, hence the COALESCE. The query runs
  // before the requests without the right below, so the list covers only the six made by the
  // admin.
  EXPECT_EQ(vorn::test::db_rows(db, "SELECT action||'|'||COALESCE(target,'')||'|'||outcome FROM auth_audit WHERE "
                                    "action LIKE 'cloud_backup%' ORDER BY id"),
            (std::vector<std::string>{"cloud_backup_upload||failed", "cloud_backup_on|keep=101|failed",
                                      "cloud_backup_on|keep=4294967296|failed", "cloud_backup_on|keep=4294967397|failed",
                                      "cloud_backup_on|keep=18446744073709551615|failed",
                                      "cloud_backup_fetch|day=2025-13-01|failed"}));

  // Without the system word: 403 before any work.
  for (const char* path : {"/api/backups/cloud/settings", "/api/backups/cloud/upload", "/api/backups/cloud/fetch"}) {
    auto r = server.post(path, "enabled=1", people.headers(true));
    EXPECT_EQ(r.status, "403 Forbidden") << path;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"需要管理者權限"})") << path;
  }
  EXPECT_EQ(server.get("/api/backups/cloud", people.headers(false)).status, "403 Forbidden");
  EXPECT_EQ(server.get("/api/cloud/dealer?code=ABC", people.headers(false)).status, "403 Forbidden");
  // The refused requests above carried enabled=1, so this shows that neither a bad keep nor a
  // missing right switches the backup on halfway.
  EXPECT_FALSE(site.state().backup_enabled);
  // A keep that is not a number is 0.
  auto on = server.post("/api/backups/cloud/settings", "enabled=1&keep=x7", admin.headers(true));
  // "x7" is read as 0, and 0 is accepted although the refusal text speaks of 1 to 100: only a keep
  // over 100 is turned away.
  EXPECT_EQ(on.body, R"({"ok":true,"msg":"已開啟雲端備份，幾分鐘內會上傳最近一份每日備份"})");
  EXPECT_EQ(site.state().backup_keep, 0u);
  EXPECT_EQ(site.state().backup_consent_by, "admin");
  // The audit names the number read, as the operation got it.
  EXPECT_EQ(vorn::test::db_one(db, "SELECT target||'|'||outcome FROM auth_audit WHERE action='cloud_backup_on' "
                                   "ORDER BY id DESC LIMIT 1"),
            "keep=0|ok");
}

// The steps build on each other: the upload is refused while the switch is off, the fetch needs
// the uploaded copy, and switching off deletes it, so that comes last.
TEST(CloudBackupRoutes, SwitchOnUploadAFreshSnapshotFetchItBackAndShowTheStatus) {
  Site site;
  auto db = site.server.db();
  auto admin = make_caller(db, "admin", "system");
  auto& server = site.server;

  // An empty keep is accepted like a missing number and is audited below as keep=0.
  auto on = server.post("/api/backups/cloud/settings", "enabled=1&keep=", admin.headers(true));
  ASSERT_EQ(on.status, "200 OK");
  auto up = server.post("/api/backups/cloud/upload", "", admin.headers(true));
  ASSERT_EQ(up.status, "200 OK") << up.body;
  const std::string msg = json_of(up)["msg"];
  // Only the two ends of the message are compared, because the size between them depends on the
  // snapshot.
  EXPECT_TRUE(msg.starts_with("已上傳到雲端（") && msg.ends_with(" KB）")) << msg;
  auto put = site.fake.requests_to("/api/v1/backup");
  ASSERT_EQ(put.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [n, v] : put[0].headers)
    if (n == "Authorization" || n == "Content-Type" || n.starts_with("X-Backup-")) names.push_back(n);
  // The loop keeps only these kinds of header, so others may be sent freely, but these must be
  // complete and in this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Content-Type", "X-Backup-Day", "X-Backup-Sha256",
                                             "X-Backup-Plain-Sha256", "X-Backup-Plain-Size", "X-Backup-Version"}));
  // The copy is filed under the local date, not the UTC one; the fetch below names the same day.
  const std::string today = core::format_local_date(core::unix_now());
  EXPECT_EQ(put[0].header("X-Backup-Day"), today);
  // This digest covers the body as sent, that is the compressed bytes; the digest of the plain
  // data travels in its own header.
  EXPECT_EQ(put[0].header("X-Backup-Sha256"), cloud::sha256_hex_of(put[0].body));
  // The body starts with a fixed gzip header whose time field is zero. The length 10 has to be
  // given: the literal holds zero bytes, and without it the string would end after the first
  // three.
  EXPECT_EQ(put[0].body.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  const auto folder = std::filesystem::path(server.db_path()).parent_path();
  // The upload's working files would lie next to the database under this prefix; none may remain
  // once it has answered.
  for (const auto& name : vorn::test::sorted_names(folder)) EXPECT_FALSE(name.starts_with(".cloud-upload-")) << name;

  auto status = server.get("/api/backups/cloud", admin.headers(false));
  ASSERT_EQ(status.status, "200 OK");
  auto s = json_of(status);
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["last_day"], today);
  EXPECT_EQ(s["backups"][0]["day"], today);
  EXPECT_EQ(s["remote_error"], "");

  auto fetched = server.post("/api/backups/cloud/fetch", "day=" + today, admin.headers(true));
  ASSERT_EQ(fetched.status, "200 OK") << fetched.body;
  // The restore point just made has the highest id, and the reply must name that same id.
  const std::string id = vorn::test::db_one(db, "SELECT MAX(id) FROM migration_backups");
  EXPECT_EQ(json_of(fetched)["msg"],
            "已下載到這台，還原點 #" + id + "；要用這份資料請在「安全還原點」按「完整還原」");
  EXPECT_EQ(vorn::test::db_one(db, "SELECT label FROM migration_backups WHERE id=" + id),
            "外部備份 · 雲端備份-" + today + ".sqlite");
  // The same day was fetched without trouble a moment ago. With its digest in upper case it is
  // refused, so the digests are compared as text, with their case.
  site.fake.set_copy_fault(fake_cloud::CopyFault::upper_case_digest);
  auto upper = server.post("/api/backups/cloud/fetch", "day=" + today, admin.headers(true));
  EXPECT_EQ(upper.body, R"({"ok":false,"msg":"下載的雲端備份與校驗碼不符，沒有載入"})");

  // Both fetches name the same day and differ only in the outcome: a download that fails its check
  // is audited too. The switch-off comes later and is not in this list.
  EXPECT_EQ(vorn::test::db_rows(db, "SELECT action||'|'||COALESCE(target,'')||'|'||outcome FROM auth_audit WHERE "
                                    "action LIKE 'cloud_backup%' ORDER BY id"),
            (std::vector<std::string>{"cloud_backup_on|keep=0|ok", "cloud_backup_upload||ok",
                                      "cloud_backup_fetch|day=" + today + "|ok",
                                      "cloud_backup_fetch|day=" + today + "|failed"}));

  // Off: the copies at the cloud are deleted at once.
  auto off = server.post("/api/backups/cloud/settings", "enabled=0", admin.headers(true));
  EXPECT_EQ(off.body, R"({"ok":true,"msg":"已關閉雲端備份，雲端上的備份已全部刪除"})");
  // This asks the fake's own store, so the deletion must have reached the service and not only the
  // local state.
  EXPECT_TRUE(site.fake.backup_copies().empty());
}

TEST(CloudDealerRoute, LooksTheRawCodeUpAndAnswers200EitherWay) {
  Site site;
  auto db = site.server.db();
  auto admin = make_caller(db, "admin", "system");
  site.fake.set_dealer("ABC123", "某某科技");
  // The code stands between two other parameters: it is found by its name and ends at the next
  // "&".
  auto found = site.server.get("/api/cloud/dealer?x=1&code=ABC123&y=2", admin.headers(false));
  EXPECT_EQ(found.status, "200 OK");
  EXPECT_EQ(found.body, R"({"name":"某某科技","ok":true})");
  auto unknown = site.server.get("/api/cloud/dealer?code=XYZ", admin.headers(false));
  // An unknown code is not an HTTP error; a caller has to look at ok, not at the status.
  EXPECT_EQ(unknown.status, "200 OK");
  EXPECT_EQ(unknown.body, R"({"ok":false,"msg":"查不到這個代碼"})");
  // Taken as sent, not decoded: "AB%2012" holds a "%" and is refused without a request.
  EXPECT_EQ(site.server.get("/api/cloud/dealer?code=AB%2012", admin.headers(false)).body,
            R"({"ok":false,"msg":"查不到這個代碼"})");
  EXPECT_EQ(site.server.get("/api/cloud/dealer", admin.headers(false)).body, R"({"ok":false,"msg":"查不到這個代碼"})");
  // Of the four lookups only ABC123 and XYZ were sent; the code with "%" and the missing one were
  // answered here.
  EXPECT_EQ(site.fake.requests_to("/api/v1/dealer").size(), 2u);
}

TEST(BrandPicturesOverHttp, APictureFetchedAfterTheManualHeartbeatIsServedWithItsOwnReplyHead) {
  Site site;
  auto db = site.server.db();
  auto admin = make_caller(db, "admin", "system");
  // The length is given because the literal holds zero bytes: 8 bytes of PNG signature, 4 of chunk
  // length and 4 for IHDR make 16.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // The rest is filler, 116 bytes in all: no complete picture, yet it is fetched and served
  // unchanged.
  png += std::string(100, 'z');
  site.fake.set_brand_image("logo", png);
  // The push carries only the picture's SHA-256, not its bytes, so the program has to fetch the
  // picture itself. The sync below must come first, or there would be nothing to serve.
  site.fake.set_push(nlohmann::json{{"params", {{"brand", {{"name", "甲經銷"}, {"logo", cloud::sha256_hex_of(png)}}}}}});
  auto sync = site.server.post("/api/cloud/sync", "", admin.headers(true));
  ASSERT_EQ(sync.status, "200 OK") << sync.body;
  EXPECT_EQ(sync.body, R"({"ok":true,"msg":"已和雲端服務同步"})");

  // The request has no caller's headers, so the picture is served without a login. Its v=1 is not
  // the v that the brand object gives, and the picture is still served.
  auto image = site.server.get("/api/brand/image?kind=logo&v=1");
  ASSERT_EQ(image.status, "200 OK");
  EXPECT_EQ(image.body, png);
  // The + 4 takes in the blank line that ends the head. Comparing the whole head also catches an
  // added, missing or moved header line.
  EXPECT_EQ(image.raw.substr(0, image.raw.find("\r\n\r\n") + 4),
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png.size()) +
                "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n");
  auto brand = json_of(site.server.get("/api/brand"));
  EXPECT_EQ(brand["name"], "甲經銷");
  EXPECT_EQ(brand["logo"], true);
  // The v is the first 8 characters of the picture's digest, so it follows the content and not the
  // time of the fetch.
  EXPECT_EQ(brand["v"], cloud::sha256_hex_of(png).substr(0, 8));
}

}  // namespace
}  // namespace vorn::app
