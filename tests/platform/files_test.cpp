#include "platform/files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/clock.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class RenameRetry : public ::testing::Test {
 protected:
  void SetUp() override { set_clock(&clock_); }
  void TearDown() override {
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
  set_rename_fault([&](const std::filesystem::path&) { return failures-- > 0 ? std::string("in use") : ""; });
  auto start = clock_.steady_ms();
  ASSERT_TRUE(rename_with_retry(dir_.path() / "new", dir_.path() / "target", 20, 500));
  EXPECT_EQ(read_all(dir_.path() / "target"), "fresh");
  EXPECT_EQ(clock_.steady_ms() - start, 19 * 500);
}

TEST_F(RenameRetry, GivesTheLastErrorAfterTwentyFailures) {
  write(dir_.path() / "new", "fresh");
  write(dir_.path() / "target", "old");
  int calls = 0;
  set_rename_fault([&](const std::filesystem::path&) { return "in use " + std::to_string(++calls); });
  auto r = rename_with_retry(dir_.path() / "new", dir_.path() / "target", 20, 500);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "in use 20");
  EXPECT_EQ(read_all(dir_.path() / "target"), "old");
}

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  auto p = dir.path() / "runtime.json";
  write(p, "old");
  ASSERT_TRUE(write_file_atomic(p, "{\"port\":7010}"));
  EXPECT_EQ(read_all(p), "{\"port\":7010}");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace vorn::platform
