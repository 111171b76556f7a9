// The backup routes over real HTTP: a point made by hand, listed with its mark and downloaded under its two names
// with the audit row, the schedule read and saved, a restore, an import, a switch and a clear; refused requests
// change nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "../auth/auth_server.h"
#include "msg_body.h"
#include "backup/backup_list.h"
#include "backup/snapshot.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "web/reply.h"

namespace vorn::app {
namespace {

namespace fs = std::filesystem;

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;

// Sends backup and schedule requests to a test server and checks each reply against the database
// rows, the files beside the database and the audit table. Every test starts its own server, takes
// a second database handle from it, and makes a caller whose headers accompany the requests:
// headers(true) for posts, headers(false) for gets. Steps inside a test depend on the ones before,
// since points, users and holds left by one request are what the next one meets. The count helper
// accepts a table name with an optional WHERE clause and gives -1 for a missing value, so that
// cannot pass as an empty table.
long long count(core::Db& db, const std::string& from) {
  return db.query_int("SELECT count(*) FROM " + from).value().value_or(-1);
}

TEST(BackupRoutes, OnlyAnAdministratorReachesThem) {
  AuthServer server;
  auto db = server.db();
  // This account holds three permissions but not system, the one the administrators in the other
  // tests are given.
  auto staff = make_caller(db, "staff", "people,access,attendance");
  // No point with id 1 exists here, yet the download must answer 403 and not 409: the permission
  // is checked before the id is looked up.
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/api/legacy/backups"},
      {"POST", "/api/legacy/backups/create"},
      {"GET", "/api/legacy/backups/download?id=1"},
      {"POST", "/api/legacy/backups/confirm-collection"},
      {"GET", "/api/backups/schedule"},
      {"POST", "/api/backups/schedule"},
      {"GET", "/api/legacy/install/collection-status"},
      {"POST", "/api/legacy/install/confirm-collection"},
      {"POST", "/api/legacy/backups/import"},
      {"POST", "/api/legacy/backups/switch"},
      {"POST", "/api/legacy/backups/restore"},
      {"POST", "/api/legacy/backups/reset"},
  };
  for (const auto& [method, target] : routes) {
    // The string_view makes this a comparison of text; two const char* values would be compared by
    // address.
    bool post = std::string_view(method) == "POST";
    auto r = post ? server.post(target, "", staff.headers(true)) : server.get(target, staff.headers(false));
    EXPECT_EQ(r.status, "403 Forbidden") << target;
    EXPECT_EQ(r.body, msg_body(false, "需要管理者權限")) << target;
  }
  EXPECT_EQ(count(db, "migration_backups"), 0);
  // A refused create must not even leave its folder behind, so the check covers the disk as well
  // as the table.
  EXPECT_FALSE(fs::exists(fs::path(server.db_path()).parent_path() / "backups"));
}

TEST(BackupRoutes, APointIsMadeListedAndDownloadedUnderItsTwoNames) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  // The slash in the company name is deliberate: the list must show it unchanged, while the
  // download name must turn it into an underscore, giving "A_B 公司".
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('company_name','A/B 公司')"));

