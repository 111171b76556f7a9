// What files.h promises in POSIX terms: modes, links and nanosecond times.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

// The stream is a temporary, so the file is closed when the statement ends and the next line can
// already stat, list or open it.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(PrivateFiles, AreCreatedOnceForTheOwnerOnly) {
  test::TempDir dir;
  auto p = dir.path() / ".plain-1.sqlite";
  ASSERT_TRUE(create_private_file(p));
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the nine permission bits, so 0600 means nothing
  // for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  auto again = create_private_file(p);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("File exists"), std::string::npos) << again.error().message;
  // A link under the name is "something there" too, even when it points nowhere.
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "link");
  // std::filesystem::exists follows links and would answer false for this dangling one, so
  // path_exists has to look at the link itself.
  EXPECT_TRUE(path_exists(dir.path() / "link"));
  EXPECT_FALSE(create_private_file(dir.path() / "link"));
  // A creation that went through the link would have made its target, so this shows that the
  // refusal had no side effect.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
  EXPECT_FALSE(path_exists(dir.path() / "absent"));
}

TEST(Folders, ListEntriesWithTimesAndLinksAndRemoveThroughTheHook) {
  test::TempDir dir;
  write(dir.path() / "file", "x");
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_symlink(dir.path() / "file", dir.path() / "link");
  // UTIME_OMIT leaves the access time alone. The modified time is 1,700,000,000 s plus 250,000,000
  // ns, which has to be listed as 1,700,000,000,250 ms: the fraction is kept, not cut to whole
  // seconds.
  timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "file").c_str(), times, 0), 0);
  auto entries = list_folder(dir.path());
  ASSERT_TRUE(entries);
  std::map<std::string, FolderEntry> by_name;
  for (const auto& e : *entries) by_name[e.name] = e;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["file"].modified_unix_ms, 1'700'000'000'250);
  EXPECT_FALSE(by_name["file"].is_folder || by_name["file"].is_link);
  EXPECT_TRUE(by_name["folder"].is_folder);
  EXPECT_TRUE(by_name["link"].is_link);
  EXPECT_FALSE(list_folder(dir.path() / "absent"));

  // A non-empty text from the hook refuses the removal with that text as the error; an empty one
  // lets it go on.
  set_remove_fault([](const std::filesystem::path& p) { return p.filename() == "file" ? "denied" : ""; });
  auto refused = remove_file(dir.path() / "file");
  // Cleared before the assertions, since a failing ASSERT leaves the test at once and the hook
  // would stay set for later ones.
  set_remove_fault(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "denied");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file"));
  ASSERT_TRUE(remove_file(dir.path() / "link"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file"));  // the link goes, not what it names
  // The hook is gone by now, so this refusal and the next are remove_file's own.
  EXPECT_FALSE(remove_file(dir.path() / "folder"));
  EXPECT_FALSE(remove_file(dir.path() / "absent"));
}

TEST(FileStreams, AnExistingFileIsNeverOpenedThroughALink) {
  test::TempDir dir;
  write(dir.path() / "target", "kept");
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link");
  EXPECT_FALSE(FileWriter::open_existing(dir.path() / "link"));
  auto w = FileWriter::create(dir.path() / "program", FileAccess::program);
  ASSERT_TRUE(w);
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "program").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace vorn::platform
