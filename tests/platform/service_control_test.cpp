// The stand-in service manager: a folder of controls in and status reports out, and nothing at all without it.
#include "platform/service_control.h"
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

using test::read_bytes;

TEST(ServiceManagerStandIn, WithoutItsFolderNothingConnects) {
  unset_environment_variable("VORN_SERVICE_DIR");
  EXPECT_FALSE(service_manager_dir());
  // Stays false only if the dispatcher fails without calling the service's body.
  bool ran = false;
  EXPECT_FALSE(run_service_dispatcher("VornAccess", [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(register_service_control_handler("VornAccess", [](std::uint32_t) { return 0u; }));
  auto opened = open_service("VornAccess");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "無法連上 Windows 服務管理員");
}

// The test plays both sides: the body run by the dispatcher reports states as the service, and
// sends itself controls through the client handle.
TEST(ServiceManagerStandIn, DeliversControlsByTheLastReportAndReturnsOnceStopped) {
  test::TempDir dir;
  set_environment_variable("VORN_SERVICE_DIR", dir.file("scm").c_str());
  auto client = open_service("VornAccess");
  ASSERT_TRUE(client);
  EXPECT_FALSE(query_service_status(*client));  // nothing reported yet
  // Atomic because the handler runs on another thread while the body spins on the count.
  std::atomic<int> seen{0};
  auto dispatched = run_service_dispatcher("VornAccess", [&] {
    auto handle = register_service_control_handler("VornAccess", [&](std::uint32_t code) -> std::uint32_t {
      ++seen;
      // The two answers differ so that control-results shows which ones came from the handler.
      return code == kControlStop ? 0u : 7u;
    });
    ASSERT_TRUE(handle);
    ServiceStatus pending;
    pending.state = kServiceStartPending;
    pending.wait_hint_ms = 5000;
    ASSERT_TRUE(set_service_status(*handle, pending));
    // While start is pending the manager refuses a stop itself; interrogate reaches the handler.
    ASSERT_TRUE(send_service_control(*client, kControlStop));
    ASSERT_TRUE(send_service_control(*client, kControlInterrogate));
    // One line is written per answered control. Both must be answered before running is reported,
    // or the first stop could be judged by the later state and reach the handler.
    auto answered = [&] {
      std::string r = read_bytes(dir.path() / "scm" / "control-results");
      return std::count(r.begin(), r.end(), '\n');
    };
    while (answered() < 2) std::this_thread::yield();
    ServiceStatus running;
    running.state = kServiceRunning;
    running.controls_accepted = kAcceptStop | kAcceptShutdown;
    ASSERT_TRUE(set_service_status(*handle, running));
    // Stop is now accepted, so it becomes the handler's second call after interrogate; the refused
    // stop was never counted.
    ASSERT_TRUE(send_service_control(*client, kControlStop));
    while (seen.load() < 2) std::this_thread::yield();
    // Left at its defaults, which are the stopped state with zeros, written as "1 0 0 0".
    ServiceStatus stopped;
    ASSERT_TRUE(set_service_status(*handle, stopped));
  });
  ASSERT_TRUE(dispatched);
  // State comes first, then accepted controls and, last, the wait hint: 5 is stop (1) plus
  // shutdown (4).
  EXPECT_EQ(read_bytes(dir.path() / "scm" / "status"), "2 0 0 5000\n4 5 0 0\n1 0 0 0\n");
  // Control code, then answer: the early stop refused with 1061, interrogate given the handler's
  // 7, the later stop its 0.
  EXPECT_EQ(read_bytes(dir.path() / "scm" / "control-results"), "1 1061\n4 7\n1 0\n");
  auto last = query_service_status(*client);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, kServiceStopped);
  unset_environment_variable("VORN_SERVICE_DIR");
}

TEST(ServiceManagerStandIn, AStatusLineCutShortIsNotRead) {
  test::TempDir dir;
  // The second line lacks its last number and newline, so the complete line before it still counts
  // as the latest report.
  std::ofstream(dir.path() / "status") << "2 0 0 5000\n4 5 0";
  auto s = query_service_status(ServiceHandle{dir.path()});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->state, kServiceStartPending);
  EXPECT_EQ(s->wait_hint_ms, 5000u);
  // Reopening truncates the file, leaving no earlier readable line to fall back on.
  std::ofstream(dir.path() / "status") << "x y\n";
  EXPECT_FALSE(query_service_status(ServiceHandle{dir.path()}));
}

}  // namespace
}  // namespace vorn::platform
