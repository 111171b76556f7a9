// Child processes on both systems: a program run with a working folder, added environment and input of its own,
// and a program watched as it prints. The child is this test program again, in a mode an environment variable
// selects, so the same test runs wherever the program does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_usage.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

constexpr const char* kMode = "VORN_TEST_PROCESS_MODE";

// The child's side, run only by the tests below; it ends the process itself.
TEST(ProcessChild, DISABLED_Runs) {
  const auto mode = get_environment_variable(kMode);
  if (!mode || mode->empty()) return;
  if (*mode == "report") {
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});
    write_stdout("<folder>" + path_utf8(std::filesystem::current_path()) + "</folder>\n<added>" +
                 get_environment_variable("VORN_TEST_ADDED").value_or("(none)") + "</added>\n<replaced>" +
                 get_environment_variable("VORN_TEST_REPLACED").value_or("(none)") + "</replaced>\n<input>" + input +
                 "</input>\n");
    write_stderr("to stderr\n");
    std::exit(5);
  }
  if (*mode == "ready-then-wait" || *mode == "ready-then-end") {
    write_stdout("ready\n");
    // Waits to be killed; the test never waits for this to run out.
    if (*mode == "ready-then-wait") std::this_thread::sleep_for(std::chrono::minutes(10));
    std::exit(0);
  }
  std::exit(3);
}

std::string between(const std::string& text, const std::string& tag) {
  const auto open = text.find("<" + tag + ">");
  const auto close = text.find("</" + tag + ">");
  if (open == std::string::npos || close == std::string::npos) return "(missing)";
  return text.substr(open + tag.size() + 2, close - open - tag.size() - 2);
}

const std::vector<std::string> kChildArgs{"--gtest_also_run_disabled_tests", "--gtest_filter=ProcessChild.DISABLED_Runs"};

class Children : public ::testing::Test {
 protected:
  void SetUp() override { self_ = path_utf8(own_program_path().value()); }
  void TearDown() override {
    unset_environment_variable(kMode);
    unset_environment_variable("VORN_TEST_REPLACED");
  }
  // Everything the watched child printed until text appeared or its output ended.
  static std::string read_until(WatchedProcess& child, const std::string& text) {
    std::string out;
    char buf[256];
    while (out.find(text) == std::string::npos) {
      auto n = child.read_some(buf, sizeof buf, 60'000);
      if (!n || *n == 0) break;
      out.append(buf, *n);
    }
    return out;
  }
  std::string self_;
  test::TempDir dir_;
};

TEST_F(Children, AProgramRunsInItsFolderWithTheAddedEnvironmentAndItsInput) {
  set_environment_variable(kMode, "report");
  set_environment_variable("VORN_TEST_REPLACED", "old");
  ProcessOptions options;
  options.working_folder = dir_.path();
  options.environment = {{"VORN_TEST_ADDED", "王小明 a=b"}, {"VORN_TEST_REPLACED", "new"}};
  options.input = "line one\nline two\n";
  auto r = run_process_with(self_, kChildArgs, options);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 5) << r->out << r->err;
  EXPECT_EQ(r->signal, 0);
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(std::filesystem::equivalent(utf8_path(between(r->out, "folder")), dir_.path())) << r->out;
  EXPECT_EQ(between(r->out, "added"), "王小明 a=b");
  EXPECT_EQ(between(r->out, "replaced"), "new");
  EXPECT_EQ(between(r->out, "input"), "line one\nline two\n");
  EXPECT_NE(r->err.find("to stderr"), std::string::npos);
  // Our own environment is left as it was.
  EXPECT_EQ(get_environment_variable("VORN_TEST_REPLACED"), "old");
  EXPECT_FALSE(get_environment_variable("VORN_TEST_ADDED"));
}

TEST_F(Children, OutputPastTheCapIsDroppedAndTheRunStillEnds) {
  set_environment_variable(kMode, "report");
  ProcessOptions options;
  options.output_cap = 10;
  auto r = run_process_with(self_, kChildArgs, options);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 5);
  EXPECT_EQ(r->out.size(), 10u);
}

TEST_F(Children, AWatchedProgramIsReadAsItPrintsAndKilledOnRequest) {
  set_environment_variable(kMode, "ready-then-wait");
  auto child = WatchedProcess::start(self_, kChildArgs);
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_NE(read_until(*child, "ready\n").find("ready\n"), std::string::npos);
  EXPECT_FALSE(child->ended_within(0));
  // Its id is its own, and what it has used reads by that id.
  EXPECT_NE(child->id(), process_id());
  EXPECT_TRUE(process_cpu_seconds_of(child->id()));
  child->kill();
  EXPECT_TRUE(child->ended_within(0));
  EXPECT_EQ(child->exit_code(), std::nullopt);  // killed: no code of its own
  char buf[64];
  // Nothing holds the output open once the program is gone: it reads to its end.
  std::optional<std::size_t> n;
  do {
    n = child->read_some(buf, sizeof buf, 60'000);
  } while (n && *n > 0);
  EXPECT_EQ(n, std::optional<std::size_t>(0));
}

TEST_F(Children, AWatchedProgramThatEndsByItselfIsSeenToEnd) {
  set_environment_variable(kMode, "ready-then-end");
  auto child = WatchedProcess::start(self_, kChildArgs);
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_NE(read_until(*child, "no such text").find("ready\n"), std::string::npos);  // read to the end
  EXPECT_TRUE(child->ended_within(60'000));
  EXPECT_EQ(child->exit_code(), 0);
}

TEST_F(Children, AWatchedProgramWithAHeldInputRunsUntilTheInputIsClosed) {
  set_environment_variable(kMode, "report");
  auto child = WatchedProcess::start(self_, kChildArgs, WatchedProcess::Watch::output, WatchedProcess::Input::held);
  ASSERT_TRUE(child) << child.error().message;
  // It reads its input to the end before it prints anything.
  char buf[64];
  EXPECT_EQ(child->read_some(buf, sizeof buf, 0), std::nullopt);
  EXPECT_FALSE(child->ended_within(0));
  EXPECT_EQ(child->exit_code(), std::nullopt);
  child->close_input();
  EXPECT_EQ(between(read_until(*child, "</input>"), "input"), "");
  EXPECT_TRUE(child->ended_within(60'000));
  EXPECT_EQ(child->exit_code(), 5);
  child->close_input();  // once is enough
}

TEST(WatchedProcess, AMissingProgramFailsToStart) {
  EXPECT_FALSE(WatchedProcess::start("no-such-program-here", {}));
}

}  // namespace
}  // namespace vorn::platform
