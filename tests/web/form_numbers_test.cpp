// The 64-bit query-field readers the event and people routes read their page and filter numbers with.
#include <gtest/gtest.h>

#include "web/form.h"

namespace vorn::web {
namespace {

TEST(FormNumbers, A64BitFieldIsTheNumberOrTheFallbackUntrimmed) {
  const FormFields f = {{"n", "12"},  {"sp", " 12"}, {"neg", "-3"},          {"empty", ""},
                        {"x", "12a"}, {"big", "18446744073709551615"}, {"over", "18446744073709551616"}};
  EXPECT_EQ(form_u64_or(f, "n", 1), 12u);
  EXPECT_EQ(form_u64_or(f, "sp", 1), 1u);
  EXPECT_EQ(form_u64_or(f, "neg", 1), 1u);
  EXPECT_EQ(form_u64_or(f, "empty", 1), 1u);
  EXPECT_EQ(form_u64_or(f, "x", 1), 1u);
  EXPECT_EQ(form_u64_or(f, "absent", 1), 1u);
  EXPECT_EQ(form_u64_or(f, "big", 1), UINT64_MAX);
  EXPECT_EQ(form_u64_or(f, "over", 1), 1u);

  EXPECT_EQ(form_i64_or(f, "n", 0), 12);
  EXPECT_EQ(form_i64_or(f, "neg", 0), -3);
  EXPECT_EQ(form_i64_or(f, "sp", 0), 0);
  EXPECT_EQ(form_i64_or(f, "big", 0), 0);
  EXPECT_EQ(form_i64_or(f, "absent", 7), 7);
}

}  // namespace
}  // namespace vorn::web
