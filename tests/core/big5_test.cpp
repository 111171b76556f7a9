// The shared Big5 codec: the WHATWG index, encoder and decoder, and byte-order-mark sniffing.
#include <gtest/gtest.h>

#include "core/big5.h"

namespace vorn::core {
namespace {

std::string utf8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

TEST(Big5, EncodesCommonCharactersAndKeepsAscii) {
  EXPECT_EQ(big5_encode("AB 12"), "AB 12");
  EXPECT_EQ(big5_encode("王小明"), "\xA4\xFD\xA4\x70\xA9\xFA");
  EXPECT_EQ(big5_decode("\xA4\xFD\xA4\x70\xA9\xFA"), "王小明");
}

TEST(Big5, EncoderUsesTheLastPointerForTheSixDuplicatedCharacters) {
  EXPECT_EQ(big5_encode("\u5345"), "\xA4\xCA");  // 卅
  EXPECT_EQ(big5_encode("\u2550"), "\xF9\xF9");
}

TEST(Big5, CharactersBig5CannotHoldBecomeDecimalReferences) {
  EXPECT_EQ(big5_encode("A\U0001F600B"), "A&#128512;B");
  EXPECT_EQ(big5_encode("\u00E9"), "&#233;");
  // Malformed UTF-8 reads as U+FFFD, which Big5 cannot hold either.
  EXPECT_EQ(big5_encode("A\xFF"), "A&#65533;");
}

TEST(Big5, PrefixKeepsWholeCharactersOnly) {
  EXPECT_EQ(big5_encode_prefix("王小明", 5), "\xA4\xFD\xA4\x70");
  EXPECT_EQ(big5_encode_prefix("王小明", 6), "\xA4\xFD\xA4\x70\xA9\xFA");
  EXPECT_EQ(big5_encode_prefix("ABCDEFGH\U0001F600", 16), "ABCDEFGH");  // the reference would need 17
  EXPECT_EQ(big5_encode_prefix("ABCDEFG\U0001F600", 16), "ABCDEFG&#128512;");
}

TEST(Big5, DecoderFollowsTheStandardOnMalformedInput) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x88\x62", "\u00CA\u0304"},      // pointers that decode to two code points
      {"\x88\x64", "\u00CA\u030C"},
      {"\x81\x41", "\uFFFD" "A"},        // no code point: an ASCII trail byte is read again
      {"\x81\x80", "\uFFFD"},            // a trail outside both ranges is dropped with the lead
      {"\x80" "A", "\uFFFD" "A"},        // 0x80 and 0xFF are never leads
      {"A\xFF", "A\uFFFD"},
      {"AB\xA4", "AB\uFFFD"},            // a lead at the end
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(big5_decode(in), want);
}

TEST(Big5, EveryEncodableCharacterDecodesBack) {
  int encoded = 0;
  for (char32_t cp = 0x80; cp < 0x30000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string bytes = big5_encode(utf8(cp));
    if (bytes.starts_with("&#")) continue;
    ASSERT_EQ(bytes.size(), 2u) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(big5_decode(bytes), utf8(cp)) << std::hex << static_cast<unsigned>(cp);
    ++encoded;
  }
  EXPECT_GT(encoded, 13000);
}

TEST(Big5, DecodeSniffsTheByteOrderMark) {
  EXPECT_EQ(decode_bom_or_big5("\xEF\xBB\xBF\xE7\x8E\x8B"), "王");
  EXPECT_EQ(decode_bom_or_big5(std::string("\xFF\xFE" "A\0B\0", 6)), "AB");
  EXPECT_EQ(decode_bom_or_big5(std::string("\xFE\xFF\0A\0B", 6)), "AB");
  EXPECT_EQ(decode_bom_or_big5(std::string("\xFF\xFE" "A\0B\0", 6) + std::string(10, ' ')),
            "AB\u2020\u2020\u2020\u2020\u2020");
  EXPECT_EQ(decode_bom_or_big5("\xA4\xFD"), "王");
  // An odd last byte and an unpaired surrogate become U+FFFD.
  EXPECT_EQ(decode_bom_or_big5(std::string("\xFF\xFE" "A\0" "B", 5)), "A\uFFFD");
  EXPECT_EQ(decode_bom_or_big5(std::string("\xFF\xFE\x00\xD8" "A\0", 6)), "\uFFFDA");
  EXPECT_EQ(decode_bom_or_big5(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)), "\U0001F600");
}

TEST(Big5, Utf8DecoderReplacesEachMalformedSubpart) {
  EXPECT_EQ(utf8_decode_lossy("a\xE7\x8E" "b"), "a\uFFFD" "b");
  EXPECT_EQ(utf8_decode_lossy("\xF0\x9F\x98\x80"), "\U0001F600");
  EXPECT_EQ(utf8_decode_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // no surrogates in UTF-8
  EXPECT_EQ(utf8_decode_lossy("\xC0\xAF"), "\uFFFD\uFFFD");
}

TEST(Big5, TheReplacingFormWritesAQuestionMarkAndCountsIt) {
  std::size_t replaced = 0;
  EXPECT_EQ(big5_encode_replacing("王\U0001F600A\u00E9", replaced), "\xA4\xFD?A?");
  EXPECT_EQ(replaced, 2u);
  EXPECT_EQ(big5_encode_replacing("王", replaced), big5_encode("王"));
  EXPECT_EQ(replaced, 2u);  // added to, never reset
}

// Valid UTF-8 (after at most one mark) is taken as it is, which decode_bom_or_big5 would read as Big5.
TEST(Big5, DecodeTextPrefersValidUtf8) {
  EXPECT_EQ(decode_text("王小明"), "王小明");
  EXPECT_EQ(decode_text("\xEF\xBB\xBF王"), "王");
  EXPECT_EQ(decode_text("\xEF\xBB\xBF\xEF\xBB\xBF王"), "\uFEFF王");
  EXPECT_EQ(decode_text("\xA4\xFD"), "王");
  EXPECT_EQ(decode_text("\xEF\xBB\xBF\xA4"), "\uFFFD");
  EXPECT_EQ(decode_text(std::string("\xFF\xFE" "A\0", 4)), "A");
  EXPECT_EQ(decode_text(""), "");
}

}  // namespace
}  // namespace vorn::core
