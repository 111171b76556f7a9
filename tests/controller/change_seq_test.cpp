#include "controller/change_seq.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorn::controller {
namespace {

using namespace std::chrono_literals;

TEST(ChangeSeq, StartsAboveZeroAndAnswersAtOnceForAnOldNumber) {
  EXPECT_GE(change_seq(), 1u);
  EXPECT_TRUE(wait_for_change(0, 10s));  // would block for the limit if it waited
  std::uint64_t before = change_seq();
  bump_change_seq();
  EXPECT_EQ(change_seq(), before + 1);
  EXPECT_TRUE(wait_for_change(before, 10s));
}

TEST(ChangeSeq, WaitEndsWithoutChangeAtTheLimit) {
  EXPECT_FALSE(wait_for_change(change_seq(), 30ms));
}

TEST(ChangeSeq, AnAdvanceFromAnotherThreadWakesTheWaiter) {
  std::uint64_t seen = change_seq();
  auto start = std::chrono::steady_clock::now();
  std::thread bumper([] {
    std::this_thread::sleep_for(20ms);
    bump_change_seq();
  });
  EXPECT_TRUE(wait_for_change(seen, 10s));
  bumper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace vorn::controller
