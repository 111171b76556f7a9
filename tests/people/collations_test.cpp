/*
 * Pins the stroke counts of single characters and the order they give to names; a character
 * without a count has 0 strokes but sort key 255, which places it after the counted ones.
 */
#include "people/collations.h"

#include <gtest/gtest.h>

#include "core/natural_compare.h"

namespace vorn::people {
namespace {

// Cuts a result down to -1, 0 or 1, so the cases fix its direction and not its size.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(StrokeTable, HoldsTheFirstTotalStrokeCount) {
  EXPECT_EQ(stroke_count(U'一'), 1);
  EXPECT_EQ(stroke_count(U'王'), 4);
  EXPECT_EQ(stroke_count(U'林'), 8);
  EXPECT_EQ(stroke_count(U'陳'), 10);
  EXPECT_EQ(stroke_count(U'黃'), 12);
  EXPECT_EQ(stroke_count(U'劉'), 15);
  EXPECT_EQ(stroke_count(U'草'), 9);
  EXPECT_EQ(stroke_count(U'A'), 0);
  EXPECT_EQ(stroke_count(0x33479 + 1), 0);
  EXPECT_EQ(stroke_key(U'A'), 255);
  EXPECT_EQ(stroke_key(U'王'), 4);
}

TEST(PeopleStrokes, OrdersByStrokesThenCodePointWithUncountedCharactersLast) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"王", "林", -1},      {"王一", "王二", -1}, {"王", "王一", -1}, {"陳", "Alice", -1},
      {"黃", "劉", -1},      {"Zed", "劉", 1},     {"", "王", -1},     {"王", "王", 0},
      {"大", "女", -1},      // both three strokes: U+5927 before U+5973
      {"Amy", "Bob", -1},    {"bob", "Bob", 1},    {"1", "A", -1},     {"王小明", "王小華", -1},
      {"\xff", "王", 1},     // an invalid byte reads as U+FFFD, which has no count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(people_strokes_compare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    // The swapped pair must give the opposite sign, as sorting needs; equal names must give 0 both
    // ways.
    EXPECT_EQ(sign(people_strokes_compare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace vorn::people
