// A fingerprint worker process killed while a copy is written, then started again on the same file: the item
// is left for review and nothing is written to the target a second time.
#include <gtest/gtest.h>

#include <string>

#include "fingerprint_fixture.h"
#include "support/run_program.h"

namespace vorn::sync {
namespace {

using test::Fingerprint;
using test::two_templates;

// The child worker, with the crash point set when given: true when it was ended by it.
bool run_child(const std::string& db, const std::string& address, const std::string& crash_at) {
  auto run = vorn::test::run_program(FINGERPRINT_CHILD, {db, address}, "", "", {"VORN_CRASH_POINT=" + crash_at});
  return run.exit_code == vorn::test::kCrashPointExit;
}

TEST_F(Fingerprint, AKillDuringACopyLeavesReviewAndNothingIsResent) {
  person_with_card(1, 101);
  vault(1, 101, two_templates());
  slot(2, 1, 101);
  copy_job({1}, {target_});
  db_.reset();
  h_.sim().clear_log();
  ASSERT_TRUE(run_child(path_, h_.address(), "fingerprint_copy_written"));
  EXPECT_EQ(memory(2, 1), two_templates());
  auto writes = [&] {
    int n = 0;
    for (const auto& f : h_.sim().requests()) n += f.long_form && f.data.at(0) == 0x24;
    return n;
  };
  const int written = writes();
  EXPECT_GT(written, 0);
  {
    auto db = core::open_database(path_);
    EXPECT_EQ(vorn::test::db_one(*db, "SELECT state FROM fingerprint_job_items"), "running");
  }
  EXPECT_FALSE(run_child(path_, h_.address(), ""));
  auto db = core::open_database(path_);
  EXPECT_EQ(vorn::test::db_one(*db, "SELECT state||'|'||msg FROM fingerprint_job_items"),
            "review|服務在這筆工作途中重新啟動；請讀回確認後安全重試");
  EXPECT_EQ(writes(), written);
}

}  // namespace
}  // namespace vorn::sync
