// The stand-in of the ping program rewrites the system ping's reply lines into the form the reachability check
// reads.
#include <gtest/gtest.h>

#include "platform/ping_program.h"

namespace vorn::platform {
namespace {

TEST(PingRewrite, ReplyLinesTakeTheWindowsForm) {
  // The fraction of the time is cut off, not rounded: 12.7 becomes 12ms. A whole part of 0 is
  // written as time<1ms, so 0.045 takes that form while 1.000 gives time=1ms. Lines that are not
  // replies, such as the heading and the statistics, come back unchanged.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms", "Reply from 127.0.0.1: bytes=64 time<1ms TTL=64"},
      {"64 bytes from 10.0.0.9: icmp_seq=1 ttl=57 time=12.7 ms", "Reply from 10.0.0.9: bytes=64 time=12ms TTL=57"},
      {"64 bytes from ::1: icmp_seq=1 ttl=64 time=1.000 ms", "Reply from ::1: bytes=64 time=1ms TTL=64"},
      {"PING 10.0.0.9 (10.0.0.9) 56(84) bytes of data.", "PING 10.0.0.9 (10.0.0.9) 56(84) bytes of data."},
      {"From 10.0.0.1 icmp_seq=1 Destination Host Unreachable", "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable"},
      {"rtt min/avg/max/mdev = 0.045/0.045/0.045/0.000 ms", "rtt min/avg/max/mdev = 0.045/0.045/0.045/0.000 ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_ping_output(c.in), c.out) << c.in;
  // Several lines are rewritten one by one; the empty line stays, and no line end is added after
  // the last.
  EXPECT_EQ(rewrite_ping_output("a\n64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=3.9 ms\n\nb"),
            "a\nReply from 127.0.0.1: bytes=64 time=3ms TTL=64\n\nb");
}

}  // namespace
}  // namespace vorn::platform
