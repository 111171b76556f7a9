// The reachability check through the system's own PING.EXE, on loopback.
#include <gtest/gtest.h>

#include "controller/ping.h"

namespace vorn::controller {
namespace {

TEST(WindowsPing, LoopbackAnswersThroughTheSystemsPing) {
  auto r = ping_device("127.0.0.1");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(*r) << "no reply from loopback";
  EXPECT_LT(**r, 1000u);
}

}  // namespace
}  // namespace vorn::controller