  auto made = server.post("/api/legacy/backups/create", "", admin.headers(true));
  EXPECT_EQ(made.status, "200 OK");
  EXPECT_EQ(made.body, msg_body(true, "已建立並驗證手動安全備份 #1。"));
  const std::string path = db.query_text("SELECT path FROM migration_backups WHERE id=1").value().value_or("");
  // Points live in backups/migration beside the database file, and the row stores the path that
  // the test later reads and alters.
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(server.db_path()).parent_path() / "backups" / "migration");
  EXPECT_EQ(db.query_text("SELECT label||'|'||kind FROM migration_backups").value().value_or(""),
            "手動建立的安全備份|restore_guard");

  auto page = server.get("/api/legacy/backups", admin.headers(false));
  ASSERT_EQ(page.status, "200 OK");
  auto doc = json_of(page);
  ASSERT_EQ(doc["backups"].size(), 1u);
  EXPECT_EQ(doc["backups"][0]["valid"], true);
  EXPECT_EQ(doc["site"], "A/B 公司");

  // The three cases are a missing id, a word, and a number with a tail. "1x" matters most: point 1
  // exists, so a parser that stopped at the first non-digit would serve it.
  for (const char* bad :
       {"/api/legacy/backups/download", "/api/legacy/backups/download?id=abc", "/api/legacy/backups/download?id=1x"}) {
    auto r = server.get(bad, admin.headers(false));
    EXPECT_EQ(r.status, "400 Bad Request") << bad;
    EXPECT_EQ(r.body, msg_body(false, "備份編號無效")) << bad;
  }
  // A well-formed id without a point is a conflict with the present data (409), not a malformed
  // request (400).
  auto unknown = server.get("/api/legacy/backups/download?id=9", admin.headers(false));
  EXPECT_EQ(unknown.status, "409 Conflict");
  EXPECT_EQ(unknown.body, msg_body(false, "找不到這個還原點，請重新整理"));
  // This has to run before the good download below, as it shows that the four refused ones wrote
  // no download row.
  EXPECT_EQ(count(db, "auth_audit WHERE action='database_backup_download'"), 0);

  auto file = server.get("/api/legacy/backups/download?id=1", admin.headers(false));
  ASSERT_EQ(file.status, "200 OK");
  EXPECT_EQ(file.header("Content-Type").value_or(""), "application/vnd.sqlite3");
  EXPECT_EQ(file.body, vorn::test::read_bytes(path));
  const backup::DownloadName name = backup::backup_download_name(db, 1);
  // The header check below uses names from the same function as this line, so these prefixes are
  // what pin the actual wording of both names.
  EXPECT_TRUE(name.plain.starts_with("vorn-access-backup-20") && name.full.starts_with("A_B 公司_20")) << name.full;
  // The plain name goes in filename for clients that read only that; filename* carries the full
  // name as percent-encoded UTF-8, because it holds Chinese characters.
  EXPECT_EQ(file.header("Content-Disposition").value_or(""),
            "attachment; filename=\"" + name.plain + "\"; filename*=UTF-8''" + web::percent_encode(name.full));
  EXPECT_EQ(db.query_text("SELECT actor_id||'|'||target||'|'||outcome FROM auth_audit WHERE "
                          "action='database_backup_download'")
                .value()
                .value_or(""),
            std::to_string(admin.id) + "|backup=1|ok");

  // A change of one byte keeps the list's mark and refuses the download.
  std::string bytes = vorn::test::read_bytes(path);
  // Flipping the lowest bit of the middle byte always changes the content and keeps the file's
  // length, so only a check of the content can notice it.
  bytes[bytes.size() / 2] ^= 1;
  vorn::test::write_bytes(path, bytes);
  // The list's valid mark therefore does not prove that the content is intact; the checksum
  // comparison shows up at download.
  EXPECT_EQ(json_of(server.get("/api/legacy/backups", admin.headers(false)))["backups"][0]["valid"], true);
  auto altered = server.get("/api/legacy/backups/download?id=1", admin.headers(false));
  EXPECT_EQ(altered.status, "409 Conflict");
  EXPECT_EQ(altered.body, msg_body(false, "備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料"));
}

