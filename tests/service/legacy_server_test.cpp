// The check that the legacy server has stopped, with a fake tasklist on PATH: each way tasklist can answer.
#include "service/legacy_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_program.h"
#include "support/temp_dir.h"

namespace vorn::service {
namespace {

TEST(LegacyServer, EveryAnswerOfTasklistKeepsOrLiftsThePause) {
  test::TempDir dir;
  test::PathOverride path(dir.path());
  // No tasklist at all: no Windows program runs here, the legacy server included.
  EXPECT_FALSE(legacy_server_refusal());

  // A tasklist that cannot be started (its interpreter is missing).
  std::ofstream(dir.path() / "tasklist") << "#!/nonexistent/interpreter\n";
  std::filesystem::permissions(dir.path() / "tasklist", std::filesystem::perms::owner_all);
  auto missing = legacy_server_refusal();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, "503 Service Unavailable");
  EXPECT_EQ(missing->message, "無法檢查 VorIvurer.exe；事件收取維持暫停：No such file or directory (os error 2)");

  test::write_fake_program(dir.path(), "tasklist", "", 1);
  auto failed = legacy_server_refusal();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, "503 Service Unavailable");
  EXPECT_EQ(failed->message, "無法確認 Windows 程序清單；事件收取維持暫停。");

  test::write_fake_program(dir.path(), "tasklist",
                           "\"svchost.exe\",\"1\"\\r\\n\"vorIVURER.EXE\",\"1234\",\"Services\",\"0\",\"12,345 K\"\\r\\n", 0);
  auto running = legacy_server_refusal();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->status, "409 Conflict");
  EXPECT_EQ(running->message, "偵測到 VorIvurer.exe（701Voveda）仍在執行；先停止它再確認，Vorn Access 收取仍暫停。");
  EXPECT_EQ(test::fake_program_args(dir.path(), "tasklist"),
            (std::vector<std::string>{"/FI", "IMAGENAME eq VorIvurer.exe", "/FO", "CSV", "/NH"}));

  test::write_fake_program(dir.path(), "tasklist",
                           "INFO: No tasks are running which match the specified criteria.\\r\\n\\377\\376\\n", 0);
  EXPECT_FALSE(legacy_server_refusal());
}

}  // namespace
}  // namespace vorn::service
