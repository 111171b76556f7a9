// The service entry against the stand-in service manager, in this process: the reports of a start, of a failure
// at each step, of the controls, and the wait for a state. The steps are stand-ins that record their calls; the
// real steps run in the program's own test (tests/app).
#include "service/service_host.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>

#include "core/change_watch.h"
#include "core/connection_pool.h"
#include "core/database.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/service_mode.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vorn::service {
namespace {

namespace fs = std::filesystem;

using test::read_bytes;

class ServiceHost : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_service_host_for_tests();
    setenv("VORN_SERVICE_DIR", dir_.file("scm").c_str(), 1);
    setenv("VORN_REGISTRY_DIR", dir_.file("registry").c_str(), 1);
    fs::create_directories(dir_.path() / "scm");
    platform::set_exit_process_hook([this](int code) {
      std::lock_guard lock(mutex_);
      exit_code_ = code;
      exited_.notify_all();
    });
  }
  void TearDown() override {
    platform::set_exit_process_hook(nullptr);
    platform::set_clock(nullptr);
    unsetenv("VORN_SERVICE_DIR");
    unsetenv("VORN_REGISTRY_DIR");
    reset_service_host_for_tests();
  }
  std::string status() { return read_bytes(dir_.path() / "scm" / "status"); }
  std::optional<std::string> start_error() {
    auto v = platform::read_service_registry_value("StartError");
    if (!v) return std::nullopt;
    return std::get<std::string>(*v);
  }
  // Steps that succeed and record what ran; failing_step (5 to 8) fails with a text of its own.
  ServiceStart steps(int failing_step = 0) {
    ServiceStart s;
    auto step = [this, failing_step](int n) -> Result<void> {
      calls.push_back(n);
      if (n == failing_step) return fail("第 " + std::to_string(n) + " 步失敗");
      return {};
    };
    s.open_database = [this, step](const std::string& path) -> Result<core::Db> {
      seen_path = path;
      TRY(step(5));
      return core::Db::open_raw(":memory:", SQLITE_OPEN_READWRITE);
    };
    s.restore_collection_hold = [step](core::Db&) { return step(6); };
    s.seed_configured_devices = [step](core::Db&) { return step(7); };
    s.bind_local_http = [this, step](core::Db&, const std::string&, const std::optional<std::string>& listen)
        -> Result<web::TcpListener> {
      seen_listen = listen;
      TRY(step(8));
      // What the real binding does under the service.
      if (platform::running_as_service()) (void)platform::write_start_error("");
      return web::TcpListener();
    };
    s.start_workers = [this](const std::string&, web::TcpListener) -> Result<void> {
      calls.push_back(9);
      return {};
    };
    s.write_companions = [] {};
    s.wait_forever = [this] { calls.push_back(12); };
    return s;
  }
  int wait_for_exit() {
    std::unique_lock lock(mutex_);
    exited_.wait_for(lock, std::chrono::seconds(10), [this] { return exit_code_.has_value(); });
    return exit_code_.value_or(-1);
  }

  test::TempDir dir_;
  std::vector<int> calls;
  std::string seen_path;
  std::optional<std::string> seen_listen;
  std::mutex mutex_;
  std::condition_variable exited_;
  std::optional<int> exit_code_;
};

TEST_F(ServiceHost, AStartReportsPendingThenRunningAndAStopEndsTheProcess) {
  set_service_arguments({"/data/t.db", "127.0.0.1:7011"});
  set_service_arguments({"/other.db", std::nullopt});  // set once
  service_main(steps());
  EXPECT_EQ(calls, (std::vector<int>{5, 6, 7, 8, 9, 12}));
  EXPECT_EQ(seen_path, "/data/t.db");
  EXPECT_EQ(seen_listen, std::optional<std::string>("127.0.0.1:7011"));
  EXPECT_EQ(status(), "2 0 0 5000\n4 5 0 0\n");
  EXPECT_EQ(start_error(), std::optional<std::string>(""));
  EXPECT_TRUE(platform::running_as_service());

  // Interrogate is answered without a report; pause and the rest are not implemented.
  EXPECT_EQ(service_control_handler(platform::kControlInterrogate), 0u);
  EXPECT_EQ(service_control_handler(platform::kControlPause), 120u);
  EXPECT_EQ(service_control_handler(platform::kControlContinue), 120u);
  EXPECT_EQ(service_control_handler(0x0B), 120u);
  EXPECT_EQ(status(), "2 0 0 5000\n4 5 0 0\n");

  platform::ManualClock clock;
  platform::set_clock(&clock);
  const std::int64_t before = clock.steady_ms();
  EXPECT_EQ(service_control_handler(platform::kControlStop), 0u);
  EXPECT_EQ(wait_for_exit(), 0);
  EXPECT_EQ(clock.steady_ms() - before, 300);
  EXPECT_EQ(status(), "2 0 0 5000\n4 5 0 0\n3 0 0 5000\n1 0 0 0\n");
}