TEST(BackupRoutes, TheScheduleIsReadAndSavedByItsRules) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  // The reply is compared as exact text, so key order and every default are fixed here. In the raw
  // string the doubled backslashes are JSON escapes: the path itself has single ones.
  const std::string fresh =
      R"({"ok":true,"time":"02:00","secondary_dir":"E:\\Vorn-Access-backups\\database","local_retention":14,)"
      R"("secondary_retention":30,"last_date":"","status":"","detail":"","finished_at":"","cloud_enabled":false,)"
      R"("cloud_fails":0,"cloud_error":"","cloud_day":""})";
  auto read = server.get("/api/backups/schedule", admin.headers(false));
  EXPECT_EQ(read.status, "200 OK");
  EXPECT_EQ(read.body, fresh);

  // Each form breaks one rule and keeps the other fields valid: a relative path, a retention that
  // is no number, and a missing local retention. A missing field is thus refused, not filled with
  // the default 14.
  for (const char* form : {"secondary_dir=rel/dir&local_retention=14&secondary_retention=30",
                           "secondary_dir=%2Fsrv%2Fb&local_retention=abc&secondary_retention=30",
                           "secondary_dir=%2Fsrv%2Fb&secondary_retention=30"}) {
    auto r = server.post("/api/backups/schedule", form, admin.headers(true));
    EXPECT_EQ(r.status, "400 Bad Request") << form;
    EXPECT_EQ(r.body, msg_body(false, "路徑須為絕對路徑，兩處保留份數須介於 3 到 365")) << form;
  }
  // Neither the earlier read nor the refused saves may store anything; reading the defaults does
  // not write them.
  EXPECT_EQ(count(db, "app_settings WHERE key LIKE 'scheduled_backup_%'"), 0);
  // Rows named request and result are left out of the count, so this looks for any more specific
  // audit entry.
  EXPECT_EQ(count(db, "auth_audit WHERE action NOT IN ('request','result')"), 0);

  // The value 2 is just below the lower limit of 3 and is written straight to the table, since the
  // route would refuse it. Reading must then fail and not fall back to a default.
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('scheduled_backup_local_retention','2')"));
  auto broken = server.get("/api/backups/schedule", admin.headers(false));
  EXPECT_EQ(broken.status, "500 Internal Server Error");
  EXPECT_EQ(broken.body, msg_body(false, "排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365"));
  // Saving has to work while the stored settings are invalid, otherwise they could not be repaired
  // from the page. The encoded path decodes to D:\備份, and 7 and 60 lie within 3 to 365.
  auto saved = server.post("/api/backups/schedule",
                           "secondary_dir=D%3A%5C%E5%82%99%E4%BB%BD&local_retention=7&secondary_retention=60",
                           admin.headers(true));
  EXPECT_EQ(saved.status, "200 OK");
  EXPECT_EQ(json_of(saved)["secondary_dir"], "D:\\備份");
  EXPECT_EQ(json_of(saved)["local_retention"], 7);
  // A save answers with the same body as the next read, so a page can show the reply without
  // asking again.
  EXPECT_EQ(server.get("/api/backups/schedule", admin.headers(false)).body, saved.body);
}

