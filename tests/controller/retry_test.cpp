// The retry rule of shared reads, timed on a manual clock: three attempts, 80 ms after every failed one.
#include <gtest/gtest.h>

#include "controller/clock.h"
#include "controller/param_read.h"
#include "controller/user_read.h"
#include "platform/clock.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

using sim::Fault;
using sim::FaultKind;
using test::SimHarness;

// Installs a manual clock for the whole process, so pauses advance its time and can be measured
// exactly instead of being slept through.
class ManualTime : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock_); }
  // Uninstalls the clock before the fixture that owns it is destroyed.
  void TearDown() override { platform::set_clock(nullptr); }
  std::int64_t waited() { return clock_.steady_ms() - start_; }
  platform::ManualClock clock_;
  // Must stay below clock_, because members are initialised in the order they are declared.
  std::int64_t start_ = clock_.steady_ms();
};

// With the default of -1 the fault outlasts all three attempts of a read; 1 spoils only the first.
Fault every(FaultKind kind, int times = -1) {
  Fault f;
  f.kind = kind;
  f.times = times;
  return f;
}

TEST_F(ManualTime, ClockReadGivesUpAfterThreeAttemptsAndTwoHundredFortyMilliseconds) {
  SimHarness h;
  h.sim().inject(every(FaultKind::WrongStation));
  auto r = fetch_clock_reply(h.address(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "時鐘讀回來源站號不符");
  EXPECT_EQ(h.sim().requests().size(), 3u);
  // 3 * 80 = 240: the pause also follows the last failure, although no attempt comes after it.
  EXPECT_EQ(waited(), 240);
}

TEST_F(ManualTime, ASecondAttemptThatSucceedsCostsOnePause) {
  SimHarness h;
  h.sim().inject(every(FaultKind::Silence, 1));
  auto r = read_clock(h.address(), 1);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(format_device_clock(*r), "2025-06-15 14:45:30");
  EXPECT_EQ(h.sim().requests().size(), 2u);
  EXPECT_EQ(waited(), 80);
}

TEST_F(ManualTime, ParameterAndUserReadsRetryWithTheirOwnTexts) {
  SimHarness h;
  h.sim().inject(every(FaultKind::WrongStation));
  auto p = fetch_param_reply(h.address(), 1, 0);
  EXPECT_EQ(p.error().message, "參數讀回來源站號不符");
  auto u = read_users_request(h.address(), 1, 5, 1);
  EXPECT_EQ(u.error().message, "讀回人員的回應種類、來源或筆數不符");
  EXPECT_EQ(h.sim().requests().size(), 6u);
  // Two reads of three attempts each make six requests and 6 * 80 = 480 ms.
  EXPECT_EQ(waited(), 480);
}

TEST_F(ManualTime, ClockReplyTooShortIsRefused) {
  SimHarness h;
  Fault f = every(FaultKind::RawReply);
  // A well-formed frame with seven data bytes, one short of the year. It is retried like any other
  // bad reply.
  f.bytes = encode_frame(0, 0x03, Bytes{1, 30, 45, 14, 1, 15, 6});
  h.sim().inject(f);
  auto r = fetch_clock_reply(h.address(), 1);
  EXPECT_EQ(r.error().message, "時鐘讀回長度不足");
  EXPECT_EQ(waited(), 240);
}

TEST_F(ManualTime, HSeriesMultiReadThatTheControllerCannotAnswerIsNotRetried) {
  SimHarness h({1}, sim::Series::H);
  // With multi-read off, asking again could not help, so the error is marked unsupported and
  // returned after one request without a pause.
  h.sim().with_station(1, [](sim::Station& s) { s.h_multi_read = false; });
  auto many = read_h_series_users_request(h.address(), 1, 5, 3);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message, "H 系列一次讀多筆格式不符");
  EXPECT_EQ(link_kind(many.error()), LinkKind::unsupported);
  EXPECT_EQ(h.sim().requests().size(), 1u);
  EXPECT_EQ(waited(), 0);

  h.sim().inject(every(FaultKind::WrongStation));
  auto one = read_h_series_user(h.address(), 1, 5);
  EXPECT_EQ(one.error().message, "H 系列人員讀回格式不符");
  // One request from the multi-read above plus three attempts here: a wrong station is retried on
  // H series as well.
  EXPECT_EQ(h.sim().requests().size(), 4u);
}

}  // namespace
}  // namespace vorn::controller
