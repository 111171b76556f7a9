// The process-wide remote-access records before the tunnel manager's first pass, and the wake flag.
#include <gtest/gtest.h>

#include "cloud/remote_state.h"

namespace vorn::cloud {
namespace {

TEST(RemoteState, StartsEmptyAndTheWakeFlagWakesOnce) {
  const TunnelStatus status = remote_state_snapshot();
  EXPECT_EQ(status.phase, "off");
  EXPECT_EQ(status.detail, "");
  EXPECT_EQ(status.port, 0);
  EXPECT_FALSE(remote_web_allowed.load());
  EXPECT_FALSE(remote_branch_allowed.load());
  EXPECT_EQ(read_remote_host_text(), "");
  EXPECT_EQ(read_custom_host_text(), "");
  tunnel_wake.exchange(true);
  tunnel_wake.exchange(true);
  EXPECT_TRUE(tunnel_wake.exchange(false));   // the manager's read-and-clear sees one wake
  EXPECT_FALSE(tunnel_wake.exchange(false));
}

}  // namespace
}  // namespace vorn::cloud
