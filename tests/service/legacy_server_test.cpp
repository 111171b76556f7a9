// The check that the legacy server has stopped, with a fake tasklist on PATH: each way tasklist can answer.
#include "service/legacy_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"

namespace vorn::service {
namespace {

namespace fs = std::filesystem;

class LegacyServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", dir_.path().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }
  // A tasklist that records its arguments, prints out and exits with code.
  void fake_tasklist(const std::string& out, int code) {
    fs::path script = dir_.path() / "tasklist";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << (dir_.path() / "args").string()
                          << "'\nprintf '" << out << "'\nexit " << code << "\n";
    ::chmod(script.c_str(), 0755);
  }
  test::TempDir dir_;
  std::string saved_path_;
};

TEST_F(LegacyServer, EveryAnswerOfTasklistKeepsOrLiftsThePause) {
  auto missing = legacy_server_refusal();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, "503 Service Unavailable");
  EXPECT_EQ(missing->message, "無法檢查 VorIvurer.exe；事件收取維持暫停：No such file or directory (os error 2)");

  fake_tasklist("", 1);
  auto failed = legacy_server_refusal();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, "503 Service Unavailable");
  EXPECT_EQ(failed->message, "無法確認 Windows 程序清單；事件收取維持暫停。");

  fake_tasklist("\"svchost.exe\",\"1\"\\r\\n\"vorIVURER.EXE\",\"1234\",\"Services\",\"0\",\"12,345 K\"\\r\\n", 0);
  auto running = legacy_server_refusal();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->status, "409 Conflict");
  EXPECT_EQ(running->message, "偵測到 VorIvurer.exe（701Voveda）仍在執行；先停止它再確認，Vorn Access 收取仍暫停。");
  std::ifstream args(dir_.path() / "args");
  std::string all((std::istreambuf_iterator<char>(args)), {});
  EXPECT_EQ(all, "/FI\nIMAGENAME eq VorIvurer.exe\n/FO\nCSV\n/NH\n");

  fake_tasklist("INFO: No tasks are running which match the specified criteria.\\r\\n\\377\\376\\n", 0);
  EXPECT_FALSE(legacy_server_refusal());
}

}  // namespace
}  // namespace vorn::service
