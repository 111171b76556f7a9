// The Service Control Manager for real: platform_service_program (built beside this test) registered with
// sc.exe, started, queried, sent controls and stopped through the client calls, and removed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "service_manager_lock.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

constexpr std::string_view kTestKey = "SOFTWARE\\Vorn Access Tests\\Service";
// How long a state change may take before the test gives up instead of hanging.
constexpr int kStatePolls = 3000;
constexpr std::int64_t kPollPauseMs = 20;

Result<ProcessOutput> sc(const std::vector<std::string>& args) { return run_process("sc.exe", args, 60'000); }

class ServiceManagerClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto taken = test::take_service_manager_lock(lock_);
    ASSERT_TRUE(taken) << taken.error().message;
  }
  std::optional<ExclusiveFileLock> lock_;
};

class ServiceManager : public ServiceManagerClient {
 protected:
  void SetUp() override {
    ServiceManagerClient::SetUp();
    if (HasFatalFailure()) return;
    unset_environment_variable("VORN_REGISTRY_DIR");  // the registry the service writes to
    name_ = "VornPlatformTest" + std::to_string(process_id());
    program_ = own_program_path().value().parent_path() / "platform_service_program.exe";
    ASSERT_TRUE(std::filesystem::exists(program_)) << program_.string();
  }
  void TearDown() override {
    if (!created_) return;
    if (auto h = open_service(name_)) (void)send_service_control(*h, kControlStop);
    (void)sc({"delete", name_});
  }

  // Registers the service program in the mode with sc.exe, as an installer would.
  void create(const std::string& mode) {
    std::string command = "\"";
    command += path_utf8(program_);
    command += "\" " + name_ + " \"";
    command += path_utf8(dir_.path());
    command += "\" " + mode;
    auto created = sc({"create", name_, "binPath=", command, "type=", "own", "start=", "demand"});
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_EQ(created->exit_code, 0) << created->out << created->err;
    created_ = true;
  }

  // Queries until the state is reached; the last status seen.
  ServiceStatus wait_for(const ServiceHandle& handle, std::uint32_t state) {
    ServiceStatus last;
    for (int i = 0; i < kStatePolls; ++i) {
      if (auto s = query_service_status(handle)) {
        last = *s;
        if (s->state == state) return last;
      }
      sleep_ms(kPollPauseMs);
    }
    ADD_FAILURE() << "the service never reached state " << state << "; last " << last.state;
    return last;
  }

  std::string log_text() { return read_file(dir_.path() / "log").value_or(""); }

  std::vector<std::string> log_lines(std::string_view prefix) {
    std::vector<std::string> lines;
    auto text = read_file(dir_.path() / "log");
    if (!text) return lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (line.starts_with(prefix)) lines.emplace_back(line);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return lines;
  }

  test::TempDir dir_;
  std::string name_;
  std::filesystem::path program_;
  bool created_ = false;
};

TEST_F(ServiceManager, RunsTheServiceThroughItsStatesAndStopsItOnRequest) {
  ASSERT_NO_FATAL_FAILURE(create("run"));
  auto handle = open_service(name_);
  ASSERT_TRUE(handle) << handle.error().message;
  auto before = query_service_status(*handle);
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ(before->state, kServiceStopped);
  auto stop_stopped = send_service_control(*handle, kControlStop);
  ASSERT_FALSE(stop_stopped);
  EXPECT_EQ(stop_stopped.error().code, 1062);  // not started

  auto started = start_service_process(*handle);
  ASSERT_TRUE(started) << started.error().message << "; the service's log:\n" << log_text();
  const ServiceStatus pending = wait_for(*handle, kServiceStartPending);
  EXPECT_EQ(pending.controls_accepted, 0u);
  EXPECT_EQ(pending.wait_hint_ms, 5000u);
  EXPECT_EQ(pending.service_type, kServiceOwnProcess);
  auto again = start_service_process(*handle);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, 1056);  // already running
  // While start is pending no control is accepted: the manager refuses a stop itself (its code is checked
  // below, where Wine differs).
  EXPECT_FALSE(send_service_control(*handle, kControlStop));

  ASSERT_TRUE(write_file_atomic(dir_.path() / "go", ""));
  const ServiceStatus running = wait_for(*handle, kServiceRunning);
  EXPECT_EQ(running.controls_accepted, kAcceptStop | kAcceptShutdown);
  EXPECT_EQ(running.wait_hint_ms, 0u);
  // The value the service wrote is the client's to read: the same registry.
  EXPECT_EQ(read_registry_value(kTestKey, "Pid"), RegistryValue(static_cast<std::uint32_t>(*started)));

  EXPECT_TRUE(send_service_control(*handle, kControlInterrogate));
  // Pause is not among the accepted controls: the manager refuses it without asking the service.
  auto paused = send_service_control(*handle, kControlPause);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().code, 1052);
  // A control of the service's own range always reaches the handler (its answer: below).
  (void)send_service_control(*handle, 200);

  ASSERT_TRUE(send_service_control(*handle, kControlStop));
  const ServiceStatus stopped = wait_for(*handle, kServiceStopped);
  EXPECT_EQ(stopped.win32_exit_code, 0u);
  EXPECT_EQ(log_lines("report "), (std::vector<std::string>{"report 2 0 0 5000", "report 4 5 0 0",
                                                           "report 3 0 0 5000", "report 1 0 0 0"}));
  EXPECT_EQ(log_lines("control "), (std::vector<std::string>{"control 4 0", "control 200 120", "control 1 0"}));
}

