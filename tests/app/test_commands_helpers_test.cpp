// The shared pieces of the controller test subcommands: time and duration texts, the number reader of relay
// times, the two iterators and the block-wise face template read.
#include <gtest/gtest.h>

#include <cmath>

#include "app/test_commands.h"
#include "platform/clock.h"
#include "support/sim_harness.h"

namespace vorn::app {
namespace {

TEST(TestCommandHelpers, SlotTimes) {
  const std::pair<std::uint16_t, const char*> rows[] = {
      {0, "--:--"}, {1, "00:01"}, {480, "08:00"}, {1439, "23:59"}, {1440, "24:00"}, {65535, "1092:15"}};
  for (auto [minutes, text] : rows) EXPECT_EQ(format_slot_time(minutes), text) << minutes;
}

TEST(TestCommandHelpers, HundredthsPrintToATenthRoundedHalfUp) {
  const std::pair<std::uint16_t, const char*> rows[] = {
      {0, "0.0s"}, {150, "1.5s"}, {1000, "10.0s"}, {12345, "123.5s"}, {14, "0.1s"}, {15, "0.2s"}, {65535, "655.4s"}};
  for (auto [hundredths, text] : rows) EXPECT_EQ(format_centiseconds(hundredths), text) << hundredths;
  EXPECT_EQ(format_tenths(300), "3.0");
}

TEST(TestCommandHelpers, FloatArguments) {
  const std::pair<const char*, float> good[] = {{"3", 3.0f},    {"0.5", 0.5f}, {"+2.25", 2.25f}, {"-2", -2.0f},
                                                {"1e1", 10.0f}, {".5", 0.5f},  {"5.", 5.0f},     {"1e999", INFINITY}};
  for (auto [text, value] : good) {
    auto r = parse_float_arg(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, value) << text;
  }
  EXPECT_TRUE(std::isnan(*parse_float_arg("nan")));
  const std::pair<const char*, const char*> bad[] = {{"", "cannot parse float from empty string"},
                                                     {"abc", "invalid float literal"},
                                                     {" 1", "invalid float literal"},
                                                     {"0x1", "invalid float literal"},
                                                     {"1,5", "invalid float literal"},
                                                     {"+", "invalid float literal"},
                                                     {"--1", "invalid float literal"}};
  for (auto [text, message] : bad) {
    auto r = parse_float_arg(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

TEST(TestCommandHelpers, NonzeroBytePairsSkipChunksThatStartWithZero) {
  const std::vector<std::uint8_t> buffer{1, 1, 0, 9, 12, 25, 0, 0, 7};
  auto pairs = nonzero_byte_pairs(buffer, 2);
  ASSERT_EQ(pairs.size(), 2u);  // the short last chunk {7} gives nothing
  EXPECT_EQ(pairs[0], (std::array<std::uint8_t, 2>{1, 1}));
  EXPECT_EQ(pairs[1], (std::array<std::uint8_t, 2>{12, 25}));
  EXPECT_EQ(nonzero_byte_pairs(std::vector<std::uint8_t>{5, 6, 7, 8, 9, 10}, 3).size(), 2u);
}

TEST(TestCommandHelpers, MaskPositionsCountFromOne) {
  EXPECT_EQ(mask_positions(0x80000005, 0, 32), (std::vector<unsigned>{1, 3, 32}));
  EXPECT_EQ(mask_positions(0x80000005, 1, 31), (std::vector<unsigned>{3}));
  EXPECT_TRUE(mask_positions(0, 0, 32).empty());
}

class FaceBlocks : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock_); }
  void TearDown() override { platform::set_clock(nullptr); }
  platform::ManualClock clock_;
  test::SimHarness h_;
};

TEST_F(FaceBlocks, AStoredFaceIsReadInFourBlocksEachAfterAPause) {
  std::vector<std::uint8_t> face(784);
  for (std::size_t i = 0; i < face.size(); ++i) face[i] = static_cast<std::uint8_t>(i * 7);
  h_.sim().with_station(1, [&](sim::Station& st) { st.faces[9] = face; });
  const std::int64_t started = platform::steady_ms();
  auto read = read_face_template_blocks(h_.address(), 1, 9);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, face);
  EXPECT_EQ(platform::steady_ms() - started, 4 * kFaceBlockPaceMs);
  std::vector<std::pair<unsigned, unsigned>> blocks;
  for (const auto& f : h_.sim().requests()) blocks.emplace_back(f.data[5] << 8 | f.data[6], f.data[7] << 8 | f.data[8]);
  EXPECT_EQ(blocks, (std::vector<std::pair<unsigned, unsigned>>{{0, 200}, {200, 200}, {400, 200}, {600, 184}}));
}

TEST_F(FaceBlocks, APositionWithoutAFaceTakesOneRequest) {
  auto read = read_face_template_blocks(h_.address(), 1, 9);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(*read);
  EXPECT_EQ(h_.sim().requests().size(), 1u);
}

TEST_F(FaceBlocks, ABlockRefusedPartWayIsAnError) {
  h_.sim().with_station(1, [](sim::Station& st) { st.faces[9] = std::vector<std::uint8_t>(784, 1); });
  sim::Fault refuse;
  refuse.kind = sim::FaultKind::Nack;
  refuse.func = 0x8F;
  refuse.skip = 1;
  h_.sim().inject(refuse);
  auto read = read_face_template_blocks(h_.address(), 1, 9);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "#9 offset 200 讀取失敗：EA 8F33 回應來源、種類或長度不符");
  EXPECT_EQ(h_.sim().requests().size(), 2u);
}

}  // namespace
}  // namespace vorn::app
