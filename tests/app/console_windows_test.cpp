// vorn_access.exe on a console, as an administrator runs it from a Command Prompt: console_screen (built beside
// this test) starts it on a pseudo console of its own and reads the console's screen buffer back. The Chinese of
// the start line, the usage and an error must be on the screen as written, not as characters decoded one byte at
// a time. (Taken into a pipe, the same output stays its UTF-8 bytes: the command-line tests read it so.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cli.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vorn::app {
namespace {

namespace fs = std::filesystem;

struct Screen {
  int exit_code = -1;
  std::string text;
};

// What the console shows once it holds wanted (or the program ended, or 60 s passed); the program is then ended.
Screen screen_of(const test::TempDir& dir, const std::string& wanted, const std::vector<std::string>& args) {
  const fs::path helper = platform::own_program_path().value().parent_path() / "console_screen.exe";
  const std::string result = dir.file("screen.txt");
  std::vector<std::string> words{result, wanted, "60000", test::bin_dir() + "/vorn_access.exe"};
  words.insert(words.end(), args.begin(), args.end());
  auto run = platform::run_process(helper.string(), words, 120'000);
  Screen screen;
  if (!run) {
    screen.text = run.error().message;
    return screen;
  }
  screen.exit_code = run->exit_code;
  screen.text = platform::read_file(result).value_or("");
  return screen;
}

TEST(ConsoleScreen, TheStartLineOfServeShowsInChinese) {
  test::TempDir dir;
  const Screen screen = screen_of(dir, "Web 介面啟動: http://127.0.0.1:", {"serve", dir.file("t.db"), "127.0.0.1:0"});
  EXPECT_EQ(screen.exit_code, 0) << screen.text;
  EXPECT_NE(screen.text.find("Web 介面啟動: http://127.0.0.1:"), std::string::npos) << screen.text;
  EXPECT_EQ(screen.text.find("\xEF\xBF\xBD"), std::string::npos) << screen.text;  // no U+FFFD
}

TEST(ConsoleScreen, TheUsageAndAnErrorShowAsWritten) {
  test::TempDir dir;
  // The usage's first lines, as the screen keeps them (a line each).
  const std::string usage = core::usage_text().substr(0, core::usage_text().find('\n', 4) + 1);
  for (const auto& [args, wanted] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, usage},
           {{"init-db"}, "錯誤: 參數不足\n" + usage},
       }) {
    const Screen screen = screen_of(dir, wanted, args);
    EXPECT_EQ(screen.exit_code, 0) << screen.text;
    EXPECT_NE(screen.text.find(wanted), std::string::npos) << screen.text;
  }
}

}  // namespace
}  // namespace vorn::app
