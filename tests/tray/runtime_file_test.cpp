// The runtime file the tray reads beside the service's database, found from the service's command line: a path of
// Chinese folder names names the same folders on every system (Windows' wide names included).
#include <gtest/gtest.h>

#include "platform/files.h"
#include "tray/service_link.h"

namespace vorn::tray {
namespace {

TEST(RuntimeFile, BesideADatabaseInFoldersWithChineseNames) {
  const auto found = runtime_json_of_command_line("\"/程式/vorn-access.exe\" service \"/門禁 資料/總公司/v.db\"");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, platform::utf8_path("/門禁 資料/總公司") / "runtime.json");
  EXPECT_EQ(platform::path_utf8(found->parent_path()), "/門禁 資料/總公司");
}

}  // namespace
}  // namespace vorn::tray
