// The registry values the system reads and writes, in the system's own registry: each checked against what the
// system's reg.exe shows or wrote, so a value that lands anywhere but in HKEY_LOCAL_MACHINE's 64-bit view fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace vorn::platform {
namespace {

// The installer's uninstall key of a product the tests own, beside the system's own product's key.
constexpr std::string_view kTestUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorn Access Tests";

class SystemRegistry : public ::testing::Test {
 protected:
  void SetUp() override { unset_environment_variable("VORN_REGISTRY_DIR"); }

  // reg.exe's answer for the value in the 64-bit view: its line "    <name>    <type>    <data>", split into the
  // three (the data may hold blanks of its own).
  std::vector<std::string> reg_query(std::string_view key, std::string_view name) {
    auto r = run_process("reg.exe", {"query", "HKLM\\" + std::string(key), "/v", std::string(name), "/reg:64"},
                         60'000);
    if (!r || r->exit_code != 0) return {};
    const std::string prefix = "    " + std::string(name) + "    ";
    for (std::size_t at = 0; at < r->out.size();) {
      std::size_t end = r->out.find('\n', at);
      if (end == std::string::npos) end = r->out.size();
      std::string line = r->out.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.starts_with(prefix)) continue;
      const std::string rest = line.substr(prefix.size());
      const std::size_t gap = rest.find("    ");
      if (gap == std::string::npos) return {std::string(name), rest};
      return {std::string(name), rest.substr(0, gap), rest.substr(gap + 4)};
    }
    return {};
  }
};

TEST_F(SystemRegistry, TheMachineGuidIsTheSystemsOwn) {
  auto units = read_registry_text_units(kMachineGuidKey, "MachineGuid", 256);
  ASSERT_TRUE(units);
  // A GUID's 36 characters and the terminating NUL.
  ASSERT_EQ(units->size(), 37u);
  EXPECT_EQ(units->back(), u'\0');
  auto shown = reg_query(kMachineGuidKey, "MachineGuid");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1], "REG_SZ");
  EXPECT_EQ(std::u16string(units->begin(), units->end() - 1), std::u16string(shown[2].begin(), shown[2].end()));
  EXPECT_EQ(read_registry_value(kMachineGuidKey, "MachineGuid"), RegistryValue(shown[2]));
}

TEST_F(SystemRegistry, TheServicesValuesAreADwordAndATextUnderItsKey) {
  ASSERT_TRUE(write_service_registry_value("Port", RegistryValue(std::uint32_t{7010})));
  ASSERT_TRUE(write_start_error("Database locked"));
  EXPECT_EQ(reg_query(kServiceRegistryKey, "Port"), (std::vector<std::string>{"Port", "REG_DWORD", "0x1b62"}));
  EXPECT_EQ(reg_query(kServiceRegistryKey, "StartError"),
            (std::vector<std::string>{"StartError", "REG_SZ", "Database locked"}));
  // An empty text clears the message and keeps the value.
  ASSERT_TRUE(write_start_error(""));
  EXPECT_EQ(read_service_registry_value("StartError"), RegistryValue(std::string()));
  auto units = read_registry_text_units(kServiceRegistryKey, "StartError", 2);
  ASSERT_TRUE(units);
  EXPECT_EQ(*units, std::u16string(1, u'\0'));
}

TEST_F(SystemRegistry, TheUninstallKeyIsReadAsTheInstallerWroteItAndTakesTheVersion) {
  // The installer's side, by the system's tool; a 32-bit installer's key in the other view is not ours.
  const std::string location = "C:\\Program Files\\Vorn Access Tests\\";
  for (const auto& [data, view] : {std::pair{location, "/reg:64"}, std::pair{std::string("C:\\x86\\"), "/reg:32"}}) {
    auto added = run_process("reg.exe",
                             {"add", "HKLM\\" + std::string(kTestUninstallKey), "/v", "InstallLocation", "/t",
                              "REG_SZ", "/d", data, "/f", view},
                             60'000);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->exit_code, 0) << added->out << added->err;
  }
  EXPECT_EQ(read_registry_value(kTestUninstallKey, "InstallLocation"), RegistryValue(location));
  auto units = read_registry_text_units(kTestUninstallKey, "InstallLocation", 2048);
  ASSERT_TRUE(units);
  EXPECT_EQ(units->size(), location.size() + 1);

  ASSERT_TRUE(write_registry_value(kTestUninstallKey, "DisplayVersion", RegistryValue(std::string("0.2.157"))));
  EXPECT_EQ(reg_query(kTestUninstallKey, "DisplayVersion"),
            (std::vector<std::string>{"DisplayVersion", "REG_SZ", "0.2.157"}));
}

}  // namespace
}  // namespace vorn::platform
