#pragma once
// Golden-output cases of the controller test subcommands: an argument vector run against a fresh simulator, with
// the exact standard output, error output and exit code expected, and a look at the simulator afterwards. A case
// runs the built program as a child process, or in this process (where the process clock is the test's, so the
// 600 ms face pacing and the printed timings are pinned).
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "platform/output_capture.h"
#include "support/run_program.h"
#include "support/sim_harness.h"

namespace vorn::app::golden {

struct GoldenCase {
  std::string name;
  std::vector<std::string> args;  // "@" stands for the simulator's address
  std::string out;
  std::string err;
  int exit_code = 0;
  std::function<void(sim::Simulator&)> arrange = {};
  std::function<void(test::SimHarness&)> check = {};
};

enum class Runner { child, in_process };

// Runs the program's main over the words in this process and captures what it wrote to both streams.
inline test::ProgramRun run_in_process(const std::vector<std::string>& args) {
  std::vector<std::string> words{"vorn_access"};
  words.insert(words.end(), args.begin(), args.end());
  platform::OutputCapture capture;
  test::ProgramRun run;
  run.exit_code = run_main(words);
  platform::CapturedOutput printed = capture.finish();
  run.out = std::move(printed.out);
  run.err = std::move(printed.err);
  return run;
}

inline std::vector<std::string> with_address(std::vector<std::string> args, const std::string& address) {
  for (auto& a : args) {
    if (a == "@") a = address;
  }
  return args;
}

inline void run_case(test::SimHarness& h, const GoldenCase& c, Runner runner) {
  if (c.arrange) c.arrange(h.sim());
  auto args = with_address(c.args, h.address());
  test::ProgramRun run = runner == Runner::child ? test::run_program("vorn_access", args) : run_in_process(args);
  EXPECT_EQ(run.out, c.out) << c.name;
  EXPECT_EQ(run.err, c.err) << c.name;
  EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
  if (c.check) c.check(h);
}

// Each case on a simulator of its own with station 1 of the series.
inline void run_table(const std::vector<GoldenCase>& cases, sim::Series series = sim::Series::E,
                      Runner runner = Runner::child) {
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimHarness h({1}, series);
    run_case(h, c, runner);
  }
}

// The requests the simulator received, as short names: "87" for function 0x87, "8F33" for a long frame's
// sub-command.
inline std::vector<std::string> request_names(const sim::Simulator& s) {
  std::vector<std::string> out;
  for (const auto& f : s.requests()) {
    out.push_back(f.long_form && !f.data.empty() ? fmt::format("8F{:02X}", f.data[0]) : fmt::format("{:02X}", f.func));
  }
  return out;
}

// A check of a case refused before anything was sent: the simulator saw no connection.
inline void expect_nothing_sent(test::SimHarness& h) { EXPECT_EQ(h.sim().connections(), 0); }

inline sim::Fault fault(sim::FaultKind kind, std::optional<std::uint8_t> func, sim::Bytes prefix = {}, int times = 1,
                        int skip = 0) {
  sim::Fault f;
  f.kind = kind;
  f.func = func;
  f.data_prefix = std::move(prefix);
  f.times = times;
  f.skip = skip;
  return f;
}

}  // namespace vorn::app::golden
