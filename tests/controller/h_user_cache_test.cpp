// The H-series read-ahead: a value is used once, lives less than 5 seconds, and is forgotten when a user write
// carries its position, whichever path sends it (the exchange itself forgets it).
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
    keep_h_user_values(kAddress, node, first, values, h_user_read_ticket(kAddress));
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
  const HUserReadTicket before = h_user_read_ticket(kAddress);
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

TEST_F(HUserCache, AUserWriteSentByAnyPathForgetsThePositionsItCarries) {
  test::SimHarness h({1, 2}, sim::Series::H, 100);
  forget_h_user_values(h.address());
  auto keep_at = [&](std::uint8_t node, std::uint16_t first, std::vector<std::uint64_t> values) {
    keep_h_user_values(h.address(), node, first, values, h_user_read_ticket(h.address()));
  };
  keep_at(1, 6, {10});
  keep_at(2, 6, {60, 70, 80});
  ASSERT_TRUE(with_device_exchange(h.address(), build_h_user_write_frame(2, 6, HSeriesUserRecord{})));
  EXPECT_EQ(take_h_user_value(h.address(), 2, 6), std::nullopt);
  EXPECT_EQ(take_h_user_value(h.address(), 2, 7), 70u);
  EXPECT_EQ(take_h_user_value(h.address(), 1, 6), 10u);

  // An E-series batch forgets each position of its records.
  keep_at(2, 6, {60, 70, 80});
  const CtrlUser batch[] = {{.user_addr = 6}, {.user_addr = 8}};
  (void)with_device_exchange(h.address(), *build_user_write_payload(2, batch));
  EXPECT_EQ(take_h_user_value(h.address(), 2, 6), std::nullopt);
  EXPECT_EQ(take_h_user_value(h.address(), 2, 7), 70u);
  EXPECT_EQ(take_h_user_value(h.address(), 2, 8), std::nullopt);

  // A user write of no known layout forgets the whole station.
  keep_at(1, 6, {10});
  keep_at(2, 6, {60, 70});
  (void)with_device_exchange(h.address(), encode_frame(2, kFuncUserWrite, Bytes{0, 6, 1}));
  EXPECT_EQ(take_h_user_value(h.address(), 2, 7), std::nullopt);
  EXPECT_EQ(take_h_user_value(h.address(), 1, 6), 10u);
}

}  // namespace
}  // namespace vorn::controller
