// The command line's words as bytes: a POSIX program may be handed words that are not UTF-8 (Windows hands its
// programs UTF-16 words, which the platform's own tests cover).
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace vorn::app {
namespace {

using test::run_program;

TEST(Cli, InvalidUtf8ArgumentEndsWithExit1) {
  auto run = run_program("vorn_access", {"show", "\xff\xfe"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("錯誤: ")) << run.err;
}

}  // namespace
}  // namespace vorn::app