// What Windows' manager does and Wine's does not: a control sent while start is pending is refused with 1061
// (Wine: 1052, as for a control the service does not accept), and the handler's own error reaches the client as
// ControlService's (Wine answers success whatever the handler returns).
TEST_F(ServiceManager, RefusesControlsWhileStartIsPendingAndPassesOnTheHandlersAnswer) {
  if (running_under_wine())
    GTEST_SKIP() << "Wine gap: services.exe answers 1052 for a control while start is pending, and success for a "
                    "control whatever the service's handler returns";
  ASSERT_NO_FATAL_FAILURE(create("run"));
  auto handle = open_service(name_);
  ASSERT_TRUE(handle) << handle.error().message;
  auto started = start_service_process(*handle);
  ASSERT_TRUE(started) << started.error().message << "; the service's log:\n" << log_text();
  wait_for(*handle, kServiceStartPending);
  auto early_stop = send_service_control(*handle, kControlStop);
  ASSERT_FALSE(early_stop);
  EXPECT_EQ(early_stop.error().code, 1061);
  ASSERT_TRUE(write_file_atomic(dir_.path() / "go", ""));
  wait_for(*handle, kServiceRunning);
  auto own = send_service_control(*handle, 200);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().code, 120);
  ASSERT_TRUE(send_service_control(*handle, kControlStop));
  wait_for(*handle, kServiceStopped);
}

TEST_F(ServiceManager, AFailedStartEndsStoppedWithItsExitCodeAndItsText) {
  ASSERT_NO_FATAL_FAILURE(create("fail"));
  ASSERT_TRUE(write_registry_value(kTestKey, "StartError", RegistryValue(std::string())));  // a last run's text
  auto handle = open_service(name_);
  ASSERT_TRUE(handle) << handle.error().message;
  auto started = start_service_process(*handle);
  ASSERT_TRUE(started) << started.error().message << "; the service's log:\n" << log_text();
  // The stopped report comes only after start pending, so waiting for a log line of the dispatcher's return
  // first makes sure stopped is the final state and not the one before the start.
  for (int i = 0; i < kStatePolls && log_lines("dispatcher").empty(); ++i) sleep_ms(kPollPauseMs);
  EXPECT_EQ(log_lines("dispatcher"), std::vector<std::string>{"dispatcher returned"});
  const ServiceStatus stopped = wait_for(*handle, kServiceStopped);
  EXPECT_EQ(stopped.win32_exit_code, 1u);
  EXPECT_EQ(log_lines("report "), (std::vector<std::string>{"report 2 0 0 5000", "report 1 0 1 0"}));
  EXPECT_EQ(read_registry_value(kTestKey, "StartError"), RegistryValue(std::string("資料庫無法開啟")));
}

TEST_F(ServiceManagerClient, AServiceThatIsNotInstalledCannotBeOpened) {
  auto opened = open_service("VornPlatformTestMissing");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, 1060);
}

TEST_F(ServiceManagerClient, AProgramTheManagerDidNotStartCannotDispatch) {
  bool ran = false;
  auto dispatched = run_service_dispatcher("VornAccess", [&] { ran = true; });
  ASSERT_FALSE(dispatched);
  EXPECT_EQ(dispatched.error().code, 1063);
  EXPECT_FALSE(ran);
  // Nor can it register a handler, so the service entry returns without a report.
  EXPECT_FALSE(register_service_control_handler("VornAccess", [](std::uint32_t) { return 0u; }));
}

}  // namespace
}  // namespace vorn::platform
