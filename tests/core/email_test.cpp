// Which texts count as e-mail addresses.
#include <gtest/gtest.h>

#include "core/email.h"

namespace vorn::core {
namespace {

TEST(Email, Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a@b.c", true},
           {"first.last+tag@mail.example.com.tw", true},
           {"a@bc", false},          // no point in the domain
           {"a@.bc", false},         // domain begins with a point
           {"a@bc.", false},         // ends with one
           {"a@b..c", false},        // two in a row
           {"@b.c", false},          // empty local part
           {"a b@c.d", false},       // a blank
           {" a@b.c", false},        // not trimmed here
           {"a@b@c.d", false},       // a second at sign
           {"a@", false},
           {"王@b.c", false},        // not printable ASCII
       }) {
    EXPECT_EQ(core::is_valid_email(c.text), c.valid) << c.text;
  }
  std::string local(248, 'a');
  EXPECT_TRUE(core::is_valid_email(local + "@b.cd"));          // 253 bytes
  EXPECT_TRUE(core::is_valid_email(local + "a@b.cd"));         // 254 bytes
  EXPECT_FALSE(core::is_valid_email(local + "aa@b.cd"));       // 255 bytes
}

TEST(Email, FirstValidIsTrimmedAndLowerCased) {
  EXPECT_EQ(core::first_valid_email("  Bob@Example.COM ", "alice@example.com"), "bob@example.com");
  EXPECT_EQ(core::first_valid_email("", "Alice@Example.com"), "alice@example.com");
  EXPECT_EQ(core::first_valid_email("not an address", "bob"), std::nullopt);
}

}  // namespace
}  // namespace vorn::core
