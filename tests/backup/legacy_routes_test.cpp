// The legacy migration over loopback HTTP with the program's routes: the install preview, apply and its refusals
// on a fixture pair of folders (a file changed after the preview, a second apply, an error inside the import
// transaction), the folder routes, and a roll-back package that passes unzip -t and re-scans to the data it came
// from.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "../auth/auth_server.h"
#include "backup/legacy_scan.h"
#include "backup/restore_points.h"
#include "controller/collection_hold.h"
#include "core/base64.h"
#include "core/text.h"
#include "core/xlsx_reader.h"
#include "legacy_fixture.h"
#include "platform/clock.h"
#include "support/db_fixture.h"
#include "support/run_program.h"
#include "web/form.h"
#include "web/pipeline.h"
#include "web/reply.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vorn::backup {
namespace {

using auth::test::json_of;
using nlohmann::json;
using namespace vorn::backup::test;

// Wall time from 1 January 2026 08:00 in Taipei, a millisecond further at every reading: holidays without a year
// land in 2026, and two restore points never share a name.
class TickingClock : public platform::Clock {
 public:
  // Installs itself as the program's clock for as long as the object lives; the destructor takes
  // it out again, so no later test reads a clock that is gone.
  TickingClock() { platform::set_clock(this); }
  ~TickingClock() override { platform::set_clock(nullptr); }
  // The value is read before the step, so the first reading is exactly the start time and two
  // readings never agree.
  std::int64_t unix_ms() override { return 1'767'225'600'000 + ticks_++; }
  std::int64_t steady_ms() override { return ticks_; }
  // Sleeping only moves the count forward, so waits in the program end at once.
  void sleep_ms(std::int64_t ms) override { ticks_ += ms; }

 private:
  // Atomic, so that readings from different threads still get different values.
  std::atomic<std::int64_t> ticks_{0};
};

class LegacyRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied at once, because the pointer from getenv may no longer be valid after
    // the variable is set below.
    if (const char* root = std::getenv("VORN_WINDOWS_ROOT")) saved_root_ = root;
    platform::set_environment_variable("VORN_WINDOWS_ROOT", platform::path_utf8(root_.path()));
    folders.emplace(root_.path());
    // The flag belongs to the process and not to a test, so it is cleared here and again in
    // TearDown; one left set would make the next install apply fail.
    controller::set_collection_hold_flag(false);
  }
  void TearDown() override {
    controller::set_collection_hold_flag(false);
    // Empty means that there was nothing to restore, and the variable is removed so that later
    // tests do not see the temporary folder.
    if (saved_root_.empty())
      platform::unset_environment_variable("VORN_WINDOWS_ROOT");
    else
      platform::set_environment_variable("VORN_WINDOWS_ROOT", saved_root_);
  }
  vorn::test::HttpResponse post(const std::string& target, const std::string& form, const auth::test::Caller& who) {
    return server.post(target, form, who.headers(true));
  }
  vorn::test::HttpResponse post(const std::string& target, const std::string& form = "") {
    return post(target, form, admin);
  }
  std::string one(const std::string& q) { return vorn::test::db_one(db, q); }
  std::int64_t count(const std::string& table) { return std::stoll(one("SELECT COUNT(*) FROM " + table)); }
  // A failed ASSERT in a helper returns from the helper only; the test goes on and the failure
  // stays recorded.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  // The hold lives in two places, the settings rows and the flag in memory, and both have to go.
  // This takes the place of an operator's confirmation, without which another install apply is
  // refused.
  void clear_hold() {
    exec("DELETE FROM app_settings WHERE key LIKE 'restore_collection_hold%'");
    controller::set_collection_hold_flag(false);
  }
  // Gives the text that an apply must send back to prove that the files are still those previewed.
  // It is empty when the reply has no such member.
  std::string fingerprint_of_preview(const std::string& form = "") {
    auto r = post("/api/legacy/install/preview", form);
    EXPECT_EQ(r.status, "200 OK") << r.body;
    return json_of(r).value("fingerprint", "");
  }

  // The order of the members matters: the clock is installed before the server and the database
  // are made and outlives them, and admin is created through db, which comes from server.
  TickingClock clock_;
  vorn::test::TempDir root_;
  std::string saved_root_;
  std::optional<LegacyFolders> folders;
  auth::test::AuthServer server;
  core::Db db = server.db();
  auth::test::Caller admin = auth::test::make_caller(db, "admin", "people,attendance,access,system");
};

