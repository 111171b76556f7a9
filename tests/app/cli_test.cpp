// The command line as a user meets it: the built program, its output streams and its exit code.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "core/cli.h"
#include "support/run_program.h"

namespace vorn::app {
namespace {

using test::run_program;

TEST(Cli, WithoutAKnownSubcommandPrintsUsageAndExits2) {
  // "POLL" fails although "poll" is in the table, so names are matched with their case; the two
  // words after it change nothing. The empty list is a run with no subcommand.
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"POLL", "1", "2"},
                    std::vector<std::string>{"nope"}}) {
    auto run = run_program("vorn_access", args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, core::usage_text() + "\n");
  }
}

TEST(Cli, TooFewArgumentsIsAnErrorWithUsage) {
  auto run = run_program("vorn_access", {"init-db"});
  // A known name with too few words ends with 1, not the 2 of an unknown name.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "錯誤: 參數不足\n" + core::usage_text() + "\n");
}

TEST(Cli, VersionIgnoresExtraArguments) {
  auto run = run_program("vorn_access", {"version", "extra"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "0.2.157\n");
  EXPECT_EQ(run.err, "");
}

TEST(Cli, TableHoldsTheFortySevenNamesInOrder) {
  auto table = subcommands();
  // This stops the test before table[46] could be read past the end.
  ASSERT_EQ(table.size(), 47u);
  EXPECT_STREQ(table[0].name, "poll");
  EXPECT_STREQ(table[43].name, "version");
  EXPECT_STREQ(table[46].name, "service");
  std::set<std::string> names;
  for (auto& s : table) names.insert(s.name);
  // The set drops duplicates, so 47 again means no name is listed twice.
  EXPECT_EQ(names.size(), 47u);
}

}  // namespace
}  // namespace vorn::app
