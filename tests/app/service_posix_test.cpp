// service as the service manager starts it: the built program under the stand-in manager, its reports, the
// registry values it leaves, a stop, and the starts that fail. The stand-in is POSIX's alone; on Windows the
// service runs under the Service Control Manager itself (tests/service).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/database.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/http_client.h"
#include "support/run_program.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "web/socket.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vorn::app {
namespace {

namespace fs = std::filesystem;

using test::read_bytes;

// The program run as the service in the background, with the manager's and the registry's folders in dir.
class ServiceRun {
 public:
  ServiceRun(const test::TempDir& dir, std::vector<std::string> args) : scm_(dir.path() / "scm") {
    platform::set_environment_variable("VORN_SERVICE_DIR", platform::path_utf8(scm_));
    platform::set_environment_variable("VORN_REGISTRY_DIR", dir.file("registry"));
    args.insert(args.begin(), "service");
    thread_ = std::thread([this, args] {
      auto r = platform::run_process(test::bin_dir() + "/vorn_access", args, 60'000);
      if (r) out_ = *r;
      done_ = true;
    });
  }
  ~ServiceRun() {
    if (thread_.joinable()) thread_.join();
    platform::unset_environment_variable("VORN_SERVICE_DIR");
    platform::unset_environment_variable("VORN_REGISTRY_DIR");
  }
  std::string status() const { return read_bytes(scm_ / "status"); }
  // Waits until the status file holds the text (or the program ended, or 20 s passed).
  bool wait_for(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (status().find(text) == std::string::npos) {
      if (done_ || std::chrono::steady_clock::now() > until) return status().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  void control(int code) { std::ofstream(scm_ / "control", std::ios::app) << code << "\n"; }
  platform::ProcessOutput finish() {
    thread_.join();
    return out_;
  }
  const fs::path& scm() const { return scm_; }

 private:
  fs::path scm_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  platform::ProcessOutput out_;
};

TEST(Service, StartsUnderTheManagerPublishesItsPortAndStopsOnAControl) {
  test::TempDir dir;
  const std::string db = dir.file("t.db");
  ServiceRun service(dir, {db, "127.0.0.1:0"});
  ASSERT_TRUE(service.wait_for("4 5 0 0\n")) << service.status();
  EXPECT_EQ(service.status(), "2 0 0 5000\n4 5 0 0\n");
  auto port = platform::read_service_registry_value("Port");
  ASSERT_TRUE(port && std::holds_alternative<std::uint32_t>(*port));
  EXPECT_EQ(platform::read_service_registry_value("StartError"), platform::RegistryValue(std::string()));
  const auto p = static_cast<std::uint16_t>(std::get<std::uint32_t>(*port));
  auto health = test::send_raw(p, test::build_request(p, "GET", "/api/health"));
  EXPECT_EQ(health.status, "200 OK");

  service.control(1);
  auto out = service.finish();
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(service.status(), "2 0 0 5000\n4 5 0 0\n3 0 0 5000\n1 0 0 0\n");
  EXPECT_EQ(read_bytes(service.scm() / "control-results"), "1 0\n");
}

TEST(Service, AFailedStartLeavesItsTextInStartErrorAndReportsExitCodeOne) {
  test::TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  const std::string db = (dir.path() / "plain-file" / "t.db").string();
  ServiceRun service(dir, {db});
  auto out = service.finish();
  EXPECT_EQ(out.exit_code, 0);  // the manager learns the failure from the report
  EXPECT_EQ(service.status(), "2 0 0 5000\n1 0 1 0\n");
  auto text = platform::read_service_registry_value("StartError");
  ASSERT_TRUE(text && std::holds_alternative<std::string>(*text));
  // The file is named before SQLite's own text.
  const std::string& start_error = std::get<std::string>(*text);
  EXPECT_TRUE(start_error.starts_with("無法開啟資料庫 " + db + "：")) << start_error;
  EXPECT_GT(start_error.size(), ("無法開啟資料庫 " + db + "：").size()) << start_error;
  EXPECT_EQ(out.err, "服務啟動失敗：" + start_error + "\n");
  EXPECT_FALSE(platform::read_service_registry_value("Port"));
}

TEST(Service, AStartWhosePortIsTakenNamesTheAddressInStartError) {
  test::TempDir dir;
  auto holder = web::bind_listener(web::loopback_v4(0));
  ASSERT_TRUE(holder) << holder.error().message;
  const std::string address = holder->local_address().value().text();
  // What binding that address gives in any process: the system's text, after the address.
  auto refused = web::bind_listener(web::loopback_v4(holder->local_address().value().port));
  ASSERT_FALSE(refused);
  ServiceRun service(dir, {dir.file("t.db"), address});
  auto out = service.finish();
  EXPECT_EQ(service.status(), "2 0 0 5000\n1 0 1 0\n");
  EXPECT_EQ(platform::read_service_registry_value("StartError"),
            platform::RegistryValue("無法在 " + address + " 開啟管理頁：" + refused.error().message));
  EXPECT_FALSE(platform::read_service_registry_value("Port"));
}

TEST(Service, ItDoesNotStartWhileAnotherServerHoldsTheDatabase) {
  test::TempDir dir;
  const std::string db = dir.file("t.db");
  ASSERT_TRUE(core::open_database(db));
  // The lock a running serve holds beside the file.
  auto held = platform::ExclusiveFileLock::try_take(fs::canonical(db).string() + ".lock");
  ASSERT_TRUE(held && *held);
  ServiceRun service(dir, {db, "127.0.0.1:0"});
  auto out = service.finish();
  EXPECT_EQ(service.status(), "2 0 0 5000\n1 0 1 0\n");
  EXPECT_EQ(platform::read_service_registry_value("StartError"),
            platform::RegistryValue("另一個伺服器正在使用這個資料庫，不能再啟動一個：" + fs::canonical(db).string()));
  EXPECT_FALSE(platform::read_service_registry_value("Port"));
}

TEST(Service, StartedByHandItCannotReachAServiceManager) {
  test::TempDir dir;
  platform::unset_environment_variable("VORN_SERVICE_DIR");
  auto run = test::run_program("vorn_access", {"service", dir.file("t.db")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "錯誤: 無法連上 Windows 服務管理員；此命令只能由服務啟動，請改用 serve 或 tools/install_service.ps1\n");
  EXPECT_FALSE(fs::exists(dir.path() / "t.db"));
}

}  // namespace
}  // namespace vorn::app
