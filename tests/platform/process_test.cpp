// Child processes: arguments reach the program exactly as given, output is captured, the exit code is reported,
// and a program that outlives its time-out is killed.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"

namespace vorn::platform {
namespace {

TEST(Process, ArgumentsAreNeverParsedByAShell) {
  auto r = run_process("/usr/bin/printf", {"[%s]", "a b", "; rm -rf /tmp/x", "$HOME", "*"}, 5000);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "[a b][; rm -rf /tmp/x][$HOME][*]");
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_FALSE(r->timed_out);
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  auto r = run_process("sh", {"-c", "echo out; echo err >&2; exit 3"}, 5000);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
}

TEST(Process, AProgramPastItsTimeOutIsKilled) {
  auto start = std::chrono::steady_clock::now();
  auto r = run_process("sleep", {"30"}, 100);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(Process, AMissingProgramFailsWithTheSystemText) {
  auto r = run_process("/nonexistent/program", {}, 1000);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("(os error 2)"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace vorn::platform
