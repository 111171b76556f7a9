// Child processes: arguments reach the program exactly as given, output is captured, the exit code is reported,
// and a program that outlives its time-out is killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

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

TEST(Process, AProgramEndedByASignalNamesTheSignal) {
  auto r = run_process("sh", {"-c", "kill -TERM $$"}, 5000);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_EQ(r->signal, 15);
  EXPECT_FALSE(r->timed_out);
}

TEST(Process, InputIsWrittenWholeAndAChildThatStopsReadingOnlySetsAFlag) {
  const std::string big(300'000, 'x');  // more than a pipe holds
  auto r = run_process_with_input("wc", {"-c"}, big, 5000);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "300000\n");
  EXPECT_FALSE(r->input_failed);
  auto deaf = run_process_with_input("true", {}, big, 5000);
  ASSERT_TRUE(deaf);
  EXPECT_EQ(deaf->exit_code, 0);
  EXPECT_TRUE(deaf->input_failed);
  auto empty = run_process_with_input("cat", {}, std::string(), 5000);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->out, "");
}

TEST(Process, ADetachedProgramRunsOnWithItsOutputInAFile) {
  const std::filesystem::path log = std::filesystem::temp_directory_path() / ("detached-" + std::to_string(::getpid()));
  std::filesystem::remove(log);
  auto pid = start_detached_process("sh", {"-c", "echo \"$0\"; echo err >&2", "a b"}, log);
  ASSERT_TRUE(pid) << pid.error().message;
  EXPECT_GT(*pid, 0);
  std::string text;
  for (int i = 0; i < 500 && text != "a b\nerr\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(text, "a b\nerr\n");
  std::filesystem::remove(log);
  EXPECT_FALSE(start_detached_process("/nonexistent/program", {}));
  EXPECT_FALSE(start_detached_process("no-such-program-anywhere", {}));
  EXPECT_EQ(find_program("sh").value_or("").substr(0, 1), "/");
}

// A long-running child: the environment it is given on top of the inherited one, nothing of ours open in it,
// streams on the null device, its own process group, and its end when the thread that started it ends.
TEST(Process, ALongRunningChildGetsItsEnvironmentAndDiesWithItsStarter) {
  const std::filesystem::path out = std::filesystem::temp_directory_path() / ("child-" + std::to_string(::getpid()));
  std::filesystem::remove(out);
  setenv("VORN_CHILD_KEPT", "inherited", 1);
  setenv("VORN_CHILD_SET", "old", 1);
  const int open_fd = ::open("/dev/null", O_RDONLY);  // not close-on-exec: the child must not get it anyway
  const std::string script = "echo \"$VORN_CHILD_KEPT $VORN_CHILD_SET $VORN_CHILD_NEW $(ps -o pgid= -p $$ | tr -d ' ') $$\" > " +
                             out.string() + "; test -e /proc/self/fd/" + std::to_string(open_fd) + " && echo leaked >> " +
                             out.string() + "; echo to-null";
  auto pid = start_child_process("/bin/sh", {"-c", script}, {{"VORN_CHILD_SET", "new"}, {"VORN_CHILD_NEW", "x y"}});
  ASSERT_TRUE(pid) << pid.error().message;
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  std::ifstream in(out);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text, "inherited new x y " + std::to_string(*pid) + " " + std::to_string(*pid) + "\n");
  ::close(open_fd);
  std::filesystem::remove(out);
  unsetenv("VORN_CHILD_KEPT");
  unsetenv("VORN_CHILD_SET");

  EXPECT_FALSE(start_child_process("/nonexistent/program", {}, {}));
  EXPECT_FALSE(start_child_process("/etc/passwd", {}, {}));  // not a program

  // Asked without waiting, then ended with its group.
  auto sleeper = start_child_process("/bin/sleep", {"30"}, {});
  ASSERT_TRUE(sleeper);
  EXPECT_EQ(child_has_ended(*sleeper).value_or(true), false);
  stop_child_process(*sleeper);
  EXPECT_FALSE(child_has_ended(*sleeper));  // reaped: no longer ours to ask about

  // Started from a thread that then ends: the system kills it.
  int orphan = -1;
  std::thread([&] { orphan = start_child_process("/bin/sleep", {"30"}, {}).value_or(-1); }).join();
  ASSERT_GT(orphan, 0);
  ASSERT_EQ(::waitpid(orphan, &status, 0), orphan);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
}  // namespace vorn::platform