TEST_F(LegacyRoutes, TheInstallPreviewReportsEveryKind) {
  folders->write_site();
  // Makes 1900Duty.wth to 1944Duty.wth, files that the scan lists but does not import.
  for (int i = 0; i < 45; ++i) folders->client(fmt::format("19{:02}Duty.wth", i), "x");
  auto r = post("/api/legacy/install/preview", "mode=update");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const json j = json_of(r);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["users"]["create"], 2);
  // The card pass of user 1 at 08:00 on 1 March is new, so the .dut punch of that minute counts as existing.
  EXPECT_EQ(j["punches"], json::parse(R"({"ok":true,"total_unique":4,"new":3,"existing":1,"unknown_users":0,"days":[
      {"date":"2024-03-01","new":2,"existing":1},{"date":"2024-03-02","new":1,"existing":0}]})"));
  const json& s = j["sources"];
  EXPECT_EQ(s["client_dir"], "C:\\Program Files (x86)\\701Kelvo");
  EXPECT_EQ(s["dut_count"], 2);
  EXPECT_EQ(s["time_zone_count"], 2);
  // Minutes of the day: 1080 is 18:00 and 1200 is 20:00, the same span for the seven days.
  EXPECT_EQ(s["time_zones"][1], json::parse(R"({"idx":2,"name":"701 時段 02","holiday_pass":true,"link":0,"level":1,
      "days":[[1080,1200],[1080,1200],[1080,1200],[1080,1200],[1080,1200],[1080,1200],[1080,1200]]})"));
  EXPECT_EQ(s["holidays"], json::parse(R"([{"month":1,"day":1},{"month":10,"day":10}])"));
  // Special holidays are only counted; the message after an apply says that they are not imported.
  EXPECT_EQ(s["special_holiday_count"], 1);
  EXPECT_EQ(s["event_count"], 2);
  EXPECT_EQ(s["event_new"], 2);
  EXPECT_EQ(s["event_existing"], 0);
  // The 45 files made above plus Default.acc and Default.IDName. The count is complete, while the
  // list of names stops at 40.
  EXPECT_EQ(s["other_count"], 47);
  EXPECT_EQ(s["other_files"].size(), 40u);
  EXPECT_EQ(j["fingerprint"].get<std::string>().size(), 64u);
  // The member order is the reply's own.
  EXPECT_TRUE(r.body.starts_with(R"({"ok":true,"users":{)"));
  EXPECT_NE(r.body.find(R"(},"fingerprint":")"), std::string::npos);
  // A preview writes nothing, neither people nor a restore point.
  EXPECT_EQ(count("users"), 0);
  EXPECT_EQ(count("migration_backups"), 0);
}