// The full restore, the import, the switch and clear-all over HTTP, each next request reading the data in place
// through its own connection.
TEST(BackupRoutes, ARestoreAnImportASwitchAndAClearGiveTheirReplies) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  // User 1 is added before the point and user 2 after it, so a full restore must bring the count
  // from two back to one.
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(1,'王小明')"));
  ASSERT_EQ(server.post("/api/legacy/backups/create", "", admin.headers(true)).status, "200 OK");
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(2,'陳大同')"));
  // The request comes first to prove that the server still answers from the replaced data; the
  // count then goes through the test's own handle, opened before any restore.
  auto users = [&] {
    auto r = server.get("/api/legacy/backups", admin.headers(false));
    EXPECT_EQ(r.status, "200 OK") << r.body;
    return count(db, "users");
  };

  for (const char* bad : {"", "id=", "id=x", "id=1x"}) {
    auto r = server.post("/api/legacy/backups/restore", bad, admin.headers(true));
    EXPECT_EQ(r.status, "400 Bad Request") << bad;
    EXPECT_EQ(r.body, msg_body(false, "還原點編號無效"));
  }
  auto missing = server.post("/api/legacy/backups/restore", "id=99", admin.headers(true));
  EXPECT_EQ(missing.status, "409 Conflict");
  EXPECT_EQ(missing.body, msg_body(false, "找不到這個還原點，請重新整理"));

  auto restored = server.post("/api/legacy/backups/restore", "id=1", admin.headers(true));
  EXPECT_EQ(restored.status, "200 OK");
  EXPECT_EQ(restored.body, msg_body(true, "已還原「手動建立的安全備份」。系統還原前的資料已自動保存在本機安全還原點。"
                                          "事件收取已暫停；重新登入後請確認資料，再按「確認並恢復收取」。"));
  EXPECT_EQ(users(), 1);
  EXPECT_EQ(json_of(server.get("/api/legacy/backups", admin.headers(false)))["collection_paused"], true);
  // Lifting the hold here means that the copy made next comes from a database that is no longer
  // paused.
  ASSERT_EQ(server.post("/api/legacy/backups/confirm-collection", "", admin.headers(true)).status, "200 OK");

  // An import: a file of this system under a name inside folders, percent-encoded as the browser sends it.
  const fs::path file = fs::path(server.db_path()).parent_path() / "carried.sqlite";
  // The copy holds one user. The import and both switches below send these same bytes.
  ASSERT_TRUE(backup::backup_database_to_file(server.db_path(), file));
  const std::string bytes = vorn::test::read_bytes(file);
  auto headers = admin.headers(true);
  // The header decodes to E:\備份\舊檔(1).sqlite. The label expected below is 舊檔1.sqlite: the folders
  // are cut off and the parentheses dropped.
  headers.emplace_back("X-Backup-Filename", "E%3A%5C%E5%82%99%E4%BB%BD%5C%E8%88%8A%E6%AA%94(1).sqlite");
  auto imported = server.post("/api/legacy/backups/import", bytes, headers);
  EXPECT_EQ(imported.status, "200 OK");
  // The newest id is looked up because the restore above saved a point of its own, so the import's
  // number does not follow directly from the one made by hand.
  const std::string id = db.query_text("SELECT max(id) FROM migration_backups").value().value_or("");
  EXPECT_EQ(imported.body, msg_body(true, "外部備份已載入並通過 SQLite 完整性檢查，還原點 #" + id +
                                              "。目前資料沒有變更；請在清單確認後，再明確選擇「完整還原至此」。"));
  EXPECT_EQ(db.query_text("SELECT label FROM migration_backups WHERE id=" + id).value().value_or(""),
            "外部備份 · 舊檔1.sqlite");
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='database_backup_import'").value().value_or(""),
            "backup=" + id);
  auto text = server.post("/api/legacy/backups/import", "just text", admin.headers(true));
  EXPECT_EQ(text.status, "400 Bad Request");
  // Only the start of the message is compared, because a reason follows the colon.
  EXPECT_TRUE(json_of(text)["msg"].get<std::string>().starts_with("檔案不是可用的系統資料庫備份：")) << text.body;
  // After one accepted and one refused import, no working file with the .import- prefix may remain
  // among the points.
  for (const auto& name : vorn::test::sorted_names(fs::path(server.db_path()).parent_path() / "backups" / "migration"))
    EXPECT_FALSE(name.starts_with(".import-")) << name;

  // A switch: the import and the restore from it in one request.
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(3,'林美玲')"));
  // Without the X-Backup-Filename header the label falls back to backup.sqlite, as the reply
  // shows.
  auto switched = server.post("/api/legacy/backups/switch", bytes, admin.headers(true));
  EXPECT_EQ(switched.status, "200 OK");
  EXPECT_EQ(switched.body, msg_body(true, "已還原「外部備份 · backup.sqlite」。系統還原前的資料已自動保存在本機安全還"
                                          "原點。事件收取已暫停；重新登入後請確認資料，再按「確認並恢復收取」。"));
  // User 3 was added after the copy was made, so a count of one shows that the switch replaced the
  // data and did not merge it.
  EXPECT_EQ(users(), 1);
  ASSERT_TRUE(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'k','f','queued')"));
  // These bytes were accepted a moment ago, so the queued item alone causes the refusal. The
  // message counts it as one unfinished 人員套用 job, with the other two kinds at zero.
  auto busy = server.post("/api/legacy/backups/switch", bytes, admin.headers(true));
  EXPECT_EQ(busy.status, "409 Conflict");
  EXPECT_EQ(busy.body, msg_body(false, "還原已取消：仍有卡機工作未完成（事件移除 0、人員套用 1、指紋工作 0）。請先核對或完成工作。"));
  ASSERT_TRUE(db.run("DELETE FROM apply_items"));

  // Clear-all: a wrong word is refused; the right one empties the system, and the session is gone with it.
  auto wrong = server.post("/api/legacy/backups/reset", "confirm=%E6%B8%85", admin.headers(true));
  // The word sent was 清, only the first character of 清空; a partial match must not clear anything.
  EXPECT_EQ(wrong.status, "409 Conflict");
  EXPECT_EQ(wrong.body, msg_body(false, "請輸入「清空」確認清空"));
  const long long points = count(db, "migration_backups");
  auto cleared = server.post("/api/legacy/backups/reset", "confirm=%E6%B8%85%E7%A9%BA", admin.headers(true));
  EXPECT_EQ(cleared.status, "200 OK");
  EXPECT_EQ(cleared.body, msg_body(true, "已清空，系統回到剛安裝的狀態。清空前的資料已保存為還原點「清空前自動備份」，可"
                                         "在「備份與還原」下載或切換回來。請重新建立管理者帳號。"));
  EXPECT_EQ(count(db, "users"), 0);
  // The points survive the clearing of everything else, and the one extra is the automatic copy
  // taken just before it.
  EXPECT_EQ(count(db, "migration_backups"), points + 1);
  EXPECT_EQ(server.get("/api/legacy/backups", admin.headers(false)).status, "401 Unauthorized");
}

