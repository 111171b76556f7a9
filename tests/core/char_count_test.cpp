// The character count the password and group-name rules measure with.
#include <gtest/gtest.h>

#include "core/text.h"

namespace vorn::core {
namespace {

TEST(Utf8CharCount, CountsCodePointsNotBytes) {
  EXPECT_EQ(utf8_char_count(""), 0u);
  EXPECT_EQ(utf8_char_count("abc"), 3u);
  EXPECT_EQ(utf8_char_count("王一"), 2u);                      // three bytes each
  EXPECT_EQ(utf8_char_count("a\xC2\xA0\xF0\xA0\x80\x80"), 3u);  // two- and four-byte forms
}

}  // namespace
}  // namespace vorn::core