TEST_F(LegacyRoutes, TheInstallPreviewRefusals) {
  auto r = post("/api/legacy/install/preview", "client_dir=D%3A%5CNone");
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_EQ(r.body, web::json_ok_msg(false, "找不到 701Kelvo 資料夾：D:\\None"));
  folders->write_site();
  // Replaces the file that write_site made; slot 4 links to itself.
  folders->client("Default.zon", ZonBuilder().zone(4, 480, 1020, 4).bytes);
  r = post("/api/legacy/install/preview");
  EXPECT_EQ(r.body, web::json_ok_msg(false, "701 時段 #04 連結到自身；未套用任何資料"));
  folders->client("Default.zon", ZonBuilder().zone(4, 480, 1020, 9).bytes);
  r = post("/api/legacy/install/preview");
  EXPECT_EQ(r.body, web::json_ok_msg(false, "701 時段 #04 連結到不存在的時段 #09；請先修正舊系統設定"));
  // A people text that fails: the object without fingerprint and sources, answered 200.
  folders->client("Default.zon", ZonBuilder().zone(4, 480, 1020).bytes);
  // The override is used in place of the people read from Default.usr. It has a user_no column but
  // no name.
  r = post("/api/legacy/install/preview", "use_users_override=1&users_override=user_no%0A1%0A");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const json j = json_of(r);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["users"]["ok"], false);
  // The two parts are judged separately: the punches are still previewed in full although the
  // people text failed.
  EXPECT_EQ(j["punches"]["ok"], true);
  EXPECT_FALSE(j.contains("fingerprint"));
  // Without both words; and a people text with access-settings columns needs the access word too, as in the
  // people import.
  auto viewer = auth::test::make_caller(db, "viewer", "people");
  // Has both words needed for the import but not the access word, so it is refused only when the
  // text carries policy columns.
  auto importer = auth::test::make_caller(db, "importer", "people,attendance");
  const std::string policy_text = web::percent_encode("name,policy_mode,policy_zone,policy_group\nA,1,0,1\n");
  const std::string policy = "users_csv=" + policy_text;
  // The viewer fails on each route with an empty form, so the refusal comes before the check for
  // missing data. The importer fails on the policy columns, whether they arrive as the folder text
  // or as the install override.
  const std::vector<std::tuple<std::string, std::string, const auth::test::Caller*>> refused = {
      {"/api/legacy/install/preview", "", &viewer},
      {"/api/legacy/install/apply", "", &viewer},
      {"/api/legacy/folder/preview", "", &viewer},
      {"/api/legacy/folder/apply", "", &viewer},
      {"/api/legacy/folder/preview", policy, &importer},
      {"/api/legacy/folder/apply", policy, &importer},
      {"/api/legacy/install/apply", "use_users_override=1&users_override=" + policy_text, &importer},
  };
  for (const auto& [target, form, who] : refused) {
    r = post(target, form, *who);
    EXPECT_EQ(r.status, "403 Forbidden") << target << form;
    EXPECT_EQ(r.body, web::json_ok_msg(false, "需要管理者權限"));
  }
  // The refused install applies did not pause collection, so the permission check comes before the
  // hold.
  EXPECT_FALSE(controller::collection_hold_flag());
  // The same caller with a plain name column is let through, which shows that the columns caused
  // the refusals above.
  EXPECT_EQ(post("/api/legacy/folder/preview", "users_csv=name%0AA%0A", importer).status, "200 OK");
}

