// A fingerprint worker process killed while a copy is written, then started again on the same file: the item
// is left for review and nothing is written to the target a second time.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "fingerprint_fixture.h"

extern char** environ;

namespace vorn::sync {
namespace {

using test::Fingerprint;
using test::two_templates;

// The child worker, with the crash point set when given: true when it was killed by it.
bool run_child(const std::string& db, const std::string& address, const std::string& crash_at) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("VORN_CRASH_POINT=")) env.emplace_back(*e);
  if (!crash_at.empty()) env.push_back("VORN_CRASH_POINT=" + crash_at);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{FINGERPRINT_CHILD, db, address};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, words[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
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
