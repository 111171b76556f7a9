// The tray's loopback routes and the clock-sync schedule routes over real HTTP, and a saved schedule running at
// its slot against a simulated controller.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "service/daily_scheduler.h"
#include "support/sim_harness.h"
#include "sqlite3_program.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;

TEST(TrayRoutes, AnswerTheLocalPcOnlyAndBackUpBeforeClosing) {
  AuthServer server;
  auto status = server.get("/api/tray/status");
  ASSERT_EQ(status.status, "200 OK") << status.body;
  EXPECT_EQ(status.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  EXPECT_EQ(status.header("Cache-Control").value_or(""), "no-store");
  auto doc = json_of(status);
  for (const char* member : {"counts", "devices", "ok", "service_state", "share", "update", "version"})
    EXPECT_TRUE(doc.contains(member)) << member;
  EXPECT_EQ(doc["counts"].size(), 6u);

  // A forwarded request is not the PC's own user, even from 127.0.0.1 (the Host check already refuses it).
  for (const char* target : {"/api/tray/status", "/api/tray/restart-preflight"})
    EXPECT_EQ(server.get(target, {{"X-Forwarded-For", "10.0.0.8"}}).status, "403 Forbidden") << target;
  EXPECT_EQ(server.post("/api/tray/prepare-close", "", {{"Forwarded", "for=10.0.0.8"}}).status, "403 Forbidden");

  auto closed = server.post("/api/tray/prepare-close", "");
  ASSERT_EQ(closed.status, "200 OK") << closed.body;
  auto reply = json_of(closed);
  ASSERT_EQ(reply["can_close"], true) << closed.body;
  const std::string backup = reply["backup"];
  EXPECT_TRUE(backup.starts_with((std::filesystem::path(server.db_path()).parent_path() / "backups" / "tray-close" /
                                  "close-").string()))
      << backup;
  EXPECT_EQ(sqlite3_answer(platform::utf8_path(backup), "PRAGMA integrity_check"), "ok\n");
}

TEST(ClockScheduleRoutes, SaveWhatTheyReadAndRefuseWithoutWriting) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "access");
  auto fresh = server.get("/api/clock/schedule", admin.headers(false));
  EXPECT_EQ(fresh.body, R"({"ok":true,"enabled":true,"at_startup":false,"times":["00:00"],"runs":[]})");

  auto saved = server.post("/api/clock/schedule", "enabled=1&at_startup=1&times=+12:30+,,+07:00+,", admin.headers(true));
  EXPECT_EQ(saved.body, R"({"ok":true,"msg":"自動校時設定已儲存"})");
  EXPECT_EQ(server.get("/api/clock/schedule", admin.headers(false)).body,
            R"({"ok":true,"enabled":true,"at_startup":true,"times":["07:00","12:30"],"runs":[]})");

  auto refused = server.post("/api/clock/schedule", "enabled=1&times=07:00,24:00", admin.headers(true));
  EXPECT_EQ(refused.status, "200 OK");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"時間「24:00」格式須為 HH:MM"})");
  // "true" is not "1", and no times field means no daily syncs.
  EXPECT_EQ(json_of(server.post("/api/clock/schedule", "enabled=true", admin.headers(true)))["ok"], true);
  EXPECT_EQ(server.get("/api/clock/schedule", admin.headers(false)).body,
            R"({"ok":true,"enabled":false,"at_startup":false,"times":[],"runs":[]})");
}

TEST(ClockScheduleRoutes, ASavedSlotRunsAgainstTheControllerAndShowsInTheRead) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "access");
  test::SimHarness h({1});
  ASSERT_TRUE(db.exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('" + h.address() + "@1','" +
                      h.address() + "',1,'大門')"));
  ASSERT_EQ(json_of(server.post("/api/clock/schedule", "enabled=1&times=08:00", admin.headers(true)))["ok"], true);

  std::tm t{};
  t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 5, t.tm_hour = 8, t.tm_min = 0, t.tm_sec = 15;
  platform::ManualClock clock(platform::local_to_unix(t) * 1000);
  platform::set_clock(&clock);
  service::SchedulerState state;
  service::SchedulerHooks hooks = service::default_scheduler_hooks();
  hooks.run_backup = [](const std::string&, std::string_view) -> Result<void> { return {}; };
  EXPECT_TRUE(service::run_scheduler_pass(server.db_path(), state, clock.unix_ms(), hooks));
  EXPECT_TRUE(service::run_scheduler_pass(server.db_path(), state, clock.unix_ms() + 30'000, hooks));
  platform::set_clock(nullptr);

  auto read = json_of(server.get("/api/clock/schedule", admin.headers(false)));
  ASSERT_EQ(read["runs"].size(), 1u) << read.dump();
  EXPECT_EQ(read["runs"][0]["slot"], "08:00");
  EXPECT_EQ(read["runs"][0]["date"], "2026-01-05");
  EXPECT_EQ(read["runs"][0]["ok"], 1);
  EXPECT_EQ(read["runs"][0]["failed"], 0);
  EXPECT_EQ(read["runs"][0]["detail"], "");
  auto station_clock = h.sim().with_station(1, [](sim::Station& st) { return st.clock; });
  EXPECT_EQ(station_clock, (sim::ClockBytes{15, 0, 8, 2, 5, 1, 26}));  // written once, a Monday
}

}  // namespace
}  // namespace vorn::app