TEST_F(LegacyRoutes, TheInstallApplyEndToEnd) {
  folders->write_site();
  const std::string fp = fingerprint_of_preview();

  // A file changed after the preview: refused, collection paused, nothing imported.
  folders->server("20240302.dut", dut_file(3, {{1, {486}}}));
  auto r = post("/api/legacy/install/apply", "fingerprint=" + fp);
  EXPECT_EQ(r.status, "409 Conflict");
  json j = json_of(r);
  EXPECT_EQ(j["collection_paused"], true);
  EXPECT_EQ(j["msg"], "匯入未完成；事件收取仍暫停。請先停止 701Voveda，再確認收取狀態。原因："
                      "來源檔案在預覽後有變動；為避免匯入預覽以外的資料，請重新掃描並確認");
  EXPECT_EQ(count("users"), 0);
  // There is no restore point although collection is paused: the order is pause first, then
  // compare the fingerprint, then back up.
  EXPECT_EQ(count("migration_backups"), 0);
  EXPECT_TRUE(controller::collection_hold_flag());

  // While that hold is unconfirmed a second apply is refused by the pause.
  const std::string fp2 = fingerprint_of_preview();
  r = post("/api/legacy/install/apply", "fingerprint=" + fp2);
  EXPECT_EQ(r.status, "409 Conflict");
  EXPECT_EQ(r.body, web::json_ok_msg(false, "事件收取已有待確認的暫停，請先完成該項處理。"));

  // Without this the next apply would be refused just like the one before it.
  clear_hold();
  r = post("/api/legacy/install/apply", "fingerprint=" + fp2);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  j = json_of(r);
  EXPECT_EQ(j["collection_paused"], true);
  const std::string msg = j["msg"];
  EXPECT_NE(msg.find("歷史通行事件：新增 2 筆、已存在略過 0 筆。每日考勤打卡：新增 3 筆、已存在略過 1 筆。701 通行時段：新增 2 個、"
                     "更新 0 個、保留現況 0 個。一般假日：新增 2 個、更新 0 個、保留現況 0 個。特殊假日：不匯入（1 個）。"),
            std::string::npos)
      << msg;
  EXPECT_TRUE(msg.ends_with("可在本頁「匯入備份與還原」還原整份資料庫。 事件收取已暫停；先停止 701Voveda，再從匯入頁確認恢復。")) << msg;
  EXPECT_EQ(count("users"), 2);
  EXPECT_EQ(count("access_events"), 2);
  // Four rows although the message says three were added: the fourth is the 08:00 punch, which
  // came from the card pass of user 1 before the same minute was read from the .dut file.
  EXPECT_EQ(count("punches"), 4);
  EXPECT_EQ(one("SELECT name||'|'||link FROM time_zones WHERE idx=1"), "701 時段 01|2");
  // The inner query fixes the order by id, since GROUP_CONCAT alone promises none.
  EXPECT_EQ(one("SELECT GROUP_CONCAT(kind) FROM (SELECT kind FROM migration_backups ORDER BY id)"),
            "import_before,import_after");
  // No controller is configured for node 1, so the event is stored with a placeholder name built
  // from the node number.
  EXPECT_EQ(one("SELECT device_name_snapshot FROM access_events WHERE func_code=11"), "已刪除的卡機 #1");
  EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='701voveda_msg_import'"), "events=2;inserted=2;existing=0");
  EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='701voveda_dut_import'"), "rows=4;inserted=3");
  EXPECT_EQ(one("SELECT COUNT(*) FROM legacy_access_group_map"), "1");  // group 3: the only one people would use
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='restore_collection_hold_reason'"), "legacy_install");

  // Imported again in keep mode after the hold is confirmed: everything exists and is kept.
  clear_hold();
  // The old fingerprint is still accepted although the database has changed since, because it
  // depends on the source files and not on the stored rows.
  r = post("/api/legacy/install/apply", "fingerprint=" + fp2);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_NE(json_of(r)["msg"].get<std::string>().find("歷史通行事件：新增 0 筆、已存在略過 2 筆。每日考勤打卡：新增 0 筆、已存在略過 4 筆。"
                                                       "701 通行時段：新增 0 個、更新 0 個、保留現況 2 個。一般假日：新增 0 個、更新 0 個、保留現況 2 個。"),
            std::string::npos);
  EXPECT_EQ(count("access_events"), 2);
}

TEST_F(LegacyRoutes, AnErrorInsideTheImportLeavesNoRow) {
  folders->write_site();
  const std::string fp = fingerprint_of_preview();
  // Makes the first punch insert fail with a known text, which must come back at the end of the
  // reply.
  exec("CREATE TRIGGER refuse_punch BEFORE INSERT ON punches BEGIN SELECT RAISE(ABORT,'注入的錯誤'); END");
  auto r = post("/api/legacy/install/apply", "fingerprint=" + fp);
  EXPECT_EQ(r.status, "409 Conflict");
  // The point outlives the rollback, so it was stored outside the import transaction. Its id is
  // read here because the message quotes it.
  const std::string before = one("SELECT id FROM migration_backups WHERE kind='import_before'");
  EXPECT_EQ(json_of(r)["msg"], "匯入未完成；事件收取仍暫停。請先停止 701Voveda，再確認收取狀態。原因：匯入交易已回復，沒有留下部分匯入資料。"
                               "匯入前安全備份 #" + before + " 已保留。原因：注入的錯誤");
  for (const char* table : {"users", "access_events", "punches", "time_zones", "holiday_dates", "legacy_access_group_map"})
    EXPECT_EQ(count(table), 0) << table;
  // The audit rows are gone as well, so the log does not claim an import that was undone.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit WHERE action LIKE '701voveda%' OR action='people_import'"), "0");
  EXPECT_TRUE(verify_backup_point(db, std::stoll(before)));
}

