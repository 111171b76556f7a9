// The session stand-ins: a mutex held for the process's life, auto-reset events that saturate at one, and the
// process table that never takes a reused pid for a registered process.
#include "platform/session_objects.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

class SessionObjects : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VORN_SESSION_DIR", dir_.path().c_str(), 1); }
  void TearDown() override {
    SessionEvent::remove("Test-Event");
    ::unsetenv("VORN_SESSION_DIR");
  }
  test::TempDir dir_;
};

TEST_F(SessionObjects, AnEventWakesOneWaitHoweverOftenItWasSet) {
  auto a = SessionEvent::open("Test-Event");
  auto b = SessionEvent::open("Test-Event");  // the same event, opened twice
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(b->wait(0));
  a->set();
  a->set();
  EXPECT_TRUE(b->wait(0));
  EXPECT_FALSE(b->wait(0));
  EXPECT_FALSE(b->wait(30));
}

TEST_F(SessionObjects, AMutexIsHeldByOneProcessUntilItEnds) {
  // A child takes the lock file and says so.
  const auto said = dir_.path() / "child-holds";
  auto child = start_detached_process(
      "flock", {"-n", (dir_.path() / "M.lock").string(), "sh", "-c", "touch \"$0\"; sleep 30", said.string()});
  ASSERT_TRUE(child);
  for (int i = 0; i < 500 && !std::filesystem::exists(said); ++i) ::usleep(10'000);
  ASSERT_TRUE(std::filesystem::exists(said));
  EXPECT_TRUE(claim_session_mutex("M"));  // another process holds it
  ::kill(-::getpgid(*child), SIGKILL);  // flock, and the shell that inherited its lock
  bool other = true;
  for (int i = 0; i < 300 && other; ++i) {
    other = claim_session_mutex("M");
    if (other) ::usleep(10'000);
  }
  EXPECT_FALSE(other);                     // free again, and this process holds it now
  EXPECT_FALSE(claim_session_mutex("M"));  // for good
}

TEST_F(SessionObjects, TheProcessTableKeepsOnlyLiveRegisteredProcesses) {
  ::setenv("USERNAME", "tester", 1);
  register_session_process();
  auto table = session_processes();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].pid, ::getpid());
  EXPECT_EQ(table[0].image, "tests_platform");
  EXPECT_EQ(table[0].user, "tester");
  // A registration whose pid now belongs to another start is dropped.
  std::ofstream(dir_.path() / "processes" / "1") << "vorn-access-tray.exe\ntester\n1\n";
  EXPECT_EQ(session_processes().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "processes" / "1"));
  unregister_session_process();
  EXPECT_TRUE(session_processes().empty());
  EXPECT_EQ(process_start_time(::getpid()).empty(), false);
  ::unsetenv("USERNAME");
}

}  // namespace
}  // namespace vorn::platform
