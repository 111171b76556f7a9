// The input a test drives a program through while it runs: each poll takes what has been written since the last
// one and returns at once when nothing has. A plain file that grows serves on both systems (a FIFO here, a named
// pipe on Windows, are what the tray's tests write to).
#include "platform/control_input.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

TEST(ControlInput, EachPollTakesOnlyWhatArrivedSinceTheLast) {
  test::TempDir dir;
  const auto file = dir.path() / utf8_path("控制");
  ASSERT_TRUE(append_to_file(file, ""));
  auto input = ControlInput::open(file);
  ASSERT_TRUE(input) << input.error().message;
  EXPECT_EQ(input->take_available(), "");
  ASSERT_TRUE(append_to_file(file, "click left\n"));
  EXPECT_EQ(input->take_available(), "click left\n");
  EXPECT_EQ(input->take_available(), "");
  ASSERT_TRUE(append_to_file(file, "menu open\n"));
  ASSERT_TRUE(append_to_file(file, "quit\n"));
  EXPECT_EQ(input->take_available(), "menu open\nquit\n");
  ControlInput moved = std::move(*input);
  ASSERT_TRUE(append_to_file(file, "answer yes\n"));
  EXPECT_EQ(moved.take_available(), "answer yes\n");
}

TEST(ControlInput, AMissingInputIsTheSystemsError) {
  test::TempDir dir;
  auto input = ControlInput::open(dir.path() / "none");
  ASSERT_FALSE(input);
  EXPECT_FALSE(input.error().message.empty());
}

}  // namespace
}  // namespace vorn::platform