TEST_F(LegacyRoutes, TheFolderRoutes) {
  // A person and a punch that exist beforehand, so that one line of the text below counts as
  // existing.
  exec("INSERT INTO users(user_no,name) VALUES(9,'舊人')");
  exec("INSERT INTO punches(user_no,date,time,source) VALUES(9,'2024-03-01','08:00','live')");
  // Five lines hold four different punches. That of user 9 exists, which leaves three new ones.
  // User 77 has two punches but counts as one unknown person, and user 1 is not unknown because
  // the people text creates that position.
  const std::string punches = web::percent_encode(
      "date,user_no,time\r\n2024-03-01,9,08:00\r\n2024-03-01,1,08:00\r\n2024-03-01,1,08:00\r\n2024-03-02,77,09:00\r\n"
      "2024-03-02,77,10:00");
  const std::string users = web::percent_encode("user_no,name\n1,新人\n");
  auto r = post("/api/legacy/folder/preview", "users_csv=" + users + "&punches_csv=" + punches);
  ASSERT_EQ(r.status, "200 OK");
  json j = json_of(r);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["users"]["create"], 1);
  EXPECT_EQ(j["punches"], json::parse(R"({"ok":true,"total_unique":4,"new":3,"existing":1,"unknown_users":1,"days":[
      {"date":"2024-03-01","new":1,"existing":1},{"date":"2024-03-02","new":2,"existing":0}]})"));
  EXPECT_EQ(post("/api/legacy/folder/preview", "").body,
            R"({"ok":true,"users":{"ok":true,"total":0,"create":0,"update":0,"skip":0,"rows":[]},"punches":{"ok":true,)"
            R"("total_unique":0,"new":0,"existing":0,"unknown_users":0,"days":[]}})");
  // A text with a wrong header is reported inside the punches object, and the outer ok turns false
  // with it.
  j = json_of(post("/api/legacy/folder/preview", "punches_csv=x"));
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["punches"]["msg"], "考勤資料格式不符，請重新掃描 701Voveda 資料夾");

  r = post("/api/legacy/folder/apply", "");
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_EQ(r.body, web::json_ok_msg(false, "沒有可匯入的資料，請先選擇來源資料夾並掃描"));
  // A bad last line rolls back the people written before it.
  r = post("/api/legacy/folder/apply",
           "users_csv=" + users + "&punches_csv=" + web::percent_encode("date,user_no,time\n2024-02-30,1,08:00"));
  EXPECT_EQ(r.body, web::json_ok_msg(false, "考勤資料第 2 列日期無效"));
  // Still the one person from the start; 新人 was undone together with the punches.
  EXPECT_EQ(count("users"), 1);

  r = post("/api/legacy/folder/apply", "users_csv=" + users + "&punches_csv=" + punches);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const std::string msg = json_of(r)["msg"];
  EXPECT_NE(msg.find("每日考勤打卡：新增 3 筆、已存在略過 1 筆。"), std::string::npos) << msg;
  EXPECT_EQ(count("users"), 2);
  // One from before and three new. The two punches of user 77 are stored although no such person
  // exists.
  EXPECT_EQ(count("punches"), 4);
  // Unlike the install import, this route makes no restore point and does not pause collection.
  EXPECT_EQ(count("migration_backups"), 0);
  EXPECT_FALSE(controller::collection_hold_flag());

  // Only the header: nothing imported, one audit row of 0 rows.
  r = post("/api/legacy/folder/apply", "punches_csv=date%2Cuser_no%2Ctime");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_NE(json_of(r)["msg"].get<std::string>().find("未選取人員檔 歷史通行事件：新增 0 筆"), std::string::npos);
  // The apply before this one left a row with the same action, so the newest has to be picked.
  EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='701voveda_dut_import' ORDER BY id DESC LIMIT 1"),
            "rows=0;inserted=0");
}

TEST_F(LegacyRoutes, ZonesAndHolidaysKeptOrOverwrittenByMode) {
  // Occupies slot 5 before the import, so that the same slot in Default.zon meets an existing one.
  exec("INSERT INTO time_zones(idx,name,days) VALUES(5,'早班','0,0,0,0,0,0,0,0,0,0,0,0,0,0')");
  folders->write_site();
  folders->client("Default.zon", ZonBuilder().zone(5, 480, 1020).bytes);
  clear_hold();
  // Without a mode the existing slot is kept and its name stays 早班.
  auto r = post("/api/legacy/install/apply", "fingerprint=" + fingerprint_of_preview());
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_NE(json_of(r)["msg"].get<std::string>().find("701 通行時段：新增 0 個、更新 0 個、保留現況 1 個。"), std::string::npos);
  EXPECT_EQ(one("SELECT name FROM time_zones WHERE idx=5"), "早班");
  clear_hold();
  // The mode goes to both the preview and the apply. The two holidays count as updated because the
  // first apply already added them.
  r = post("/api/legacy/install/apply", "mode=update&fingerprint=" + fingerprint_of_preview("mode=update"));
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_NE(json_of(r)["msg"].get<std::string>().find("701 通行時段：新增 0 個、更新 1 個、保留現況 0 個。一般假日：新增 0 個、更新 2 個"),
            std::string::npos);
  EXPECT_EQ(one("SELECT name FROM time_zones WHERE idx=5"), "701 時段 05");
}

