// vorn_access.exe as a service of the real Service Control Manager: registered with sc.exe, started, serving
// GET /api/health on loopback, its registry values Port and StartError, stopped through the status sequence of
// the service host; and a start that fails because its port is taken, which leaves the address and the
// listener's text in StartError, no Port, and the service stopped with exit code 1.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/service_control.h"
#include "scm_fixture.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "web/socket.h"

namespace vorn::service_test {
namespace {

using platform::RegistryValue;
using platform::ServiceStatus;

// Values a last run left, so that what the service writes is told apart from what was there.
void seed_registry(std::uint32_t port, const std::string& start_error) {
  ASSERT_TRUE(platform::write_service_registry_value("Port", RegistryValue(port)));
  ASSERT_TRUE(platform::write_service_registry_value("StartError", RegistryValue(start_error)));
}

// Whether the states seen, in order, are the sequence or its end: a short state between two queries may pass
// unseen, but none may come out of order.
::testing::AssertionResult ends_the_sequence(const std::vector<ServiceStatus>& seen,
                                             const std::vector<std::uint32_t>& sequence) {
  std::vector<std::uint32_t> states;
  for (const ServiceStatus& s : seen) states.push_back(s.state);
  for (std::size_t skip = 0; skip < sequence.size(); ++skip) {
    if (states == std::vector<std::uint32_t>(sequence.begin() + static_cast<std::ptrdiff_t>(skip), sequence.end()))
      return ::testing::AssertionSuccess();
  }
  std::string text;
  for (std::uint32_t s : states) text += std::to_string(s) + " ";
  return ::testing::AssertionFailure() << "states seen: " << text;
}

class VornAccessService : public ScmFixture {
 protected:
  test::TempDir dir_;
  std::string db_path_ = dir_.file("vorn.db");
  std::filesystem::path program_ = build_dir() / "vorn_access.exe";
};

TEST_F(VornAccessService, RunsUnderTheManagerServesHealthAndStopsThroughItsStates) {
  const std::uint16_t port = test::free_port();
  ASSERT_NO_FATAL_FAILURE(seed_registry(1, "上次啟動失敗的原因"));
  ASSERT_NO_FATAL_FAILURE(create(program_, db_path_, port));

  auto started = platform::start_service_process(handle());
  ASSERT_TRUE(started) << started.error().message;
  std::vector<ServiceStatus> seen;
  const ServiceStatus running = wait_for_state(platform::kServiceRunning, &seen);
  ASSERT_EQ(running.state, platform::kServiceRunning);
  EXPECT_EQ(running.controls_accepted, platform::kAcceptStop | platform::kAcceptShutdown);
  EXPECT_EQ(running.wait_hint_ms, 0u);
  EXPECT_EQ(running.win32_exit_code, 0u);
  EXPECT_EQ(running.service_type, platform::kServiceOwnProcess);
  // Start pending, then running; start pending is short: when a query caught it, it accepted nothing and asked
  // for 5 s.
  EXPECT_TRUE(ends_the_sequence(seen, {platform::kServiceStartPending, platform::kServiceRunning}));
  for (const ServiceStatus& s : seen) {
    if (s.state != platform::kServiceStartPending) continue;
    EXPECT_EQ(s.controls_accepted, 0u);
    EXPECT_EQ(s.wait_hint_ms, 5000u);
  }

  EXPECT_EQ(health_version(port), program_version(program_));
  // Binding the listener in the service wrote its port and cleared the last start's text.
  EXPECT_EQ(platform::read_service_registry_value("Port"), RegistryValue(static_cast<std::uint32_t>(port)));
  EXPECT_EQ(platform::read_service_registry_value("StartError"), RegistryValue(std::string()));

  // Interrogate is answered without a report; pause is not among the accepted controls.
  EXPECT_TRUE(platform::send_service_control(handle(), platform::kControlInterrogate));
  EXPECT_FALSE(platform::send_service_control(handle(), platform::kControlPause));
  EXPECT_EQ(platform::query_service_status(handle())->state, platform::kServiceRunning);

  ASSERT_TRUE(platform::send_service_control(handle(), platform::kControlStop));
  std::vector<ServiceStatus> stopping;
  const ServiceStatus stopped = wait_for_state(platform::kServiceStopped, &stopping);
  EXPECT_EQ(stopped.win32_exit_code, 0u);
  EXPECT_EQ(stopped.controls_accepted, 0u);
  // Stop pending for about 300 ms, then stopped; stop pending accepts nothing and asks for 5 s.
  EXPECT_TRUE(ends_the_sequence(stopping, {platform::kServiceStopPending, platform::kServiceStopped}));
  for (const ServiceStatus& s : stopping) {
    if (s.state != platform::kServiceStopPending) continue;
    EXPECT_EQ(s.controls_accepted, 0u);
    EXPECT_EQ(s.wait_hint_ms, 5000u);
  }
  // The process ended with its stopped report: nothing answers any more.
  wait_database_released(db_path_);
  EXPECT_TRUE(test::send_raw(port, test::build_request(port, "GET", "/api/health"), 2000).empty());
}

TEST_F(VornAccessService, AStartWhosePortIsTakenLeavesItsTextInStartErrorAndTheNextStartClearsIt) {
  // Another program holds the port the service is told to use.
  auto holder = web::bind_listener(web::loopback_v4(0));
  ASSERT_TRUE(holder) << holder.error().message;
  const std::uint16_t port = holder->local_address().value().port;
  // What binding that address gives in any process of this build: the text the service must leave.
  auto refused = web::bind_listener(web::loopback_v4(port));
  ASSERT_FALSE(refused);
  ASSERT_FALSE(refused.error().message.empty());

  ASSERT_NO_FATAL_FAILURE(seed_registry(1, ""));
  ASSERT_NO_FATAL_FAILURE(create(program_, db_path_, port));
  auto started = platform::start_service_process(handle());
  ASSERT_TRUE(started) << started.error().message;
  // Stopped before the start is "never started"; after a failed start it carries exit code 1.
  std::vector<ServiceStatus> seen;
  const ServiceStatus failed = wait_for(
      [](const ServiceStatus& s) { return s.state == platform::kServiceStopped && s.win32_exit_code == 1; }, &seen);
  EXPECT_EQ(failed.win32_exit_code, 1u);
  for (const ServiceStatus& s : seen) EXPECT_NE(s.state, platform::kServiceRunning);
  // The address is named before the system's text.
  EXPECT_EQ(platform::read_service_registry_value("StartError"),
            RegistryValue("無法在 127.0.0.1:" + std::to_string(port) + " 開啟管理頁：" + refused.error().message));
  EXPECT_EQ(platform::read_service_registry_value("Port"), RegistryValue(std::uint32_t{1}));  // not written

  // The port freed, the next start gets as far as the listener: Port and an empty StartError.
  holder->close();
  wait_database_released(db_path_);
  ASSERT_TRUE(platform::start_service_process(handle()));
  ASSERT_EQ(wait_for_state(platform::kServiceRunning).state, platform::kServiceRunning);
  EXPECT_EQ(health_version(port), program_version(program_));
  EXPECT_EQ(platform::read_service_registry_value("Port"), RegistryValue(static_cast<std::uint32_t>(port)));
  EXPECT_EQ(platform::read_service_registry_value("StartError"), RegistryValue(std::string()));
}

}  // namespace
}  // namespace vorn::service_test
