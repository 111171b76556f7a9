// File-system errors here are the system's own text of the error number, as every other system call's.
#include "platform/file_errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

TEST(FileErrors, AFolderThatCannotBeMadeGivesTheSystemsText) {
  test::TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  auto made = create_folders(dir.path() / "plain-file" / "sub");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "Not a directory (os error 20)");
  EXPECT_EQ(made.error().code, 20);
  EXPECT_TRUE(create_folders(dir.path() / "a" / "b"));
  EXPECT_TRUE(create_folders(dir.path() / "a" / "b"));  // already there
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
}

}  // namespace
}  // namespace vorn::platform
