// The restriction of the secondary backup folder without an icacls on this system: the stand-in makes the folder
// and what lies below it the owner's alone, leaves links and what they point to as they are, and refuses the
// commands it does not know.
#include "platform/folder_acl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/fake_program.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::vector<std::string> command(const fs::path& folder) {
  return {folder.string(), "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F", "/T", "/C"};
}

TEST(FolderAcl, TheStandInKeepsTheFolderToTheOwner) {
  test::TempDir dir;
  test::TempDir empty_path;
  test::PathOverride path(empty_path.path());  // no icacls to be found
  const fs::path folder = dir.path() / "second";
  fs::create_directories(folder / "old");
  std::ofstream(folder / "copy.sqlite") << "x";
  std::ofstream(folder / "old" / "older.sqlite") << "x";
  std::ofstream(dir.path() / "elsewhere") << "x";
  fs::permissions(folder, fs::perms::all);
  fs::permissions(folder / "copy.sqlite",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::group_write);
  fs::permissions(dir.path() / "elsewhere", fs::perms::owner_read | fs::perms::others_read);
  fs::create_symlink(dir.path() / "elsewhere", folder / "link");

  auto restricted = run_icacls(command(folder));
  ASSERT_TRUE(restricted) << restricted.error().message;
  EXPECT_EQ(*restricted, 0);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "old"), 0700u);
  EXPECT_EQ(mode_of(folder / "copy.sqlite"), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "elsewhere"), 0404u);  // not followed through the link

  // Without /T only the folder itself.
  fs::permissions(folder / "old", fs::perms::all);
  auto flat = command(folder);
  flat.erase(flat.begin() + 5);
  EXPECT_EQ(run_icacls(flat).value_or(-1), 0);
  EXPECT_EQ(mode_of(folder / "old"), 0777u);

  EXPECT_EQ(run_icacls({folder.string(), "/grant", "Everyone:F"}).value_or(-1), 87);
  EXPECT_EQ(run_icacls({(dir.path() / "elsewhere").string(), "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F"})
                .value_or(-1),
            1);  // not a folder
  auto missing = run_icacls(command(dir.path() / "absent"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(FolderAcl, AnIcaclsOnThePathIsStartedWithTheCommand) {
  test::TempDir dir;
  test::PathOverride path(dir.path());
  test::write_fake_program(dir.path(), "icacls", "", 3);
  EXPECT_EQ(run_icacls(command(dir.path() / "x")).value_or(-1), 3);
  EXPECT_EQ(test::fake_program_args(dir.path(), "icacls"), command(dir.path() / "x"));
}

}  // namespace
}  // namespace vorn::platform
