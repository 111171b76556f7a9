// The files the service keeps in its install folder: the bytes it carries, when a copy is left alone, replaced
// or restored, and the version it records, with the registry stand-in in a temp folder.
#include "service/companions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/files.h"
#include "platform/registry.h"
#include "service/companion_files.h"
#include "support/run_program.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vorn::service {
namespace {

namespace fs = std::filesystem;

using test::read_bytes;
using test::write_bytes;
std::string text_of(std::span<const unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The install folder exists from the start but the registry does not name it; each test that needs
// InstallLocation sets it, so its absence can be tested too.
class Companions : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORN_REGISTRY_DIR", dir_.file("registry").c_str(), 1);
    fs::create_directories(install_);
  }
  void TearDown() override {
    unsetenv("VORN_REGISTRY_DIR");
    // The hook is global and its lambda refers to locals of the test that set it, so it must not
    // outlive that test.
    platform::set_rename_fault(nullptr);
  }
  void set_install_location(const std::string& text) {
    ASSERT_TRUE(platform::write_registry_value(kUninstallRegistryKey, "InstallLocation", platform::RegistryValue(text)));
  }
  std::optional<platform::RegistryValue> display_version() {
    return platform::read_registry_value(kUninstallRegistryKey, "DisplayVersion");
  }
  std::string run() {
    testing::internal::CaptureStderr();
    write_companions();
    return testing::internal::GetCapturedStderr();
  }
  test::TempDir dir_;
  // Built from dir_, so it has to stay declared after it. The space in the path is part of what is
  // exercised.
  fs::path install_ = dir_.path() / "Program Files" / "Vorn Access" / "bin";
};

TEST(CompanionBytes, AreTheTrayAsBuiltAndTheScriptWithABomAndCrlf) {
  EXPECT_EQ(text_of(embedded_tray_executable()), read_bytes(fs::path(test::bin_dir()) / "vorn_access_tray"));
  const std::string script = text_of(embedded_uninstall_script());
  // The script holds Chinese text, and Windows PowerShell reads a script without a byte order mark
  // in the system's code page, which would garble it.
  ASSERT_TRUE(script.starts_with("\xEF\xBB\xBF")) << script.substr(0, 8);
  std::size_t lf = 0, crlf = 0;
  // Counts line feeds and those with a carriage return before them; equal counts mean that no bare
  // line feed is left. The minimum of 100 keeps an empty script from passing.
  for (std::size_t i = 0; i < script.size(); ++i)
    if (script[i] == '\n') ++lf, crlf += i > 0 && script[i - 1] == '\r';
  EXPECT_GT(lf, 100u);
  EXPECT_EQ(lf, crlf);
  for (const char* part : {"[switch]$DeleteData", "[string]$ReasonFile", "[string]$ErrorFile", "[switch]$Rejoin",
                           "[switch]$SkipRevocationCheck", "\"VornAccess\"", "\"Vorn Access 內網 HTTPS\"", "agent.sqlite",
                           "vorn-access.exe", "uninstall-check", "移除需要系統管理員權限；沒有刪除程式或資料。",
                           "程式路徑不符合預期，拒絕移除。", "無法移除服務；程式與資料均保留。",
                           "服務仍在卸載；程式與資料均保留，請稍後重試。", "/api/v1/uninstall",
                           "移除原因沒有送出（未連網或中央無回應），不影響移除。", "資料路徑不符合預期，拒絕刪除。",
                           "服務、程式與本機資料／備份已移除。"})
    EXPECT_NE(script.find(part), std::string::npos) << part;
}

TEST_F(Companions, AnUnchangedInstallIsLeftAloneAndOnlyTheVersionIsWritten) {
  // The literal is two backslashes. The folder must still be found with them at the end, as the
  // version written below shows.
  set_install_location(install_.string() + "\\\\");
  write_bytes(install_ / kUninstallScriptName, text_of(embedded_uninstall_script()));
  write_bytes(install_ / kTrayExecutableName, text_of(embedded_tray_executable()));
  struct stat before{};
  ASSERT_EQ(::stat((install_ / kTrayExecutableName).c_str(), &before), 0);
  EXPECT_EQ(run(), "");
  struct stat after{};
  ASSERT_EQ(::stat((install_ / kTrayExecutableName).c_str(), &after), 0);
  // A file swapped in by renaming would have a new inode, so the same number shows that the tray
  // was not replaced, even by identical bytes.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(display_version(), platform::RegistryValue(std::string("0.2.157")));
}

TEST_F(Companions, ChangedFilesAreSwappedAndALeftoverOldFileGoes) {
  set_install_location(install_.string());
  write_bytes(install_ / kTrayExecutableName, "an older tray");
  // A swap cut short: the old file was moved aside and no script is in place. The run has to write
  // the script and clear the leftover.
  write_bytes(install_ / (std::string(kUninstallScriptName) + ".old"), "cut off swap");
  EXPECT_EQ(run(), "系統列程式已更新為 0.2.157；下次開啟系統列時生效\n");
  EXPECT_EQ(read_bytes(install_ / kTrayExecutableName), text_of(embedded_tray_executable()));
  EXPECT_EQ(read_bytes(install_ / kUninstallScriptName), text_of(embedded_uninstall_script()));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(install_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The exact list, sorted because directory order is unspecified, shows that no .old or temporary
  // file remains.
  EXPECT_EQ(names, (std::vector<std::string>{std::string(kUninstallScriptName), std::string(kTrayExecutableName)}));
  struct stat st{};
  ASSERT_EQ(::stat((install_ / kTrayExecutableName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(Companions, AFailedFinalRenamePutsTheOldFileBack) {
  write_bytes(install_ / kTrayExecutableName, "an older tray");
  int final_renames = 0;
  const fs::path target = install_ / kTrayExecutableName;
  // Returning text makes the rename fail with it; an empty string lets it through. The counter
  // fails only the first move onto the target, because putting the old file back goes to the same
  // path.
  platform::set_rename_fault([&](const fs::path& to) {
    // The move of the new file onto the target fails; the move of the old file back is let through.
    return to == target && ++final_renames == 1 ? std::string("Text file busy (os error 26)") : std::string();
  });
  auto changed = write_companion_file(install_, kTrayExecutableName, embedded_tray_executable());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "vorn-access-tray.exe：Text file busy (os error 26)");
  EXPECT_EQ(read_bytes(target), "an older tray");
  EXPECT_FALSE(fs::exists(install_ / "vorn-access-tray.exe.old"));
}

TEST_F(Companions, WithoutAnInstallFolderNothingIsWritten) {
  EXPECT_EQ(run(), "");  // no InstallLocation at all
  // This folder was never created: a recorded location that does not exist is passed over
  // silently, and no folder is made for it.
  set_install_location((dir_.path() / "removed").string());
  EXPECT_EQ(run(), "");
  set_install_location(std::string(1024, 'a'));
  EXPECT_FALSE(install_folder());
  // The version is not recorded either when there is no folder to keep up to date.
  EXPECT_FALSE(display_version());
  EXPECT_TRUE(fs::is_empty(install_));
}

}  // namespace
}  // namespace vorn::service
