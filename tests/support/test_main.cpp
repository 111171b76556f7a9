// The main of every test program: tests run in Asia/Taipei (UTC+8, no daylight saving), whatever the machine, and
// a peer that went away is a write error rather than the end of the process, as in the program itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  setenv("TZ", "Asia/Taipei", 1);
  tzset();
  // Windows drive paths (the default folder of the daily second backup among them) map under a folder of this run,
  // so no test, and no server a test starts, writes into the drives that stand in for the user's; a test that
  // needs a root of its own sets VORN_WINDOWS_ROOT itself.
  std::string drives;
  if (!std::getenv("VORN_WINDOWS_ROOT")) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-drives-XXXXXX").string();
    if (mkdtemp(tmpl.data())) {
      drives = tmpl;
      setenv("VORN_WINDOWS_ROOT", drives.c_str(), 1);
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  if (!drives.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(drives, ec);
  }
  return result;
}
