// Controller addresses, device keys and the per-address lock registry.
#include <gtest/gtest.h>

#include "controller/address.h"
#include "controller/device_lock.h"

namespace vorn::controller {
namespace {

TEST(Address, NormalisesOnlyATextWithoutAColon) {
  EXPECT_EQ(normalize_device_address("10.0.0.5"), "10.0.0.5:1621");
  EXPECT_EQ(normalize_device_address("10.0.0.5:4001"), "10.0.0.5:4001");
  EXPECT_EQ(normalize_device_address("b3/10.0.0.5"), "b3/10.0.0.5:1621");
  EXPECT_EQ(format_device_key("10.0.0.5:1621", 7), "10.0.0.5:1621@7");
  EXPECT_EQ(format_device_key("10.0.0.5:1621", 7).size(), 15u);
}

// A text that is not a proper branch address gives no result, so the caller can take it as a
// direct one. Branch 0, a capital B, a sign and a missing slash all count as direct.
TEST(Address, SplitsOnlyWellFormedBranchAddresses) {
  auto b = split_branch_address("b3/10.0.0.5:1621");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->branch_id, 3u);
  EXPECT_EQ(b->address, "10.0.0.5:1621");
  for (const char* direct : {"b0/10.0.0.5:1621", "bx/10.0.0.5:1621", "b3", "10.0.0.5:1621", "b/10.0.0.5:1621",
                             "B3/10.0.0.5:1621", "b-3/10.0.0.5:1621", "b99999999999999999999/10.0.0.5:1621"}) {
    EXPECT_FALSE(split_branch_address(direct)) << direct;
  }
  // The largest signed 64-bit value still passes; the twenty-digit number above does not.
  EXPECT_EQ(split_branch_address("b9223372036854775807/h:1")->branch_id, 9223372036854775807u);
}

// Brackets are removed from the host. Without them fe80::1:1621 is refused, because the port could
// not be told from the address. An empty port after the colon is returned as empty, so the caller
// must check it.
TEST(Address, SplitsHostAndPortOfPlainAndBracketedHosts) {
  auto v4 = split_host_port("10.0.0.5:1621");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host, "10.0.0.5");
  EXPECT_EQ(v4->port, "1621");
  auto v6 = split_host_port("[fe80::1]:4001");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "fe80::1");
  EXPECT_EQ(v6->port, "4001");
  EXPECT_EQ(split_host_port("host:")->port, "");
  for (const char* bad : {"10.0.0.5", "fe80::1:1621", "[fe80::1]", "[fe80::1]4001"}) {
    EXPECT_FALSE(split_host_port(bad)) << bad;
  }
}

// Addresses are compared by content, not by meaning: with and without the port gives two locks for
// what may be one controller. Callers must normalise the address first, or two of them could talk
// to it at once.
TEST(DeviceLock, OneLockPerAddressTextExactlyAsGiven) {
  auto a = device_lock("10.0.0.5:1621");
  auto b = device_lock(std::string("10.0.0.5:") + "1621");
  auto c = device_lock("10.0.0.5");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
}

}  // namespace
}  // namespace vorn::controller