// Before it reports stopped, the stopping thread closes the connections kept for reuse and the change watch's own
// connection, and keeps none given back later: nothing idle of this process holds the database file when the
// update's roll-back renames a copy over it.
TEST_F(ServiceHost, AStopClosesKeptAndWatchConnectionsBeforeItReportsStopped) {
  const std::string path = dir_.file("live.db");
  {
    core::Db first = core::take_database(path).value();
    ASSERT_TRUE(core::watch_database(sqlite3_db_filename(first.raw(), "main"), [](const core::CommitChanges&) {}));
    core::give_back_database(path, std::move(first));
  }
  core::Db in_use = core::take_database(path).value();  // a request still running at the stop
  ASSERT_EQ(core::kept_connections(path), 0u);
  core::give_back_database(path, core::open_database(path).value());
  ASSERT_EQ(core::kept_connections(path), 1u);
  const int open_before = core::Db::open_count();  // the kept one, the watch's own and the one in use

  set_service_arguments({path, std::nullopt});
  service_main(steps());
  platform::ManualClock clock;
  platform::set_clock(&clock);
  EXPECT_EQ(service_control_handler(platform::kControlStop), 0u);
  EXPECT_EQ(wait_for_exit(), 0);
  EXPECT_EQ(core::kept_connections(path), 0u);
  EXPECT_EQ(core::Db::open_count(), open_before - 2);
  core::give_back_database(path, std::move(in_use));
  EXPECT_EQ(core::kept_connections(path), 0u);
  EXPECT_EQ(core::Db::open_count(), open_before - 3);
}

TEST_F(ServiceHost, AFailureAtEachStepStopsWithExitCodeOneAndItsText) {
  for (int failing = 5; failing <= 8; ++failing) {
    reset_service_host_for_tests();
    fs::remove(dir_.path() / "scm" / "status");
    calls.clear();
    testing::internal::CaptureStderr();
    service_main(steps(failing));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string text = "第 " + std::to_string(failing) + " 步失敗";
    EXPECT_EQ(err, "服務啟動失敗：" + text + "\n");
    EXPECT_EQ(status(), "2 0 0 5000\n1 0 1 0\n") << failing;
    EXPECT_EQ(start_error(), std::optional<std::string>(text));
    EXPECT_EQ(calls.back(), failing);  // nothing after the failed step, no worker
    EXPECT_EQ(seen_path, "");           // no arguments were set
  }
  // The next successful start clears the text as soon as the listener is bound.
  reset_service_host_for_tests();
  service_main(steps());
  EXPECT_EQ(start_error(), std::optional<std::string>(""));
}

TEST_F(ServiceHost, NothingIsReportedBeforeTheHandlerIsRegistered) {
  report_service_status(platform::kServiceRunning, 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "scm" / "status"));
  // A manager that is not there: registration fails and the entry returns without a report or a write.
  unsetenv("VORN_SERVICE_DIR");
  service_main(steps());
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(start_error());
  EXPECT_FALSE(platform::running_as_service());
}

// A clock whose sleeps write the status file, so the state appears after a chosen number of queries.
class ReportingClock : public platform::ManualClock {
 public:
  ReportingClock(fs::path status, int at_sleep) : status_(std::move(status)), at_sleep_(at_sleep) {}
  void sleep_ms(std::int64_t ms) override {
    ManualClock::sleep_ms(ms);
    if (++sleeps == at_sleep_) std::ofstream(status_, std::ios::app) << "4 5 0 0\n";
  }
  int sleeps = 0;

 private:
  fs::path status_;
  int at_sleep_;
};

TEST_F(ServiceHost, TheWaitForAStateAsksSixtyTimesHalfASecondApart) {
  const fs::path file = dir_.path() / "scm" / "status";
  platform::ServiceHandle handle{dir_.path() / "scm"};
  {
    ReportingClock clock(file, 59);  // reported after the 59th miss: met by the 60th query
    platform::set_clock(&clock);
    std::ofstream(file) << "2 0 0 5000\n";
    EXPECT_TRUE(wait_service_state(handle, platform::kServiceRunning));
    EXPECT_EQ(clock.sleeps, 59);
    EXPECT_EQ(clock.unix_ms() - platform::ManualClock().unix_ms(), 59 * 500);
    platform::set_clock(nullptr);
  }
  {
    fs::remove(file);  // every query fails until the end
    ReportingClock clock(file, 61);
    platform::set_clock(&clock);
    EXPECT_FALSE(wait_service_state(handle, platform::kServiceRunning));
    EXPECT_EQ(clock.sleeps, 60);
    platform::set_clock(nullptr);
  }
}

}  // namespace
}  // namespace vorn::service
