/*
 * Exercises renames, removals, atomic writes, streams and modified times on real files in a
 * temporary folder that each test makes for itself. Refusals by the system are simulated by hooks
 * that return an error text, or an empty one to let the operation run, and the retry tests measure
 * their waits on a manual clock. The hooks and the clock are set outside the calls under test and
 * stay in force until cleared, so they have to be taken back before the locals or members they
 * refer to are gone.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/clock.h"
#include "platform/read_file.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, not as an error.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Puts a manual clock in place of the real one, so twenty attempts half a second apart take no
// real time and the total wait can be compared exactly.
class RenameRetry : public ::testing::Test {
 protected:
  void SetUp() override { set_clock(&clock_); }
  void TearDown() override {
    // The clock is a member of the fixture, so it must be unset before the fixture is destroyed or
    // later code would read a dead object.
    set_clock(nullptr);
    set_rename_fault(nullptr);
  }
  ManualClock clock_;
  test::TempDir dir_;
};

TEST_F(RenameRetry, SucceedsWhenTheTargetIsFreedBeforeTheLastAttempt) {
  write(dir_.path() / "new", "fresh");
  write(dir_.path() / "target", "old");
  int failures = 19;
  // The count is tested before it is lowered: calls 1 to 19 see 19 down to 1 and are refused, call
  // 20 sees 0 and goes through, which is the last attempt allowed.
  set_rename_fault([&](const std::filesystem::path&) { return failures-- > 0 ? std::string("in use") : ""; });
  auto start = clock_.steady_ms();
  ASSERT_TRUE(rename_with_retry(dir_.path() / "new", dir_.path() / "target", 20, 500));
  EXPECT_EQ(read_all(dir_.path() / "target"), "fresh");
  // Each failure is followed by one wait and the success by none: 19 waits of 500 ms, 9,500 ms in
  // all.
  EXPECT_EQ(clock_.steady_ms() - start, 19 * 500);
}

TEST_F(RenameRetry, GivesTheLastErrorAfterTwentyFailures) {
  write(dir_.path() / "new", "fresh");
  write(dir_.path() / "target", "old");
  int calls = 0;
  // Numbering the refusals lets one message prove two things: "in use 20" means that exactly
  // twenty attempts were made and that the last error is the one returned.
  set_rename_fault([&](const std::filesystem::path&) { return "in use " + std::to_string(++calls); });
  auto r = rename_with_retry(dir_.path() / "new", dir_.path() / "target", 20, 500);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "in use 20");
  EXPECT_EQ(read_all(dir_.path() / "target"), "old");
}

// A file still held is removed once it is let go, a missing one is no failure, and the last error is given when
// it never goes.
TEST_F(RenameRetry, ARemovalRetriesWhileTheFileIsHeld) {
  const auto held = dir_.path() / "live.db-wal";
  write(held, "log");
  int refusals = 7;
  // Seven refusals, then the eighth attempt removes the file, after 7 waits of 500 ms, 3,500 ms.
  set_remove_fault([&](const std::filesystem::path&) { return refusals-- > 0 ? std::string("in use") : ""; });
  auto start = clock_.steady_ms();
  ASSERT_TRUE(remove_with_retry(held, 20, 500));
  EXPECT_FALSE(path_exists(held));
  EXPECT_EQ(clock_.steady_ms() - start, 7 * 500);

  // The file is already gone and the hook has used up its refusals. The clock standing still shows
  // that a missing file succeeds at once, without a wait.
  start = clock_.steady_ms();
  EXPECT_TRUE(remove_with_retry(held, 20, 500));
  EXPECT_EQ(clock_.steady_ms(), start);

  write(held, "log");
  int calls = 0;
  set_remove_fault([&](const std::filesystem::path&) { return "in use " + std::to_string(++calls); });
  auto r = remove_with_retry(held, 20, 500);
  // TearDown clears the clock and the rename hook but not this one, which also refers to the local
  // counter.
  set_remove_fault(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "in use 20");
  EXPECT_TRUE(path_exists(held));
}

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  auto p = dir.path() / "runtime.json";
  write(p, "old");
  ASSERT_TRUE(write_file_atomic(p, "{\"port\":7010}"));
  EXPECT_EQ(read_all(p), "{\"port\":7010}");
  // The target itself is the one entry expected; a temporary file left beside it would make two.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(DurableRename, ReplacesOnlyWhenAskedAndGoesThroughTheHook) {
  test::TempDir dir;
  write(dir.path() / "a", "new");
  write(dir.path() / "b", "old");
  // With false as the last argument an existing target is an error, and both files must keep their
  // contents.
  auto refused = rename_durable(dir.path() / "a", dir.path() / "b", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(read_all(dir.path() / "b"), "old");
  EXPECT_EQ(read_all(dir.path() / "a"), "new");
  ASSERT_TRUE(rename_durable(dir.path() / "a", dir.path() / "c", false));
  EXPECT_EQ(read_all(dir.path() / "c"), "new");
  set_rename_fault([](const std::filesystem::path& target) { return target.filename() == "b" ? "busy" : ""; });
  // Without the last argument replacing is allowed, as the same call shows further down once the
  // hook is cleared. The refused attempt must leave "c" in place for that second try.
  auto faulted = rename_durable(dir.path() / "c", dir.path() / "b");
  set_rename_fault(nullptr);
  ASSERT_FALSE(faulted);
  EXPECT_EQ(faulted.error().message, "busy");
  ASSERT_TRUE(rename_durable(dir.path() / "c", dir.path() / "b"));
  EXPECT_EQ(read_all(dir.path() / "b"), "new");
  EXPECT_TRUE(flush_file(dir.path() / "b"));
  EXPECT_FALSE(flush_file(dir.path() / "absent"));
}

TEST(FileStreams, AWriterFillsAFileThatAReaderReadsBackPieceByPiece) {
  test::TempDir dir;
  const auto p = dir.path() / "copy.sqlite";
  {
    auto w = FileWriter::create(p, FileAccess::owner_only);
    ASSERT_TRUE(w) << w.error().message;
    ASSERT_TRUE(w->write_all("SQLite format 3"));
    ASSERT_TRUE(w->write_all(std::string(70000, 'x')));
    ASSERT_TRUE(w->flush());
    ASSERT_TRUE(w->close());
  }
  auto r = FileReader::open(p);
  ASSERT_TRUE(r) << r.error().message;
  // 15 bytes of heading, without a terminating NUL, and 70,000 of filling.
  EXPECT_EQ(r->size().value(), 70015u);
  std::string back;
  char piece[4096];
  while (true) {
    // A read may return fewer bytes than asked for, so only n are appended, and 0 marks the end.
    // With 4,096 at most per read, the 70,015 bytes take at least 18 reads.
    const std::size_t n = r->read_some(piece, sizeof piece).value();
    if (n == 0) break;
    back.append(piece, n);
  }
  EXPECT_EQ(back, "SQLite format 3" + std::string(70000, 'x'));
  // An existing file is written from its start, the rest of it kept.
  {
    auto again = FileWriter::open_existing(p);
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(again->write_all("sqlite"));
  }
  // Six bytes were overwritten; the other nine of the heading and the first x after it are still
  // there, so opening did not truncate the file.
  EXPECT_EQ(read_all(p).substr(0, 16), "sqlite format 3x");
  EXPECT_FALSE(FileWriter::open_existing(dir.path() / "absent"));
  EXPECT_FALSE(FileReader::open(dir.path() / "absent"));
}

TEST(ModifiedTime, AFileAndAFolderAreSetAndListedBackAndAMissingPathFails) {
  test::TempDir dir;
  write(dir.path() / "file", "x");
  std::filesystem::create_directory(dir.path() / "folder");
  // The two times differ, so a mix-up of the entries would show, and both are whole seconds, so
  // the comparison does not depend on finer time stamps.
  const std::map<std::string, std::int64_t> wanted{{"file", 1'700'000'000'000}, {"folder", 1'600'000'000'000}};
  for (const auto& [name, ms] : wanted) {
    auto set = set_modified_time(dir.path() / name, ms);
    ASSERT_TRUE(set) << name << ": " << set.error().message;
  }
  std::map<std::string, std::int64_t> listed;
  const auto entries = list_folder(dir.path());
  ASSERT_TRUE(entries) << entries.error().message;
  for (const FolderEntry& e : *entries) listed[e.name] = e.modified_unix_ms;
  // Comparing whole maps also fails on an extra or a missing entry.
  EXPECT_EQ(listed, wanted);
  EXPECT_FALSE(set_modified_time(dir.path() / "absent", 1'700'000'000'000));
}

}  // namespace
}  // namespace vorn::platform