TEST_F(LegacyRoutes, TheExportRescansToTheDataItCameFrom) {
  folders->write_site();
  clear_hold();
  ASSERT_EQ(post("/api/legacy/install/apply", "fingerprint=" + fingerprint_of_preview()).status, "200 OK");
  // The import ran without configured controllers. The export needs one for each node in a group,
  // so nodes 1 and 2 are added now and tied to the group below.
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.1:4001@1','10.0.0.1:4001',1,'前門'),"
       "('10.0.0.2:4001@2','10.0.0.2:4001',2,'後門')");
  // The map has a single row, that of door group 3, so the select yields one insert. The full door
  // bits are needed for the export to accept the group.
  exec("INSERT INTO access_group_devices(group_id,device_key,door_bits) SELECT group_id,'10.0.0.1:4001@1',65535 FROM "
       "legacy_access_group_map");
  exec("INSERT INTO access_group_devices(group_id,device_key,door_bits) SELECT group_id,'10.0.0.2:4001@2',65535 FROM "
       "legacy_access_group_map");
  // The old files have no year, so the dates were placed in the year of the test clock, and the
  // export must be asked for that same year.
  const std::string year = one("SELECT substr(MIN(date),1,4) FROM holiday_dates");
  EXPECT_EQ(one("SELECT GROUP_CONCAT(date) FROM holiday_dates"), "2026-01-01,2026-10-10");
  const std::string query = "?from=2024-03-01&to=2024-03-02&year=" + year;

  auto r = server.get("/api/legacy/export/preview" + query, admin.headers(false));
  ASSERT_EQ(r.status, "200 OK");
  json summary = json_of(r);
  EXPECT_EQ(summary["ok"], true) << r.body;
  EXPECT_EQ(summary["events"], 2);
  EXPECT_EQ(summary["skipped"], 0);
  EXPECT_EQ(summary["files"][4], json::parse(R"({"count":2,"file":"701Voveda/20240301.msg"})"));
  // Four setting files and one message file; 2 March is in the range but has no events and so gets
  // no file.
  EXPECT_EQ(summary["files"].size(), 5u);
  // 367 days, one more than the limit.
  EXPECT_EQ(server.get("/api/legacy/export/preview?from=2024-01-01&to=2025-01-01&year=2024", admin.headers(false)).body,
            web::json_ok_msg(false, "事件日期須介於 2000 至 2099 年，單次最多 366 天"));
  EXPECT_EQ(server.get("/api/legacy/export/preview?from=2024-01-01", admin.headers(false)).body,
            web::json_ok_msg(false, "請選擇進出紀錄的起訖日期與假日年度"));

  r = server.get("/api/legacy/export/download" + query, admin.headers(false));
  ASSERT_EQ(r.status, "200 OK");
  const json reply = json_of(r);
  EXPECT_EQ(reply["name"], "匯出回701_20240301-20240302.zip");
  EXPECT_EQ(reply["mime"], "application/zip");
  auto zip = core::base64_decode(reply["b64"].get<std::string>());
  ASSERT_TRUE(zip);
  const fs::path archive = root_.path() / "back.zip";
  vorn::test::write_bytes(archive, std::string(zip->begin(), zip->end()));
  EXPECT_EQ(one("SELECT outcome FROM auth_audit WHERE action='legacy_701_export'"), "5 個檔案，事件 2 筆");

  // Unpacked as the two folders of another drive and scanned again.
  const fs::path back = root_.path() / "E";
