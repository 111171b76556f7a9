// The self-update end to end under the stand-in service manager: the update-test program runs as the service,
// the fake cloud offers it releases signed at test time, POST /api/update/install downloads, stages and starts
// the updater, which swaps the program and proves or rolls back the new version. The kill suite ends the
// updater with SIGKILL at its crash points and runs it again: the program file is always one whole program, the
// database the live one or the kept copy, and the run row ends in one of its states.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../auth/auth_server.h"
#include "cloud/cloud_state.h"
#include "cloud/update_install.h"
#include "core/database.h"
#include "core/settings.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/read_file.h"
#include "platform/service_control.h"
#include "platform/session_objects.h"
#include "service/service_host.h"
#include "support/db_fixture.h"
#include "support/http_client.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "kill_suite.h"
#include "update_world.h"

namespace vorn::update_test {
namespace {

using auth::test::json_of;

// A site whose service is the installed update-test program, with its own manager, registry and cloud.
class ServiceSite {
 public:
  ServiceSite() {
    setenv("VORN_SERVICE_DIR", scm_.c_str(), 1);
    setenv("VORN_REGISTRY_DIR", dir_.file("registry").c_str(), 1);
    setenv("VORN_WINDOWS_ROOT", dir_.file("windows").c_str(), 1);
    setenv("VORN_SESSION_DIR", dir_.file("session").c_str(), 1);
    setenv("VORN_ACCESS_CLOUD_URL", cloud.base().c_str(), 1);
    fs::create_directories(scm_);
    fs::create_directories(fs::path(db_path).parent_path());
    install_program("vorn_access_updtest", program);
    write_file(scm_ / "command", "\"" + program.string() + "\" service \"" + db_path + "\" 127.0.0.1:" +
                                     std::to_string(port) + "\n");
    auto db = core::open_database(db_path).value();
    admin = auth::test::make_caller(db, "admin", "system");
    const fake_cloud::Site s = cloud.add_site("owner@example.com");
    cloud::CloudState state;
    state.site_id = s.site_id;
    state.secret = s.secret;
    state.status = "active";
    EXPECT_TRUE(cloud::save_cloud_state(db_path, state));
  }
  ~ServiceSite() {
    // The service this test started ends here, by its recorded pid when it does not stop.
    if (running()) {
      (void)platform::send_service_control(handle(), platform::kControlStop);
      if (!wait_state(platform::kServiceStopped)) {
        int pid = 0;
        std::sscanf(platform::read_file(scm_ / "pid").value_or("").c_str(), "%d", &pid);
        if (pid > 0) ::kill(pid, SIGKILL);
      }
    }
    for (const char* v : {"VORN_SERVICE_DIR", "VORN_REGISTRY_DIR", "VORN_WINDOWS_ROOT", "VORN_SESSION_DIR",
                          "VORN_ACCESS_CLOUD_URL"})
      unsetenv(v);
  }

