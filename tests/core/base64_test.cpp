// The lenient Base64 decoder and the padded encoder.
#include <gtest/gtest.h>

#include "core/base64.h"

namespace vorn::core {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, DecodesWithOrWithoutPaddingAndWithFillersAnywhere) {
  // Without padding the length decides: three characters carry 18 bits, which give two bytes and
  // two spare bits that are dropped. An equals sign in the middle is skipped and does not end the
  // data.
  const std::pair<const char*, const char*> cases[] = {
      {"TWFu", "Man"}, {"TWE=", "Ma"},   {"TWE", "Ma"},       {"TQ==", "M"},   {"TQ", "M"},
      {"TW Fu", "Man"}, {"TW\nFu", "Man"}, {"TW=Fu", "Man"}, {"\tT\r\nWFu==", "Man"}, {"", ""}, {" == ", ""},
  };
  for (auto [in, want] : cases) {
    auto got = base64_decode(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(text_of(*got), want) << in;
  }
}

TEST(Base64, AcceptsBothAlphabetsMixed) {
  auto standard = base64_decode("+/+/");
  auto url_safe = base64_decode("-_-_");
  auto mixed = base64_decode("-/+_");
  ASSERT_TRUE(standard && url_safe && mixed);
  // The characters stand for 62, 63, 62, 63, whose 24 bits regroup into FB FF BF.
  EXPECT_EQ(*standard, (std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}));
  EXPECT_EQ(*url_safe, *standard);
  EXPECT_EQ(*mixed, *standard);
}

TEST(Base64, RefusesStrayCharactersAndASingleLeftOverCharacter) {
  // One left-over character holds 6 bits, too few for a byte. The last two inputs contain bytes
  // above 0x7F, which are negative where char is signed.
  for (const char* bad : {"T", "TWFuT", "TW.u", "TWF*", "TWFu\xC3\xA9", "TW\x80u"}) {
    auto got = base64_decode(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message, "檔案內容編碼無效");
  }
}

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(base64_encode(std::string_view("Man")), "TWFu");
  EXPECT_EQ(base64_encode(std::string_view("Ma")), "TWE=");
  EXPECT_EQ(base64_encode(std::string_view("M")), "TQ==");
  EXPECT_EQ(base64_encode(std::string_view("")), "");
  const std::uint8_t frame[] = {0x7E, 0x04, 0x01, 0x24, 0xDA, 0xFF};
  EXPECT_EQ(base64_encode(frame), "fgQBJNr/");
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 300; ++n) {
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back);
    ASSERT_EQ(*back, bytes) << n;
    // Because 37 is odd, 256 steps in a row produce 256 different bytes, so 300 rounds cover them
    // all.
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
}  // namespace vorn::core