// The audit rows of the live database as action|actor|target, in order.
std::vector<std::string> audit_rows(core::Db& db) {
  std::vector<std::string> out;
  // In SQL, joining text with NULL gives NULL, so COALESCE keeps a row without actor or target
  // readable, for example as "database_reset|-|".
  auto stmt = db.prepare("SELECT action||'|'||COALESCE(actor_id,'-')||'|'||COALESCE(target,'') FROM auth_audit ORDER BY id");
  EXPECT_TRUE(stmt);
  while (stmt && stmt->step().value_or(false)) out.push_back(stmt->text(0));
  return out;
}

TEST(BackupRoutes, TheOldSessionsRowsEndWithTheDataItReplaced) {
  AuthServer server;
  auto db = server.db();
  // Accounts before the administrator, so that its id names someone else in a fresh database.
  make_caller(db, "clerk1", "people");
  make_caller(db, "clerk2", "people");
  auto admin = make_caller(db, "admin", "system");
  // Guards the premise of the test: with id 1 the administrator would match the other site's only
  // account, and a wrongly carried actor id could go unnoticed.
  ASSERT_GT(admin.id, 1);

  // Another site's database: one account (id 1) and one audit row of its own.
  vorn::test::TempDir other_site;
  const std::string other_db = other_site.file("other.db");
  {
    // The inner block closes this connection before the file is copied.
    auto other = core::open_database(other_db);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->run("INSERT INTO auth_accounts(username,password_hash,role) VALUES('boss','-','admin')"));
    ASSERT_TRUE(other->run("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(1,'other_site','x','ok')"));
    ASSERT_TRUE(other->run("INSERT INTO users(user_no,name) VALUES(8,'別家的人')"));
  }
  const fs::path carried = other_site.path() / "carried.sqlite";
  ASSERT_TRUE(backup::backup_database_to_file(other_db, carried));

  // A switch to it: the other site's rows and the restore's own record, nothing of this request's session.
  auto switched = server.post("/api/legacy/backups/switch", vorn::test::read_bytes(carried), admin.headers(true));
  ASSERT_EQ(switched.status, "200 OK") << switched.body;
  EXPECT_EQ(count(db, "users WHERE user_no=8"), 1);
  // The whole table is compared, so a leftover request or result row fails the test as well. The
  // dash means that the restore's record has no actor.
  EXPECT_EQ(audit_rows(db), (std::vector<std::string>{"other_site|1|x", "database_restore|-|外部備份 · backup.sqlite"}));

  // A clear-all by a session of the data it clears: the reset's own row, no result row of the request.
  make_caller(db, "clerk3", "people");
  // The switch replaced the accounts too, so a new administrator is needed. The other site's boss
  // already has id 1, which leaves this one a higher id.
  auto boss = make_caller(db, "boss2", "system");
  ASSERT_GT(boss.id, 1);
  auto cleared = server.post("/api/legacy/backups/reset", "confirm=%E6%B8%85%E7%A9%BA", boss.headers(true));
  ASSERT_EQ(cleared.status, "200 OK") << cleared.body;
  // The other site's audit row is gone too. No company name was set in this test, and the target
  // reads （未命名）.
  EXPECT_EQ(audit_rows(db), (std::vector<std::string>{"database_reset|-|（未命名）"}));
}

}  // namespace
}  // namespace vorn::app
