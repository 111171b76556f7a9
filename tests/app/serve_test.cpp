// serve as a user starts it: the built program on a free port, its start lines, runtime.json and the health
// route, then the process is stopped.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../auth/auth_server.h"
#include "core/database.h"
#include "support/fake_program.h"
#include "support/http_client.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"
#include "platform/environment.h"

namespace vorn::app {
namespace {

using test::Background;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A database file as serve finds it on a site: set up by an earlier open.
std::string prepared_db(const test::TempDir& dir) {
  std::string path = dir.file("t.db");
  EXPECT_TRUE(core::open_database(path).has_value());
  return path;
}

TEST(Serve, PrintsItsStartLinesWritesRuntimeJsonAndAnswersHealth) {
  test::TempDir dir;
  std::string db = prepared_db(dir);
  platform::set_environment_variable("VORN_REGISTRY_DIR", dir.file("registry"));
  std::uint16_t port = test::free_port();
  std::string address = "127.0.0.1:" + std::to_string(port);
  Background serve({"serve", db, address, "192.168.1.20@3", "10.0.0.9:4001@+12", "bad@300", "nonode"});
  std::string out = serve.read_until(address + "\n");
  EXPECT_EQ(out, "背景輪詢控制器: [(\"192.168.1.20:1621\", 3), (\"10.0.0.9:4001\", 12)]\n"
                 "Web 介面啟動: http://" + address + "\n");

  auto health = test::send_raw(port, test::build_request(port, "GET", "/api/health"));
  EXPECT_EQ(health.status, "200 OK");
  EXPECT_EQ(health.body,
            "{\"ok\":true,\"requires_setup\":true,\"remote\":false,\"reset\":false,\"mode\":\"continuous\",\"version\":\"0.2.157\"}");
  std::string runtime = read_file(dir.path() / "runtime.json");
  EXPECT_TRUE(runtime.starts_with("{\"pid\":")) << runtime;
  EXPECT_TRUE(runtime.ends_with(fmt::format(",\"port\":{},\"url\":\"http://{}/\",\"version\":\"0.2.157\"}}", port, address)))
      << runtime;
  // The console server leaves the service's registry values alone.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "registry"));

  auto unauthorized = test::send_raw(port, test::build_request(port, "GET", "/api/devices"));
  EXPECT_EQ(unauthorized.status, "401 Unauthorized");
  platform::unset_environment_variable("VORN_REGISTRY_DIR");
}

TEST(Serve, WithoutDeviceArgumentsPrintsNoDeviceList) {
  test::TempDir dir;
  std::string db = prepared_db(dir);
  std::uint16_t port = test::free_port();
  Background serve({"serve", db, "127.0.0.1:" + std::to_string(port), "192.168.1.20@300", "192.168.1.20"});
  EXPECT_EQ(serve.read_until("\n"), "Web 介面啟動: http://127.0.0.1:" + std::to_string(port) + "\n");
}

TEST(Serve, FailuresBeforeServingEndWithExit1) {
  test::TempDir dir;
  // Each failure names what could not be had before the system's text: the database file, the address.
  const std::string missing = dir.file("missing/folder/t.db");
  auto run = test::run_program("vorn_access", {"serve", missing});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("錯誤: 無法開啟資料庫 " + missing + "：")) << run.err;
  EXPECT_EQ(run.out, "");