  platform::ServiceHandle handle() const { return {scm_}; }
  bool running() const {
    auto s = platform::query_service_status(handle());
    return s && s->state != platform::kServiceStopped;
  }
  bool wait_state(std::uint32_t state) { return service::wait_service_state(handle(), state); }
  bool start() {
    EXPECT_TRUE(platform::start_service_process(handle()));
    return wait_state(platform::kServiceRunning) && wait_healthy();
  }
  // Until the web side answers (the service reports running a moment before it listens).
  bool wait_healthy() {
    for (int i = 0; i < 200; ++i) {
      if (test::send_raw(port, test::build_request(port, "GET", "/api/health"), 2000).status == "200 OK") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string health_version() {
    auto r = test::send_raw(port, test::build_request(port, "GET", "/api/health"), 3000);
    if (r.status != "200 OK") return "<" + r.status + ">";
    return json_of(r)["version"];
  }
  test::HttpResponse post(const std::string& target) {
    auto headers = admin.headers(true);
    headers.emplace_back("Origin", "http://127.0.0.1:" + std::to_string(port));
    return test::send_raw(port, test::build_request(port, "POST", target, headers), 60'000);
  }
  nlohmann::json status() {
    return json_of(test::send_raw(port, test::build_request(port, "GET", "/api/update/status", admin.headers(false))));
  }
  // Offers the program's bytes as the next version.
  void offer(const std::string& bytes) {
    // The cached bytes live as long as the test program; the fake only borrows them.
    cloud.set_file("/files/next.exe", std::shared_ptr<const std::string>(std::shared_ptr<void>(), &bytes));
    const std::string text = manifest_text(bytes, cloud.base() + "/files/next.exe");
    cloud.set_update_offer(std::make_pair(text, dev_signature(text)));
  }
  // Waits until the newest run row has left 'applying' (at most two minutes); gives state|detail.
  std::string wait_run_end() {
    for (int i = 0; i < 1200; ++i) {
      auto db = core::open_database(db_path).value();
      const std::string row = test::db_one(db, "SELECT state||'|'||detail FROM update_runs ORDER BY id DESC LIMIT 1");
      if (row != "<no row>" && !row.starts_with("applying|")) return row;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "<still applying>";
  }
  std::string setting(const std::string& key) {
    auto db = core::open_database_plain(db_path).value();
    return core::get_setting(db, key).value().value_or("<none>");
  }
  test::TempDir dir_;
  fs::path scm_ = dir_.path() / "scm";
  fake_cloud::FakeCloud cloud;
  std::string db_path = dir_.file("data/vorn.db");
  fs::path program = dir_.path() / "install" / "vorn-access.exe";
  fs::path prev = dir_.path() / "install" / "vorn-access.prev";
  std::uint16_t port = test::free_port();
  auth::test::Caller admin;
};

TEST(SelfUpdate, TheServiceInstallsASignedReleaseAndComesBackAsIt) {
  ServiceSite site;
  ASSERT_TRUE(site.start());
  EXPECT_EQ(site.health_version(), "0.2.157");
  EXPECT_TRUE(site.status()["can_install"]);
  // The test program trusts the development key, as build-info says; the customer program does not.
  EXPECT_NE(test::run_program(site.program.string(), {"build-info"}).out.find("dev-key-in-customer-trust=true"),
            std::string::npos);
  EXPECT_NE(test::run_program("vorn_access", {"build-info"}).out.find("dev-key-in-customer-trust=false"),
            std::string::npos);

  site.offer(program_bytes("vorn_access_next"));
  auto checked = site.post("/api/update/check");
  EXPECT_EQ(json_of(checked)["msg"], std::string("已取得版本資訊：最新版本 ") + VORN_NEXT_VERSION) << checked.body;
  EXPECT_TRUE(site.status()["available"]);
  auto installing = site.post("/api/update/install");
  ASSERT_EQ(json_of(installing)["msg"], "開始更新；服務會短暫重新啟動") << installing.body;

  EXPECT_EQ(site.wait_run_end(), std::string("success|已更新到 ") + VORN_NEXT_VERSION);
  ASSERT_TRUE(site.wait_healthy());
  EXPECT_EQ(site.health_version(), VORN_NEXT_VERSION);
  EXPECT_TRUE(holds_program(site.program, "vorn_access_next"));
  EXPECT_TRUE(holds_program(site.prev, "vorn_access_updtest"));
  EXPECT_EQ(site.setting("update_probation_until"), "<none>");
  EXPECT_FALSE(fs::exists(cloud::update_dir(site.db_path) / "staged.exe"));
  auto status = site.status();
  EXPECT_EQ(status["current"], VORN_NEXT_VERSION);
  EXPECT_EQ(status["runs"][0]["state"], "success");
  EXPECT_EQ(status["runs"][0]["trigger"], "manual");
}

TEST(SelfUpdate, AReleaseThatNeverComesUpIsRolledBackAndBlocked) {
  ServiceSite site;
  ASSERT_TRUE(site.start());
  {
    auto db = core::open_database(site.db_path).value();
    ASSERT_TRUE(core::set_setting(db, "marker", "before the update"));
  }
  site.offer(program_bytes("vorn_access_bad"));
  ASSERT_EQ(json_of(site.post("/api/update/check"))["ok"], true);
  ASSERT_EQ(json_of(site.post("/api/update/install"))["ok"], true);

  EXPECT_EQ(site.wait_run_end(),
            std::string("rolled_back|") + VORN_NEXT_VERSION + " 啟動檢查未通過，已還原舊版與資料庫，不會再自動安裝此版");
  ASSERT_TRUE(site.wait_healthy());
  EXPECT_EQ(site.health_version(), "0.2.157");
  EXPECT_TRUE(holds_program(site.program, "vorn_access_updtest"));
  EXPECT_EQ(site.setting("update_blocked_version"), VORN_NEXT_VERSION);
  EXPECT_EQ(site.setting("marker"), "before the update");
  auto status = site.status();
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["blocked"], VORN_NEXT_VERSION);
  // The blocked version is not installed again, not even by hand.
  EXPECT_EQ(json_of(site.post("/api/update/install"))["ok"], true);
  for (int i = 0; i < 100 && site.status()["busy"] == true; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(site.status()["last_error"], "這個版本不符合安裝條件");
}

class SelfUpdateKillSuite : public ::testing::TestWithParam<KillCase> {};

TEST_P(SelfUpdateKillSuite, AnUpdaterKilledAtItsCrashPointLeavesWholeFilesAndARunAgainFinishes) {
  ServiceSite site;
  ASSERT_TRUE(site.start());
  kill_and_run_again(site, GetParam());
}

INSTANTIATE_TEST_SUITE_P(CrashPoints, SelfUpdateKillSuite, kKillCases, kill_case_name);

}  // namespace
}  // namespace vorn::update_test
