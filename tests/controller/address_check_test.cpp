/*
 * Runs the check of a typed-in controller address over a table of branch, host, port and station
 * texts. validate_device_address takes all four as the user typed them and returns either one
 * normalised address text with the station number, or the message for the first fault it meets.
 * The table's rows differ mostly in one field at a time, so the field under test decides the
 * outcome. The check has no state, and rows can be added in any order.
 */
#include "controller/address_check.h"

#include <gtest/gtest.h>

namespace vorn::controller {
namespace {

// A row holds the four inputs and either the address with its station or the error; address being
// null is what marks a refusal.
struct Case {
  const char* branch;
  const char* host;
  const char* port;
  const char* node;
  const char* address;  // nullptr when refused
  int node_out;
  const char* error;
};

constexpr const char* kHost = "請填寫有效 IPv4 或 IPv6 位址";
constexpr const char* kKind = "不可使用未指定、廣播或多播位址";
constexpr const char* kPort = "連接埠須為 1~65535";
constexpr const char* kNode = "站號須為 1~254";
// 0 and 255 are read as station numbers and then refused with this text, while 256, -1, "1a" and
// an empty field get kNode.
constexpr const char* kBroadcast = "站號須為 1~254，不使用廣播站號";
constexpr const char* kBranch = "分店無效";

const Case kCases[] = {
    {"", "  192.168.1.20 ", "1621", "1", "192.168.1.20:1621", 1, nullptr},
    {"", "\u3000192.168.1.20\u00a0", " 1621\t", "\u2003 1", "192.168.1.20:1621", 1, nullptr},
    {"", "192.168.1.20:1621", "1621", "1", nullptr, 0, kHost},
    {"", "192.168.001.020", "1621", "1", nullptr, 0, kHost},
    {"", "controller.local", "1621", "1", nullptr, 0, kHost},
    {"", "[::1]", "1621", "1", nullptr, 0, kHost},
    {"", "fe80::1%eth0", "1621", "1", nullptr, 0, kHost},
    {"", "224.0.0.9", "1621", "1", nullptr, 0, kKind},
    {"", "239.255.255.255", "1621", "1", nullptr, 0, kKind},
    {"", "0.0.0.0", "1621", "1", nullptr, 0, kKind},
    {"", "255.255.255.255", "1621", "1", nullptr, 0, kKind},
    {"", "::", "1621", "1", nullptr, 0, kKind},
    {"", "ff02::1", "1621", "1", nullptr, 0, kKind},
    {"", "192.168.1.255", "1621", "1", "192.168.1.255:1621", 1, nullptr},
    {"", "FE80::0001", "1621", "1", "[fe80::1]:1621", 1, nullptr},
    {"", "2001:db8:0:0:1:0:0:1", "80", "1", "[2001:db8::1:0:0:1]:80", 1, nullptr},
    {"", "2001:db8:0:1:1:1:1:1", "80", "1", "[2001:db8:0:1:1:1:1:1]:80", 1, nullptr},
    {"", "::ffff:192.0.2.1", "80", "1", "[::ffff:192.0.2.1]:80", 1, nullptr},
    {"", "::1", "80", "1", "[::1]:80", 1, nullptr},
    {"", "10.0.0.1", "0", "1", nullptr, 0, kPort},
    {"", "10.0.0.1", "65536", "1", nullptr, 0, kPort},
    {"", "10.0.0.1", "abc", "1", nullptr, 0, kPort},
    {"", "10.0.0.1", "", "1", nullptr, 0, kPort},
    {"", "10.0.0.1", "+80", "1", "10.0.0.1:80", 1, nullptr},
    {"", "10.0.0.1", "65535", "1", "10.0.0.1:65535", 1, nullptr},
    {"", "10.0.0.1", "1621", "", nullptr, 0, kNode},
    {"", "10.0.0.1", "1621", "-1", nullptr, 0, kNode},
    {"", "10.0.0.1", "1621", "1a", nullptr, 0, kNode},
    {"", "10.0.0.1", "1621", "256", nullptr, 0, kNode},
    {"", "10.0.0.1", "1621", "+", nullptr, 0, kNode},
    {"", "10.0.0.1", "1621", "0", nullptr, 0, kBroadcast},
    {"", "10.0.0.1", "1621", "255", nullptr, 0, kBroadcast},
    {"", "10.0.0.1", "1621", "+7", "10.0.0.1:1621", 7, nullptr},
    {"", "10.0.0.1", "1621", "254", "10.0.0.1:1621", 254, nullptr},
    {"0", "10.0.0.1", "1621", "1", "10.0.0.1:1621", 1, nullptr},
    {"   ", "10.0.0.1", "1621", "1", "10.0.0.1:1621", 1, nullptr},
    {"007", "10.0.0.1", "1621", "1", "b7/10.0.0.1:1621", 1, nullptr},
    {"+12", "FE80::1", "1621", "1", "b12/[fe80::1]:1621", 1, nullptr},
    {"-3", "10.0.0.1", "1621", "1", nullptr, 0, kBranch},
    {"x", "10.0.0.1", "1621", "1", nullptr, 0, kBranch},
    {"0x1", "10.0.0.1", "1621", "1", nullptr, 0, kBranch},
    {"x", "bad host", "0", "0", nullptr, 0, kHost},  // only the first failure is reported
};

// The last row has four bad fields and must give the host message, so the host is checked before
// the branch although the branch is the first argument.
TEST(ValidateDeviceAddress, CasesInCheckOrder) {
  for (const Case& c : kCases) {
    auto r = validate_device_address(c.branch, c.host, c.port, c.node);
    // Shows all four inputs in a failure, with bars that make blanks at either end visible.
    const std::string label = std::string("[") + c.branch + "|" + c.host + "|" + c.port + "|" + c.node + "]";
    if (c.address) {
      // ASSERT stops the test here, because the lines below read a result that would not exist.
      ASSERT_TRUE(r) << label << " " << r.error().message;
      EXPECT_EQ(r->address, c.address) << label;
      EXPECT_EQ(r->node, c.node_out) << label;
    } else {
      ASSERT_FALSE(r) << label << " gave " << r->address;
      EXPECT_EQ(r.error().message, c.error) << label;
    }
  }
}

}  // namespace
}  // namespace vorn::controller