#ifdef _WIN32
  // No unzip here: the entries are taken out with the program's own ZIP reader.
  auto entries = core::read_xlsx(std::string(zip->begin(), zip->end()), [](std::string_view) { return true; });
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_EQ(entries->size(), 5u);
  for (const core::XlsxEntry& e : *entries) {
    // The entry names include the folder, which has to exist before the file can be written.
    fs::create_directories((back / platform::utf8_path(e.name)).parent_path());
    vorn::test::write_bytes(back / platform::utf8_path(e.name), e.data);
  }
#else
  // The -t run checks the stored checksum of each entry with an independent program before
  // anything is unpacked.
  auto tested = vorn::test::run_program("/usr/bin/unzip", {"-t", archive.string()});
  EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
  auto unpacked = vorn::test::run_program("/usr/bin/unzip", {"-q", "-o", archive.string(), "-d", back.string()});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
#endif
  // The punch file of 1 March is copied over from the original folder, so that both scans read the
  // same punches for that day.
  vorn::test::write_bytes(back / "701Voveda" / "20240301.dut", vorn::test::read_bytes(folders->voveda / "20240301.dut"));
  // Drive E: is the folder E under the test's root, just as the default paths lie under C.
  LegacyScanRequest again{"E:\\701Kelvo", "E:\\701Voveda"};
  auto rescan = scan_legacy_folders(again);
  ASSERT_TRUE(rescan) << rescan.error().message;
  LegacyScanRequest first{std::string(kDefaultClientDir), std::string(kDefaultServerDir)};
  // The original folder also has a punch file for 2 March, which was not copied; ending the first
  // scan a day earlier makes the two comparable.
  first.date_to = "2024-03-01";
  const LegacyScan original = scan_legacy_folders(first).value();
  EXPECT_EQ(rescan->time_zones, original.time_zones);
  EXPECT_EQ(rescan->holidays, original.holidays);
  ASSERT_EQ(rescan->events.size(), original.events.size());
  // Compares what identifies an event and not the whole record.
  for (std::size_t i = 0; i < original.events.size(); ++i)
    EXPECT_EQ(event_identity(rescan->events[i]), event_identity(original.events[i])) << i;
  ASSERT_GE(rescan->door_groups.size(), 1u);
  // Index 2 is door group 3: the number from the old files survived the import and the export,
  // where a group without one would get the first free number.
  const auto& group = rescan->door_groups[2];
  ASSERT_EQ(group.stations.size(), 2u);
  EXPECT_EQ(group.stations[0].station, 1);
  EXPECT_EQ(group.stations[1].station, 2);
  // The people texts agree record for record on what the legacy file holds.
  auto lines = [](const std::string& text) { return core::split(text, '\n').size(); };
  EXPECT_EQ(lines(rescan->people_text), lines(original.people_text));
  // The card 0x00010002 appears as its high half, a colon and the low half in five digits,
  // 1:00002; card 7 becomes 0:00007.
  for (const char* v : {"王小明", "E001", "1:00002", "1234", "陳美玲", "0:00007"})
    EXPECT_NE(rescan->people_text.find(v), std::string::npos) << v << "\n" << rescan->people_text;
}

}  // namespace
}  // namespace vorn::backup

namespace vorn::backup {
namespace {

TEST(LegacyBodyCap, TheLargestImportTheRoutesAcceptIsNeverRefusedAs413) {
  // 32 MiB of people text percent-encoded at three bytes a byte and two texts of 24 MiB.
  const std::uint64_t largest = 3ull * 32 * 1024 * 1024 + 2ull * 24 * 1024 * 1024;
  // 96 MiB and 48 MiB make 144 MiB, or 150,994,944 bytes. A lower cap would cut off an import that
  // the routes' own limits allow.
  for (const char* target : {"/api/legacy/install/preview", "/api/legacy/install/apply", "/api/legacy/folder/preview",
                             "/api/legacy/folder/apply"})
    EXPECT_GE(web::body_cap_for(target), largest) << target;
  // The import of a backup has a cap of its own, 128 MiB, which is lower than that of the four
  // routes above.
  EXPECT_EQ(web::body_cap_for("/api/legacy/backups/import"), 134217728u);
}

}  // namespace
}  // namespace vorn::backup
