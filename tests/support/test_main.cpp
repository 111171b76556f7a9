// The main of every test program: tests run in Asia/Taipei (UTC+8, no daylight saving), whatever the machine, and
// a peer that went away is a write error rather than the end of the process, as in the program itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  using namespace vorn;
  platform::ignore_broken_pipes();
  platform::use_time_zone("Asia/Taipei");
  // Windows drive paths (the default folder of the daily second backup among them) map under a folder of this run,
  // so no test, and no server a test starts, writes into the drives that stand in for the user's; a test that
  // needs a root of its own sets VORN_WINDOWS_ROOT itself.
  std::string drives;
  if (!platform::get_environment_variable("VORN_WINDOWS_ROOT")) {
    if (auto made = platform::make_unique_folder(std::filesystem::temp_directory_path() / "vorn-test-drives-")) {
      drives = made->string();
      platform::set_environment_variable("VORN_WINDOWS_ROOT", drives);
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
