// The tray's status summary and its request before it stops the service, on a real database file: how
// controllers are counted, how long a to-do count is kept, and what a prepare-close writes or leaves alone.
#include "service/tray_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "support/db_fixture.h"

namespace vorn::service {
namespace {

namespace fs = std::filesystem;

TEST(TrayTodoCount, IsKeptTwentyNineWholeSecondsAndThenCountedAgain) {
  TodoCountCache cache;
  int counted = 0;
  auto recount = [&] { return ++counted * 10; };
  const std::int64_t t0 = 1'767'225'600'000;
  EXPECT_EQ(cache.count(t0, recount), 10);
  EXPECT_EQ(cache.count(t0 + 10'000, recount), 10);  // a to-do dismissed meanwhile does not show yet
  EXPECT_EQ(cache.count(t0 + 29'999, recount), 10);
  EXPECT_EQ(cache.count(t0 + 30'000, recount), 20);
  EXPECT_EQ(cache.count(t0 + 40'000, recount), 20);
  EXPECT_EQ(cache.count(t0 + 20'000, recount), 30);  // a clock set back does not keep an old count for ever
  EXPECT_EQ(counted, 3);
}

class TrayApi : public test::DbTest {
 protected:
  void device(int node, const std::string& name) {
    exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0." + std::to_string(node) +
         ":1621@" + std::to_string(node) + "','10.0.0." + std::to_string(node) + ":1621'," + std::to_string(node) +
         ",'" + name + "')");
  }
  static std::string key(int node) { return "10.0.0." + std::to_string(node) + ":1621@" + std::to_string(node); }
  fs::path close_folder() const { return fs::path(path_).parent_path() / "backups" / "tray-close"; }
};

TEST_F(TrayApi, StatusCountsEachControllerOnceByItsStateAndHold) {
  device(3, "倉庫");
  device(1, "大門");
  device(2, "側門");
  device(4, "停用");
  device(5, "後門");
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE node=4");
  exec("INSERT INTO queue_holds(device,reason) VALUES('" + key(4) + "','x')");  // retired: disabled only
  // 1 answers collection; 2 is held and answers probes; 3 answered too long ago; 5 is held and silent.
  exec("INSERT INTO event_transport_health(source_device,state,checked_at) VALUES('" + key(1) +
       "','response',datetime('now','-10 seconds')),('" + key(3) + "','response',datetime('now','-91 seconds'))");
  exec("INSERT INTO queue_holds(device,reason) VALUES('" + key(2) + "','x'),('" + key(5) + "','y')");
  exec("INSERT INTO device_probe_health(device_key,state) VALUES('" + key(2) + "','response'),('" + key(5) +
       "','transport_error')");
  exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'k','f','paused')");
  // The to-dos are the three collection holds (a hold is listed whether or not its controller is retired).
  TodoCountCache cache;
  auto text = tray_status(db(), cache);
  ASSERT_TRUE(text) << text.error().message;
  auto doc = nlohmann::json::parse(*text);
  EXPECT_EQ(doc["counts"], nlohmann::json::parse(
                               R"({"disabled":1,"held":2,"offline":2,"online":2,"paused":4,"todos":3})"));
  EXPECT_EQ(doc["devices"], nlohmann::json::parse(R"([{"name":"1-大門","state":"online"},{"name":"2-側門","state":"online"},
      {"name":"3-倉庫","state":"offline"},{"name":"4-停用","state":"disabled"},{"name":"5-後門","state":"offline"}])"));
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["service_state"], "running");
  EXPECT_EQ(doc["update"], "");
  EXPECT_EQ(doc["version"], "0.2.157");
  EXPECT_EQ(doc["share"]["kind"], "");
  EXPECT_FALSE(doc["share"].contains("qr"));
}

TEST_F(TrayApi, PrepareCloseWritesNothingWhileControllerWorkRuns) {
  exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'k','f','running')");
  auto text = tray_prepare_close(db());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"can_close":false,"ok":true,"reason":"有人員資料正在寫入卡機"})");
  EXPECT_FALSE(fs::exists(close_folder()));
  EXPECT_EQ(count("auth_audit"), 0);
}

TEST_F(TrayApi, PrepareCloseBacksUpOncePerSecondAndAuditsEachOutcome) {
  platform::ManualClock clock(1'767'225'600'000);  // 2026-01-01 08:00:00 in Taipei
  platform::set_clock(&clock);
  auto first = tray_prepare_close(db());
  auto second = tray_prepare_close(db());
  platform::set_clock(nullptr);
  ASSERT_TRUE(first && second);
  const fs::path file = close_folder() / "close-20260101-080000.sqlite";
  EXPECT_EQ(*first, R"({"backup":")" + file.string() + R"(","can_close":true,"ok":true})");
  EXPECT_EQ(*second, R"({"can_close":false,"ok":true,"reason":"關閉前備份失敗：備份目標已存在，拒絕覆寫：)" + file.string() +
                         "\"}");
  auto copy = core::Db::open_raw(file.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy);
  EXPECT_EQ(test::db_one(*copy, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(rows("SELECT coalesce(actor_id,'none'),action,target,outcome FROM auth_audit ORDER BY id"),
            (std::vector<std::string>{"none|tray_close|" + file.string() + "|backup_ok", "none|tray_close||backup_failed"}));
}

TEST(TrayApiInMemory, ADatabaseWithoutAFileCannotBeBackedUp) {
  auto db = core::Db::open_raw(":memory:", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE auth_audit(id INTEGER PRIMARY KEY,actor_id INTEGER,action TEXT,target TEXT,"
                       "outcome TEXT,created_at TEXT);"
                       "CREATE TABLE queue_advances(state TEXT);CREATE TABLE device_upload_attempts(state TEXT);"
                       "CREATE TABLE device_scans(state TEXT);CREATE TABLE apply_items(state TEXT);"
                       "CREATE TABLE fingerprint_job_items(state TEXT);"));
  auto text = tray_prepare_close(*db);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"can_close":false,"ok":true,"reason":"關閉前備份失敗：目前資料庫不支援檔案備份"})");
  EXPECT_EQ(test::db_one(*db, "SELECT action||'|'||target||'|'||outcome FROM auth_audit"), "tray_close||backup_failed");
  // Without the tables of controller work the request fails as a whole.
  ASSERT_TRUE(db->exec("DROP TABLE apply_items"));
  EXPECT_FALSE(tray_prepare_close(*db));
}

}  // namespace
}  // namespace vorn::service

namespace vorn::service {
namespace {

TEST_F(TrayApi, CountsTheAccessAndSystemToDosLeftAfterDismissals) {
  exec("INSERT INTO scheduled_backup_runs(run_date,status,detail) VALUES('2025-12-31','failed','')");
  // A leave without approvers is an attendance item: never counted by the tray.
  exec("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by) "
       "VALUES(1,'2026-01-02','2026-01-02','annual','',1)");
  TodoCountCache first;
  auto doc = nlohmann::json::parse(*tray_status(db(), first));
  EXPECT_EQ(doc["counts"]["todos"], 1);
  // A snooze of the backup item takes it out of the count; a fresh cache counts again.
  exec("INSERT INTO todo_snoozes(todo_key,domain,signature,until,created_at) VALUES('backup_failed','system',"
       "'2025-12-31','2999-01-01T00:00:00Z','2026-01-01T00:00:00Z')");
  TodoCountCache second;
  doc = nlohmann::json::parse(*tray_status(db(), second));
  EXPECT_EQ(doc["counts"]["todos"], 0);
}

}  // namespace
}  // namespace vorn::service
