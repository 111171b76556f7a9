// Bounded password hashing: the gate's turns and deadlines on a pinned clock, and 64 wrong sign-ins at once over
// real HTTP, which never hash more at a time than the gate allows and leave the server able to sign in.
#include "auth/hash_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "auth/password.h"
#include "auth_server.h"
#include "platform/clock.h"
#include "platform/deadline.h"

namespace vorn::auth {
namespace {

using namespace std::chrono_literals;

TEST(HashGate, AWaiterGetsTheNextTurnOrGivesUpAtItsDeadline) {
  platform::ManualClock clock;
  platform::set_clock(&clock);
  HashGate gate(2);
  ASSERT_TRUE(gate.enter(std::nullopt));
  ASSERT_TRUE(gate.enter(clock.steady_ms() + 1000));
  // Both turns taken: a deadline that has come refuses at once, one still to come waits.
  EXPECT_FALSE(gate.enter(clock.steady_ms()));
  auto waiting = std::async(std::launch::async, [&] { return gate.enter(clock.steady_ms() + 60'000); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  gate.leave();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  // The clock passing the deadline ends a wait, too.
  auto late = std::async(std::launch::async, [&] { return gate.enter(clock.steady_ms() + 1000); });
  EXPECT_EQ(late.wait_for(100ms), std::future_status::timeout);
  clock.advance_ms(1000);
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(late.get());
  EXPECT_EQ(gate.peak(), 2u);
  platform::set_clock(nullptr);
}

TEST(HashGate, HashingRefusesWhenNoTurnComesBeforeTheDeadline) {
  platform::ManualClock clock;
  platform::set_clock(&clock);
  HashGate& gate = hash_gate();
  EXPECT_GE(gate.limit(), 2u);
  std::size_t taken = 0;
  while (taken < gate.limit() && gate.enter(clock.steady_ms())) ++taken;
  ASSERT_EQ(taken, gate.limit());
  {
    platform::ScopedDeadline deadline(clock.steady_ms());
    auto hashed = hash_password("a-password-of-length");
    ASSERT_FALSE(hashed);
    EXPECT_EQ(hashed.error().message, kHashBusy);
    EXPECT_EQ(hashed.error().code, kHashBusyCode);
    auto checked = verify_password("a-password-of-length", std::nullopt);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, kHashBusyCode);
  }
  for (std::size_t i = 0; i < taken; ++i) gate.leave();
  EXPECT_TRUE(hash_password("a-password-of-length"));
  platform::set_clock(nullptr);
}

TEST(HashGate, SixtyFourParallelWrongSignInsHashWithinTheBound) {
  test::AuthServer server;
  ASSERT_EQ(server.post("/api/auth/setup", "username=admin&password=correct-horse-12&email=a%40example.com").status,
            "200 OK");
  std::vector<std::thread> threads;
  // Spinning threads starve the creation of the rest under Wine: the start line is a latch.
  std::latch start(64);
  std::atomic<int> unauthorized{0}, busy{0}, other{0};
  for (int i = 0; i < 64; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Waited for past the server's own request deadline, so each sign-in ends in its answer, never in the
      // client giving up on a slow machine.
      auto r = server.post("/api/auth/login", "username=user" + std::to_string(i) + "&password=wrong-password-1", {},
                           45000);
      if (r.status == "401 Unauthorized") ++unauthorized;
      else if (r.status == "503 Service Unavailable") ++busy;
      else ++other;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(unauthorized.load() + busy.load(), 64);
  // At most one Argon2 run (19 MiB) per turn was ever under way.
  EXPECT_LE(hash_gate().peak(), hash_gate().limit());
  // Once the locks of the storm are gone (ten minutes on a site), the right password signs in.
  {
    auto db = server.db();
    ASSERT_TRUE(db.exec("DELETE FROM auth_limits"));
  }
  EXPECT_EQ(server.post("/api/auth/login", "username=admin&password=correct-horse-12").status, "200 OK");
}

}  // namespace
}  // namespace vorn::auth
