// Door commands and status reads against simulated E- and H-series controllers, and what an H-series pulse
// proves for each way its exchange can end.
#include <gtest/gtest.h>

#include "controller/door.h"
#include "platform/clock.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

using sim::Fault;
using sim::FaultKind;
using test::SimHarness;
using K = HPulseOutcome::Kind;

Fault fault(FaultKind kind, int times = 1, Bytes bytes = {}) {
  Fault f;
  f.kind = kind;
  f.func = kFuncDoor;
  f.times = times;
  f.bytes = std::move(bytes);
  return f;
}

class Doors : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock_); }
  void TearDown() override { platform::set_clock(nullptr); }
  platform::ManualClock clock_;
};

TEST_F(Doors, ESeriesCommandsAreAnsweredWithTheIoStatus) {
  SimHarness h({1}, sim::Series::E, 100);
  auto idle = read_io_status(h.address(), 1);
  ASSERT_TRUE(idle) << idle.error().message;
  EXPECT_EQ(idle->fw, 0x25);
  EXPECT_TRUE(idle->main_relay);  // locked
  EXPECT_FALSE(idle->main_egress);

  auto reply = with_device_exchange(h.address(), build_door_command_frame(1, 0x82, 0x00));
  ASSERT_TRUE(reply);
  auto held = decode_io_status(check_param_reply(*reply).value(), 1);
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->main_relay);
  ASSERT_TRUE(with_device_exchange(h.address(), build_door_command_frame(1, 0x83, 0x00)));
  EXPECT_TRUE(read_io_status(h.address(), 1)->main_relay);
  ASSERT_TRUE(with_device_exchange(h.address(), build_door_command_frame(1, 0x84, 0x01)));
  EXPECT_EQ(h.sim().with_station(1, [](sim::Station& s) { return s.door_pulses; }), 1);

  h.sim().inject(fault(FaultKind::WrongStation, 3));
  h.sim().clear_log();
  EXPECT_EQ(read_io_status(h.address(), 1).error().message, "I/O 狀態回應長度或來源不符");
  EXPECT_EQ(h.functions().size(), 3u);
}

TEST_F(Doors, HSeriesStatusIsFoundAmongUnrelatedFrames) {
  SimHarness h({1}, sim::Series::H, 100);
  ASSERT_TRUE(with_device_exchange(h.address(), build_door_command_short_frame(1, 0x82)));
  h.sim().inject(fault(FaultKind::ExtraFrame));
  auto status = read_h_series_status(h.address(), 1);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 0x40);
  EXPECT_EQ(h.functions().size(), 2u);

  // A data reply of the station with four DATA bytes fails each attempt.
  h.sim().inject(fault(FaultKind::RawReply, 3, encode_frame(0, 0x03, Bytes{1, 0, 0x40, 0})));
  h.sim().clear_log();
  EXPECT_EQ(read_h_series_status(h.address(), 1).error().message, "H 系列狀態回應長度或來源不符");
  EXPECT_EQ(h.functions().size(), 3u);
}

TEST_F(Doors, HSeriesPulseOutcomes) {
  {
    SimHarness h({1}, sim::Series::H, 100);
    auto confirmed = send_h_door_pulse(h.address(), 1);
    EXPECT_EQ(confirmed.kind, K::confirmed);
    EXPECT_EQ(confirmed.text, "");
    EXPECT_EQ(h.sim().with_station(1, [](sim::Station& s) { return s.door_pulses; }), 1);
  }
  {
    // More than 4,096 bytes without this station's reply: the pulse went out, so it is sent but unconfirmed.
    SimHarness h({1}, sim::Series::H, 100);
    Bytes flood;
    const Bytes other = encode_frame(0, 0x03, Bytes{2, 0, 0, 0, 0});
    while (flood.size() <= 4200) flood.insert(flood.end(), other.begin(), other.end());
    h.sim().inject(fault(FaultKind::RawReply, 1, flood));
    auto overflow = send_h_door_pulse(h.address(), 1);
    EXPECT_EQ(overflow.kind, K::sent_unconfirmed);
    EXPECT_NE(overflow.text.find("命令已送出"), std::string::npos) << overflow.text;
    EXPECT_NE(overflow.text.find("超過安全上限"), std::string::npos);
    EXPECT_EQ(h.functions().size(), 1u);
  }
  {
    SimHarness h({1}, sim::Series::H, 100);
    h.sim().inject(fault(FaultKind::Silence));
    EXPECT_EQ(send_h_door_pulse(h.address(), 1).text,
              "H 系列開門命令已送出，但逾時未收到可核對的回覆；結果不明，不可自動重送");
    h.sim().inject(fault(FaultKind::Close));
    EXPECT_EQ(send_h_door_pulse(h.address(), 1).text,
              "H 系列開門命令已送出，但連線結束前未收到可核對的回覆；不可自動重送");
    h.sim().stop();
    auto refused = send_h_door_pulse(h.address(), 1);
    EXPECT_EQ(refused.kind, K::failed);
    EXPECT_EQ(refused.text.find("命令已送出"), std::string::npos);
  }
  RawExchange broken;
  broken.end = ExchangeEnd::failed;
  broken.failure = link_error(LinkKind::reset, "Connection reset by peer (os error 104)");
  auto read_failed = h_pulse_outcome(broken, 1);
  EXPECT_EQ(read_failed.kind, K::sent_unconfirmed);
  EXPECT_EQ(read_failed.text, "H 系列開門命令已送出，但讀取回覆失敗；結果不明，不可自動重送：Connection reset by peer (os error 104)");
}

}  // namespace
}  // namespace vorn::controller
