// Versions as the update path reads and orders them.
#include "cloud/version.h"

#include <gtest/gtest.h>

#include "cloud/update_keys.h"

namespace vorn::cloud {
namespace {

// A leading plus is allowed on each part, but blanks, a minus sign and empty parts are not. The
// largest part is 4294967295, the top of an unsigned 32-bit number; one more gives no version
// instead of wrapping to 0.
TEST(ParseVersion, AcceptsExactlyThreeWholeNumbers) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  };
  const Case cases[] = {
      {"1.2.3", Version{1, 2, 3}},
      {"0.2.157", Version{0, 2, 157}},
      {"+1.+2.+3", Version{1, 2, 3}},
      {"4294967295.0.0", Version{4294967295u, 0, 0}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.", std::nullopt},
      {".1.2", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.-3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"4294967296.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.want) << c.text;
  }
}

// As text, "0.9.9" would sort after "0.10.0", because 9 is greater than 1. Leading zeros vanish
// when read, so 1.02.3 equals 1.2.3.
TEST(ParseVersion, OrdersByNumberNotByText) {
  EXPECT_LT(*parse_version("0.9.9"), *parse_version("0.10.0"));
  EXPECT_LT(*parse_version("1.2.3"), *parse_version("1.2.10"));
  EXPECT_EQ(*parse_version("1.02.3"), *parse_version("1.2.3"));
}

// The count guards against a second key being added to the list unnoticed; manifests signed with
// the development seed must stay refused here.
TEST(UpdateKeys, TheDevelopmentKeyIsNotTrusted) {
  EXPECT_EQ(update_signing_keys().size(), 1u);
  EXPECT_FALSE(development_key_trusted());
}

}  // namespace
}  // namespace vorn::cloud
