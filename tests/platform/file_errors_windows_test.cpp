// File-system errors as Windows users read them: a path on a drive the PC does not have names the drive in
// Chinese (MinGW's std::filesystem reports it as a "File name too long" error number), and an error number is
// worded as the Windows error it stands for, never by the C library.
#include "platform/file_errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;

// A drive letter the PC (or the Wine prefix) does not map, from Z down.
std::string missing_drive() {
  for (char letter = 'Z'; letter >= 'D'; --letter) {
    std::error_code ec;
    if (!fs::exists(fs::path(std::string(1, letter) + ":\\"), ec)) return std::string(1, letter) + ":";
  }
  return "";
}

TEST(FileErrors, AFolderOnAMissingDriveNamesTheDrive) {
  const std::string drive = missing_drive();
  ASSERT_FALSE(drive.empty()) << "every drive letter is mapped";
  for (const std::string& path : {drive + "\\Vorn-Access-backups\\database", drive + "\\", drive + "\\x\\y\\z"}) {
    auto made = create_folders(fs::path(path));
    ASSERT_FALSE(made) << path;
    EXPECT_EQ(made.error().message, "這台電腦沒有磁碟機 " + drive) << path;
  }
  // A letter typed in lower case is named as Windows names drives.
  std::string lower = drive;
  lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
  EXPECT_EQ(create_folders(fs::path(lower + "\\x")).error().message, "這台電腦沒有磁碟機 " + drive);
}

TEST(FileErrors, AnErrorNumberIsWordedAsTheWindowsErrorItStandsFor) {
  test::TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  auto made = create_folders(dir.path() / "plain-file" / "sub");
  ASSERT_FALSE(made);
  // ENOTDIR is ERROR_DIRECTORY (267) here, in the system's words.
  EXPECT_TRUE(made.error().message.ends_with(" (os error 267)")) << made.error().message;
  EXPECT_EQ(made.error().message.find("Not a directory"), std::string::npos) << made.error().message;
  EXPECT_TRUE(file_error_text(std::make_error_code(std::errc::no_space_on_device), dir.path()).ends_with(" (os error 112)"));
  EXPECT_EQ(file_error_text(std::error_code(9999, std::generic_category()), dir.path()), "檔案系統錯誤（錯誤碼 9999）");
  // A drive that exists and a folder made on it are fine.
  EXPECT_TRUE(create_folders(dir.path() / "a" / "b"));
  EXPECT_TRUE(create_folders(dir.path() / "a" / "b"));
}

}  // namespace
}  // namespace vorn::platform
