// The H-series read-ahead: a value is used once, lives less than 5 seconds, and is forgotten when a user write
// reaches its controller, whichever path sends it (the exchange itself forgets it).
#include "controller/h_user_cache.h"

#include <gtest/gtest.h>

#include "controller/exchange.h"
#include "controller/user_payload.h"
#include "platform/clock.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

class HUserCache : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock_);
    forget_h_user_values(kAddress);
  }
  void TearDown() override { platform::set_clock(nullptr); }
  void keep(std::uint8_t node, std::uint16_t first, std::vector<std::uint64_t> values) {
    keep_h_user_values(kAddress, node, first, values, h_user_read_ticket());
  }
  static constexpr const char* kAddress = "192.0.2.1:1621";
  platform::ManualClock clock_;
};

TEST_F(HUserCache, UsedOnceAndForLessThanFiveSeconds) {
  keep(1, 6, {60, 70, 80});
  EXPECT_EQ(take_h_user_value(kAddress, 1, 6), 60u);
  EXPECT_EQ(take_h_user_value(kAddress, 1, 6), std::nullopt);
  EXPECT_EQ(take_h_user_value(kAddress, 2, 7), std::nullopt);  // another station
  clock_.advance_ms(4999);
  EXPECT_EQ(take_h_user_value(kAddress, 1, 7), 70u);
  clock_.advance_ms(1);
  EXPECT_EQ(take_h_user_value(kAddress, 1, 8), std::nullopt);
  keep(1, 65535, {1, 2});  // nothing beyond the last position
  EXPECT_EQ(take_h_user_value(kAddress, 1, 65535), 1u);
  EXPECT_EQ(take_h_user_value(kAddress, 1, 0), std::nullopt);
}

TEST_F(HUserCache, WritesForgetTheirControllerAndRefuseReadsStartedBefore) {
  keep(1, 6, {60, 70});
  keep(2, 6, {61});
  forget_h_user_values(kAddress, 1);
  EXPECT_EQ(take_h_user_value(kAddress, 1, 6), std::nullopt);
  EXPECT_EQ(take_h_user_value(kAddress, 2, 6), 61u);

  // A read that began before a write keeps nothing.
  const HUserReadTicket before = h_user_read_ticket();
  forget_h_user_values("192.0.2.9:1621");
  std::vector<std::uint64_t> late{5};
  keep_h_user_values(kAddress, 1, 9, late, before);
  EXPECT_EQ(take_h_user_value(kAddress, 1, 9), std::nullopt);

  keep(1, 6, {60});
  keep(2, 6, {61});
  forget_h_user_values(kAddress);
  EXPECT_EQ(take_h_user_value(kAddress, 1, 6), std::nullopt);
  EXPECT_EQ(take_h_user_value(kAddress, 2, 6), std::nullopt);
}

TEST_F(HUserCache, AUserWriteSentByAnyPathForgetsThatStation) {
  test::SimHarness h({1, 2}, sim::Series::H, 100);
  forget_h_user_values(h.address());
  std::vector<std::uint64_t> values{1};
  keep_h_user_values(h.address(), 1, 6, values, h_user_read_ticket());
  keep_h_user_values(h.address(), 2, 6, values, h_user_read_ticket());
  ASSERT_TRUE(with_device_exchange(h.address(), build_h_user_write_frame(2, 6, HSeriesUserRecord{})));
  EXPECT_EQ(take_h_user_value(h.address(), 2, 6), std::nullopt);
  EXPECT_EQ(take_h_user_value(h.address(), 1, 6), 1u);
}

}  // namespace
}  // namespace vorn::controller
