/*
 * Checks the digit-aware text order and the two JSON escapers through tables of inputs and exact
 * expected results.
 */
#include "core/natural_compare.h"

#include <gtest/gtest.h>

#include "core/json_text.h"

namespace vorn::core {
namespace {

// Folds a comparison to -1, 0 or 1, so the cases rely on the sign of the result and not on its
// size.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(NaturalCompare, OrdersDigitRunsByValueAndLettersWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"E2", "E10", -1},   {"E010", "E10", 0}, {"007", "7", 0},     {"A2", "A10", -1}, {"a", "A", 0},
      {"2F", "10F", -1},   {"", "", 0},        {"", "a", -1},       {"ab", "a", 1},    {"B1", "a9", 1},
      {"A01b", "A1a", 1},  {"王", "王一", -1}, {"9", "a", -1},      {"x_1", "x-1", 1}, {"10", "9", 1},
      {"000", "0", 0},     {"1.5", "1.10", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(natural_compare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    // Swapped arguments must give the opposite sign, and equal pairs such as 007 and 7 must stay
    // at 0.
    EXPECT_EQ(sign(natural_compare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(JsonText, TheTwoEscapersDifferOnControlCharacters) {
  // The g ends the \x01 escape; a hex digit there would be read as part of it.
  const std::string text = "a\"b\\c\td\ne\rf\x01g王";
  EXPECT_EQ(escape_json_text(text), "a\\\"b\\\\c\\td\\nef\\u0001g王");
  EXPECT_EQ(json_escape(text), "a\\\"b\\\\c\\u0009d\\u000ae\\u000df\\u0001g王");
  EXPECT_EQ(escape_json_text("\x1f"), "\\u001f");
}

}  // namespace
}  // namespace vorn::core