  // A port that another program holds, given on the command line, cannot be bound.
  std::string db = prepared_db(dir);
  std::uint16_t port = test::free_port();
  Background holder({"serve", db, "127.0.0.1:" + std::to_string(port)});
  holder.read_until("\n");
  test::TempDir other;
  auto second = test::run_program("vorn_access", {"serve", prepared_db(other), "127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(second.err.starts_with("錯誤: 無法在 127.0.0.1:" + std::to_string(port) + " 開啟管理頁：")) << second.err;
}

TEST(Serve, SeedsTheConfiguredControllersOnceOnANewDatabase) {
  test::TempDir dir;
  const std::string db = dir.file("t.db");
  auto rows = [&](const std::string& path) {
    auto conn = core::open_database(path);
    EXPECT_TRUE(conn.has_value());
    std::string out;
    auto stmt = conn->prepare(
        "SELECT device_key,address,node,name,COALESCE(retired_at,'NULL'),model,area,door_name,direction,"
        "apply_target,power_saver FROM configured_devices ORDER BY device_key");
    while (stmt && stmt->step().value_or(false)) {
      for (int i = 0; i < 11; ++i) out += stmt->text(i) + (i < 10 ? "|" : ";");
    }
    out += "meta=" + std::to_string(conn->query_int("SELECT COUNT(*) FROM device_config_meta")->value_or(-1));
    return out;
  };
  {
    const std::uint16_t port = test::free_port();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    Background serve({"serve", db, address, "127.0.0.2@3"});
    EXPECT_EQ(serve.read_until(address + "\n"),
              "背景輪詢控制器: [(\"127.0.0.2:1621\", 3)]\nWeb 介面啟動: http://" + address + "\n");
  }
  const std::string seeded = "127.0.0.2:1621@3|127.0.0.2:1621|3|站號 3|NULL|E|||single|1|0;meta=1";
  EXPECT_EQ(rows(db), seeded);
  {
    const std::uint16_t port = test::free_port();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    Background again({"serve", db, address, "127.0.0.3@4"});
    again.read_until(address + "\n");
  }
  EXPECT_EQ(rows(db), seeded);

  // A broadcast station anywhere stops the start and leaves the database unseeded.
  const std::string fresh = dir.file("n.db");
  auto refused = test::run_program("vorn_access", {"serve", fresh, "127.0.0.1:" + std::to_string(test::free_port()),
                                                   "127.0.0.2@0"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "錯誤: 啟動參數站號須為 1~254\n");
  EXPECT_EQ(rows(fresh), "meta=0");
}

// A card pass of person 7 at 08:mm on 2025-03-04 queued in the simulated controller.
void queue_pass(test::SimHarness& h, std::uint8_t minute) {
  h.sim().with_station(1, [&](sim::Station& s) {
    sim::SimEvent e;
    e.user_no = 7;
    e.year = 25, e.month = 3, e.day = 4, e.hour = 8, e.minute = minute;
    s.record_event(e);
  });
}

// A prepared database whose one configured controller is the simulated one.
std::string db_with_controller(const test::TempDir& dir, test::SimHarness& h) {
  std::string db = prepared_db(dir);
  auto conn = core::open_database(db);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn && conn->exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('" +
                                 h.address() + "@1','" + h.address() + "',1,'大門')"));
  return db;
}

// Waits (at most 20 s) until the simulated controller's queue is empty.
void wait_until_collected(test::SimHarness& h) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (h.sim().with_station(1, [](sim::Station& s) { return !s.events.empty(); }) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(Serve, CollectsTheQueueOfAConfiguredControllerInTheBackground) {
  test::SimHarness h;
  queue_pass(h, 1);
  queue_pass(h, 2);
  test::TempDir dir;
  std::string db = db_with_controller(dir, h);
  std::uint16_t port = test::free_port();
  Background serve({"serve", db, "127.0.0.1:" + std::to_string(port)});
  serve.read_until("\n");
  wait_until_collected(h);
  auto conn = core::open_database(db);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->query_int("SELECT COUNT(*) FROM access_events")->value_or(0), 2);
  int advances = 0;
  for (const auto& f : h.sim().requests()) advances += f.func == 0x37;
  EXPECT_EQ(advances, 2);
}

TEST(Serve, OneServerPerDatabaseUntilItsProcessEnds) {
  test::SimHarness h;
  auto stored = [](const std::string& path, int want) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::int64_t n = -1;
    while (std::chrono::steady_clock::now() < until) {
      auto conn = core::open_database(path);
      n = conn ? conn->query_int("SELECT COUNT(*) FROM access_events")->value_or(-1) : -1;
      if (n == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return n;
  };
  test::TempDir dir;
  std::string db = db_with_controller(dir, h);
  queue_pass(h, 1);
  std::string first_address = "127.0.0.1:" + std::to_string(test::free_port());
  Background first({"serve", db, first_address});
  ASSERT_EQ(first.read_until(first_address + "\n"), "Web 介面啟動: http://" + first_address + "\n");
  ASSERT_EQ(stored(db, 1), 1);

  // A second server on the same file refuses before it starts anything; the first goes on collecting.
  auto second = test::run_program("vorn_access", {"serve", db, "127.0.0.1:" + std::to_string(test::free_port())});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "錯誤: 另一個伺服器正在使用這個資料庫，不能再啟動一個：" +
                            std::filesystem::canonical(db).string() + "\n");
  queue_pass(h, 2);
  EXPECT_EQ(stored(db, 2), 2);
  // The command line works beside the server.
  EXPECT_EQ(test::run_program("vorn_access", {"show", db}).exit_code, 0);

  // Killed without a chance to clean up, the first server leaves the lock to the system, which frees it.
  first.kill_now();
  std::string third_address = "127.0.0.1:" + std::to_string(test::free_port());
  Background third({"serve", db, third_address});
  EXPECT_EQ(third.read_until(third_address + "\n"), "Web 介面啟動: http://" + third_address + "\n");
}

TEST(Serve, AStoredLegacyHoldKeepsCollectionPausedAcrossARestartUntilConfirmed) {
  test::SimHarness h;
  queue_pass(h, 1);
  test::TempDir dir;
  std::string db = db_with_controller(dir, h);
  auto conn = core::open_database(db);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("INSERT INTO app_settings(key,value) VALUES('restore_collection_hold','1'),"
                         "('restore_collection_hold_reason','legacy_install')"));
  auto admin = auth::test::make_caller(*conn, "admin", "system");
  // No legacy server runs: a fake tasklist says so here; on Windows the system's own one answers.
  test::TempDir bin;
  test::write_fake_program(bin.path(), "tasklist", "INFO: No tasks are running.\\r\\n", 0);
  test::PathOverride path(bin.path());
  const std::uint16_t port = test::free_port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  Background serve({"serve", db, "127.0.0.1:" + std::to_string(port)});
  serve.read_until("\n");

  auto status = test::send_raw(port, test::build_request(port, "GET", "/api/legacy/install/collection-status",
                                                         admin.headers(false)));
  EXPECT_EQ(status.body, R"({"ok":true,"collection_paused":true})");
  // The start-up clock sync may talk to the controller; its event queue is not read.
  for (const auto& f : h.sim().requests()) EXPECT_TRUE(f.func != 0x25 && f.func != 0x37) << int(f.func);
  auto headers = admin.headers(true);
  headers.emplace_back("Origin", origin);
  auto lifted = test::send_raw(port, test::build_request(port, "POST", "/api/legacy/install/confirm-collection",
                                                         headers));
  EXPECT_EQ(lifted.status, "200 OK") << lifted.body;
  // Collection runs again in the same process once the hold is lifted.
  wait_until_collected(h);
  EXPECT_EQ(conn->query_int("SELECT COUNT(*) FROM access_events")->value_or(0), 1);
}

}  // namespace
}  // namespace vorn::app
