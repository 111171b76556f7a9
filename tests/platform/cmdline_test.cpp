#include "platform/cmdline.h"

#include <gtest/gtest.h>

namespace vorn::platform {
namespace {

struct SplitCase {
  std::u16string line;
  std::vector<std::u16string> words;
};

TEST(SplitWindowsCommandLine, FollowsTheQuotingRules) {
  const SplitCase cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"prog  \t a\t\tb  ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\v.exe\" x", {u"C:\\Program Files\\v.exe", u"x"}},
      // The program word takes no backslash handling: the quote after a backslash still toggles.
      {u"\"C:\\dir\\\" x", {u"C:\\dir\\", u"x"}},
      {u"prog \"a b\" c", {u"prog", u"a b", u"c"}},
      {u"prog \"a \"\"q\"\" b\"", {u"prog", u"a \"q\" b"}},
      {u"prog a\\\\\"b c\"", {u"prog", u"a\\b c"}},       // 2 backslashes + quote: one backslash, quote toggles
      {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},          // 3 backslashes + quote: one backslash, literal quote
      {u"prog a\\b\\\\c", {u"prog", u"a\\b\\\\c"}},        // backslashes not before a quote are literal
      {u"prog \"\"", {u"prog", u""}},
      {u"prog", {u"prog"}},
      {u"", {u""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_windows_command_line(c.line), c.words) << std::string(c.line.begin(), c.line.end());
  }
}

TEST(Utf, ConvertsAndRefusesUnpairedSurrogates) {
  EXPECT_EQ(*utf16_to_utf8(u"站號 3"), "站號 3");
  EXPECT_EQ(*utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  std::u16string lone{u'a', static_cast<char16_t>(0xD800), u'b'};
  EXPECT_FALSE(utf16_to_utf8(lone).has_value());
  EXPECT_EQ(utf8_to_utf16("站號"), u"站號");
  EXPECT_TRUE(is_valid_utf8("門禁 abc"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // encoded surrogate
  EXPECT_FALSE(is_valid_utf8("abc\xE4\xB8"));   // cut short
}

}  // namespace
}  // namespace vorn::platform
