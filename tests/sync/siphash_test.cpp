// The plan's signature hash against the published SipHash-1-3 vectors (key 00 01 .. 0f, messages 00 01 .. of
// growing length), and the way the plan feeds it.
#include "sync/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::sync {
namespace {

TEST(SipHash13, PublishedVectors) {
  // The vectors give the result's 8 bytes in little-endian order.
  const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  const std::uint64_t want[] = {0xabac0158050fc4dcull, 0xc9f49bf37d57ca93ull, 0x82cb9b024dc7d44dull};
  for (std::size_t length = 0; length < 3; ++length) {
    SipHash13 h(k0, k1);
    for (std::size_t i = 0; i < length; ++i) h.u8(static_cast<std::uint8_t>(i));
    EXPECT_EQ(h.finish(), want[length]) << length;
  }
}

TEST(SipHash13, IntegersGoInLittleEndianAndTextsEndWithFF) {
  SipHash13 fed;
  fed.u16(0x0201);
  fed.u32(0x06050403);
  fed.u64(0x0e0d0c0b0a090807ull);
  fed.text("ab");
  SipHash13 bytes;
  bytes.bytes(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e" "ab\xFF", 17));
  EXPECT_EQ(fed.finish(), bytes.finish());

  SipHash13 a, b;
  a.text("ab");
  a.text("c");
  b.text("a");
  b.text("bc");
  EXPECT_NE(a.finish(), b.finish());
}

}  // namespace
}  // namespace vorn::sync
