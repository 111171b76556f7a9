/*
 * Checks how command-line text becomes a node, a card number, a listen address or an integer, and
 * what message a refusal carries. The node and card tests walk tables and stream the input into
 * their assertions, so a failure names its row. Error texts are pinned along with the values, so
 * rewording one breaks these tests.
 */
#include "core/cli.h"

#include <gtest/gtest.h>

#include "core/parse.h"

namespace vorn::core {
namespace {

TEST(ParseNodeArg, AcceptsDigitsWithOptionalPlus) {
  struct Case {
    const char* text;
    int value;  // -1: refused
  } cases[] = {{"+7", 7}, {"255", 255}, {"0", 0}, {"007", 7}, {"256", -1}, {"-1", -1}, {" 1", -1}, {"1 ", -1},
               {"", -1},  {"+", -1},    {"0x1", -1}};
  for (auto c : cases) {
    auto r = parse_node_arg(c.text);
    // No accepted node is below zero, so a negative value is free to mark a refusal.
    if (c.value < 0) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, std::string("node 須為 0~255: ") + c.text);
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.value) << c.text;
    }
  }
}

// With a colon, blanks around each half are dropped and the result is high * 65536 + low, so
// 7:00042 gives 458794. Without one, a leading blank is refused and a number past 32 bits is an
// error, not cut.
TEST(ParseCardArg, ReadsTheThreeForms) {
  struct Case {
    const char* text;
    std::uint32_t value;
    // Null marks a row that must parse.
    const char* error;
  } cases[] = {
      {"7:00042", 7u * 65536 + 42, nullptr},
      {" 7 : 00042 ", 7u * 65536 + 42, nullptr},
      {"12:345", 12u * 65536 + 345, nullptr},
      {"65537:65538", 1u * 65536 + 2, nullptr},  // halves keep their low 16 bits
      {"0x1F", 31, nullptr},
      {"0X1f", 31, nullptr},
      {"4294967295", 4294967295u, nullptr},
      {"0x", 0, kParseEmpty},
      {" 31", 0, kParseInvalid},
      {"", 0, kParseEmpty},
      {"4294967296", 0, kParseTooLarge},
      {"7:", 0, kParseEmpty},
      {"a:1", 0, kParseInvalid},
  };
  for (auto c : cases) {
    auto r = parse_card_arg(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.value) << c.text;
    }
  }
}

TEST(ParseListenArg, TakesOnlyAnAddressWithPortAndNoStation) {
  std::vector<std::string> listen{"127.0.0.1:7011", "10.0.0.5@3"};
  EXPECT_EQ(parse_listen_arg(listen), "127.0.0.1:7011");
  // The port alone is not enough: @3 names a station, so this entry is passed over.
  std::vector<std::string> device{"10.0.0.5:1621@3"};
  EXPECT_EQ(parse_listen_arg(device), std::nullopt);
  std::vector<std::string> path{"data/x.db"};
  EXPECT_EQ(parse_listen_arg(path), std::nullopt);
  EXPECT_EQ(parse_listen_arg({}), std::nullopt);
}

TEST(ParseInt, GivesTheStandardTexts) {
  EXPECT_EQ(parse_int<std::int8_t>("-128").value(), -128);
  EXPECT_EQ(parse_int<std::int8_t>("-129").error().message, kParseTooSmall);
  EXPECT_EQ(parse_int<std::int8_t>("128").error().message, kParseTooLarge);
  // A minus sign for an unsigned type counts as invalid, not as too small.
  EXPECT_EQ(parse_int<std::uint16_t>("-1").error().message, kParseInvalid);
  EXPECT_EQ(parse_int<std::uint64_t>("99999999999999999999999").error().message, kParseTooLarge);
  EXPECT_EQ(parse_int<std::uint32_t>("ff", 16).value(), 255u);
}

TEST(RequireArgs, AddsTheUsageText) {
  EXPECT_TRUE(require_args(2, 2));
  auto r = require_args(0, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "參數不足\n" + usage_text());
  EXPECT_TRUE(usage_text().starts_with("用法:\n  vorn-access poll|events|status <ip[:port]> <node>\n"));
  // No newline follows the last command, so 19 newlines mean 20 lines.
  EXPECT_TRUE(usage_text().ends_with("\n  vorn-access build-info"));
  EXPECT_EQ(std::count(usage_text().begin(), usage_text().end(), '\n'), 19);
}

}  // namespace
}  // namespace vorn::core
