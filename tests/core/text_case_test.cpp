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

}  // namespace
}  // namespace vorn::core
