// Drive paths as this platform reads them: under the root of the mapping, with "." and ".." read as Windows reads
// them, and the absolute paths of this system taken as they are.
#include "platform/windows_paths.h"
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vorn::platform {
namespace {

// The path with forward slashes, as UTF-8 on both systems.
std::string generic_utf8(const std::filesystem::path& p) {
  const std::u8string text = p.generic_u8string();
  return std::string(text.begin(), text.end());
}

TEST(WindowsPaths, DrivePathsMapUnderTheRootAndOtherTextsAreRelative) {
  const char* saved = std::getenv("VORN_WINDOWS_ROOT");
  const std::string before = saved ? saved : "";
  set_environment_variable("VORN_WINDOWS_ROOT", "/srv/win");
  struct Case {
    const char* text;
    const char* local;  // nullptr: not absolute here
  };
  const Case cases[] = {
      {"E:\\Vorn-Access-backups\\database", "/srv/win/E/Vorn-Access-backups/database"},
      {"e:\\備份\\", "/srv/win/E/備份"},
      {"C:\\a\\.\\b\\..\\c", "/srv/win/C/a/c"},
      {"C:\\..\\..\\etc", "/srv/win/C/etc"},
      {"C:\\", "/srv/win/C"},
      {"/var/backups/vorn", "/var/backups/vorn"},
      {"C:relative", nullptr},
      {"backups\\second", nullptr},
      {"\\\\server\\share", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto local = local_path_of_absolute_path(c.text);
    if (!c.local) {
      EXPECT_FALSE(local) << c.text;
    } else {
      ASSERT_TRUE(local) << c.text;
      EXPECT_EQ(generic_utf8(*local), c.local) << c.text;
    }
  }
  EXPECT_FALSE(local_path_of_windows_path("/var/backups"));
  set_environment_variable("VORN_WINDOWS_ROOT", before.c_str());
}

}  // namespace
}  // namespace vorn::platform
