// The file-backed store of the service's registry values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/registry.h"
#include "platform/environment.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

// VORN_REGISTRY_DIR moves the store into this test's temporary folder. The variable belongs to the
// whole process, so it is unset at the end for the tests that follow.
TEST(Registry, StoresNumbersAndTextsUnderTheRedirectedFolder) {
  test::TempDir dir;
  set_environment_variable("VORN_REGISTRY_DIR", dir.file("reg").c_str());
  EXPECT_EQ(registry_dir(), dir.file("reg"));
  EXPECT_EQ(read_service_registry_value("Port"), std::nullopt);
  ASSERT_TRUE(write_service_registry_value("Port", RegistryValue(std::uint32_t{7010})));
  ASSERT_TRUE(write_start_error("無法開啟資料庫：磁碟已滿"));
  EXPECT_EQ(read_service_registry_value("Port"), RegistryValue(std::uint32_t{7010}));
  EXPECT_EQ(read_service_registry_value("StartError"), RegistryValue(std::string("無法開啟資料庫：磁碟已滿")));
  // An empty text is stored as a value of its own: the read below gives an empty string, not the
  // nullopt of a value never written.
  ASSERT_TRUE(write_start_error(""));
  EXPECT_EQ(read_service_registry_value("StartError"), RegistryValue(std::string()));
  // A value's name becomes a file name in its key's folder, so one that steps out of that folder
  // must be refused.
  EXPECT_FALSE(write_service_registry_value("../escape", RegistryValue(std::uint32_t{1})));
  unset_environment_variable("VORN_REGISTRY_DIR");
}

TEST(Registry, KeepsEachKeyInAFolderOfItsOwn) {
  test::TempDir dir;
  set_environment_variable("VORN_REGISTRY_DIR", dir.file("reg").c_str());
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorn Access";
  ASSERT_TRUE(write_registry_value(uninstall, "DisplayVersion", RegistryValue(std::string("0.2.157"))));
  ASSERT_TRUE(write_service_registry_value("Port", RegistryValue(std::uint32_t{7011})));
  // Each part of the key between backslashes becomes one nested folder, and the value is a file in
  // the last.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "reg" / "SOFTWARE" / "Microsoft" / "Windows" / "CurrentVersion" /
                                      "Uninstall" / "Vorn Access" / "DisplayVersion"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "reg" / "SOFTWARE" / "Vorn Access" / "Port"));
  EXPECT_EQ(read_registry_value(uninstall, "DisplayVersion"), RegistryValue(std::string("0.2.157")));
  // Port was written under the service's key only, so looking it up under another key finds
  // nothing.
  EXPECT_EQ(read_registry_value(uninstall, "Port"), std::nullopt);
  // In turn: an empty key, a parent step, an empty part between two backslashes, a forward slash
  // and a lone dot.
  for (const char* key : {"", "SOFTWARE\\..", "SOFTWARE\\\\x", "a/b", "."})
    EXPECT_FALSE(write_registry_value(key, "Port", RegistryValue(std::uint32_t{1}))) << key;
  unset_environment_variable("VORN_REGISTRY_DIR");
}

}  // namespace
}  // namespace vorn::platform
