// Unicode lower case as the searches use it: full case mapping, where one letter may become two and a final
// sigma keeps its form, and text without letters of case unchanged.
#include <gtest/gtest.h>

#include "core/text.h"

namespace vorn::core {
namespace {

TEST(UnicodeLowerCase, FullCaseMapping) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABC Wang", "abc wang"},
      {"ÀÉÎ ΣΑΣ", "àéî σας"},
      {"İ", "i\xcc\x87"},
      {"王小明 ＡＢ", "王小明 ａｂ"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_lower_unicode(in), want) << in;
}

// One code point at a time, by Unicode's tables whatever the process's locale says (the C library's own tables
// depend on it, and Windows has none of its locales).
TEST(UnicodeLowerCase, CodePointsAndTheirClasses) {
  const std::pair<char32_t, char32_t> lower[] = {
      {U'A', U'a'}, {U'Σ', U'σ'}, {U'Ａ', U'ａ'}, {U'王', U'王'}, {U'İ', U'i'}, {U'1', U'1'},
  };
  for (const auto& [in, want] : lower) EXPECT_EQ(simple_lower(in), want) << static_cast<unsigned>(in);
  for (char32_t c : {U'a', U'Z', U'7', U'王', U'é', U'٣', U'ｱ'}) EXPECT_TRUE(is_letter_or_digit(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U' ', U'-', U'。', U'！', U'\u3000', U'€'}) EXPECT_FALSE(is_letter_or_digit(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace vorn::core
