/*
 * Exercises the change counter that lets a caller sleep until something has changed. A caller
 * passes the number it last saw to wait_for_change, which answers true as soon as the counter
 * differs and false after twenty seconds without a change. The time limit runs on a stepped clock,
 * so the tests decide when it passes, while the real-time waits only observe whether a waiter has
 * returned.
 */
#include "controller/change_seq.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/clock.h"
#include "support/stepped_clock.h"

namespace vorn::controller {
namespace {

using namespace std::chrono_literals;

using vorn::test::SteppedClock;

// The fixture owns the clock and lends it to the process by pointer, so TearDown must take it back
// before the member is destroyed.
class ChangeSeq : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock_); }
  void TearDown() override { platform::set_clock(nullptr); }
  SteppedClock clock_;
};

TEST_F(ChangeSeq, StartsAboveZeroAndAnswersAtOnceForAnOldNumber) {
  EXPECT_GE(change_seq(), 1u);
  EXPECT_TRUE(wait_for_change(0));  // the stopped clock would never let a real wait end
  const std::uint64_t before = change_seq();
  bump_change_seq();
  EXPECT_EQ(change_seq(), before + 1);
  EXPECT_TRUE(wait_for_change(before));
}

// The limit is tested to the millisecond: at 19,999 the waiter is still asleep, and one more makes
// 20,000 and ends it.
TEST_F(ChangeSeq, AWaitEndsWithoutChangeWhenTwentySecondsHavePassed) {
  const std::uint64_t seen = change_seq();
  // std::launch::async forces a real thread; a deferred call would not start until get().
  auto waiter = std::async(std::launch::async, [seen] { return wait_for_change(seen); });
  EXPECT_EQ(waiter.wait_for(150ms), std::future_status::timeout);  // still waiting: no time has passed
  clock_.advance(19'999);
  EXPECT_EQ(waiter.wait_for(150ms), std::future_status::timeout);
  clock_.advance(1);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
}

TEST_F(ChangeSeq, AnAdvanceFromAnotherThreadWakesEveryWaiterAtOnce) {
  const std::uint64_t seen = change_seq();
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 8; ++i)
    waiters.push_back(std::async(std::launch::async, [seen] { return wait_for_change(seen); }));
  // Lets the waiters fall asleep first. One that starts late still answers true, because its
  // number is already old.
  std::this_thread::sleep_for(20ms);
  const auto bumped = std::chrono::steady_clock::now();
  bump_change_seq();
  for (auto& w : waiters) {
    ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(w.get());
  }
  // The stepped clock stands still here, so only the bump can have woken them; two real seconds
  // leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - bumped, 2s);
}

}  // namespace
}  // namespace vorn::controller
