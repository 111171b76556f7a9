// Decoding and encoding one code point at a time: every invalid sequence reads as U+FFFD and moves one byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf8.h"

namespace vorn::platform {
namespace {

// Two tables drive next_code_point: malformed byte strings here, well-formed ones in the second
// test, which also sends each value back through append_utf8. Position and flag are passed by
// reference, so each case sets them afresh, and the flag starts at the opposite of the expected
// result so that leaving it untouched fails.
TEST(NextCodePoint, InvalidSequencesReadAsReplacementAndAdvanceOneByte) {
  std::vector<std::string> invalid = {
      "\x80", "\xBF",                                      // stray continuation bytes
      "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF",  // overlong forms
      "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",
      "\xED\xA0\x80", "\xED\xBF\xBF",                      // surrogates
      "\xF4\x90\x80\x80",                                  // past U+10FFFF
      "\xC3", "\xE4\xB8", "\xF0\x9F\x98",                  // cut short
      "\xC3\x28", "\xE4\x28\x80", "\xF0\x9F\x28\x80",      // a continuation byte missing
  };
  // None of these leads can begin a valid sequence: 0xF5 would start at 0x140000, past 0x10FFFF.
  // Zero to four continuation bytes follow, to show that the step stays one byte whatever comes
  // next.
  for (int lead = 0xF5; lead <= 0xFF; ++lead) {
    for (std::string tail : {"", "\x80", "\x80\x80", "\x80\x80\x80", "\x80\x80\x80\x80"}) {
      invalid.push_back(std::string(1, static_cast<char>(lead)) + tail);
    }
  }
  for (const std::string& text : invalid) {
    std::size_t pos = 0;
    bool valid = true;
    EXPECT_EQ(next_code_point(text, pos, valid), U'\uFFFD') << testing::PrintToString(text);
    EXPECT_FALSE(valid) << testing::PrintToString(text);
    EXPECT_EQ(pos, 1u) << testing::PrintToString(text);
    // The first call moved pos to 1, so it goes back before the overload without a flag.
    pos = 0;
    EXPECT_EQ(next_code_point(text, pos), U'\uFFFD') << testing::PrintToString(text);
  }
}

TEST(NextCodePoint, ValidSequencesDecodeAndEncodeBack) {
  struct Case {
    std::string text;
    char32_t cp;
  };
  // The edges of the two-, three- and four-byte forms and of the surrogate gap. U+FFFD is itself
  // valid, so only the flag tells it from a replaced error.
  const Case cases[] = {{"A", U'A'},
                        {"\xC2\x80", 0x80},
                        {"\xDF\xBF", 0x7FF},
                        {"\xE0\xA0\x80", 0x800},
                        {"\xED\x9F\xBF", 0xD7FF},
                        {"\xEE\x80\x80", 0xE000},
                        {"\xEF\xBF\xBD", 0xFFFD},
                        {"\xEF\xBF\xBF", 0xFFFF},
                        {"\xF0\x90\x80\x80", 0x10000},
                        {"\xF4\x8F\xBF\xBF", 0x10FFFF}};
  for (const Case& c : cases) {
    std::size_t pos = 0;
    bool valid = false;
    EXPECT_EQ(next_code_point(c.text, pos, valid), c.cp) << testing::PrintToString(c.text);
    EXPECT_TRUE(valid);
    EXPECT_EQ(pos, c.text.size());
    std::string out;
    append_utf8(out, c.cp);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace vorn::platform
