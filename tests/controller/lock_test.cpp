// The per-address lock: exchanges towards one address never overlap, whichever station they ask; exchanges
// towards two addresses run at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "controller/exchange.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

using test::SimHarness;

TEST(DeviceLock, ExchangesTowardsOneAddressNeverOverlap) {
  SimHarness h({1, 2, 3, 4}, sim::Series::E, 2000);
  std::atomic<int> inside{0}, most{0};
  h.sim().set_request_hook([&](const sim::SimFrame&) {
    int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inside;
  });
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto station = static_cast<std::uint8_t>(t % 4 + 1);
        if (with_device_exchange(h.address(), encode_frame(station, 0x18))) ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 40);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(h.sim().max_in_flight(), 1);
  EXPECT_EQ(h.sim().connections(), 40);  // one connection per exchange
}

TEST(DeviceLock, ExchangesTowardsTwoAddressesOverlap) {
  SimHarness a({1}, sim::Series::E, 2000), b({1}, sim::Series::E, 2000);
  // Each simulator holds its request until both have one, or gives up after two seconds.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  bool met = false;
  auto meet = [&](const sim::SimFrame&) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    if (cv.wait_for(lock, std::chrono::seconds(2), [&] { return arrived >= 2; })) met = true;
  };
  a.sim().set_request_hook(meet);
  b.sim().set_request_hook(meet);
  std::thread ta([&] { EXPECT_TRUE(with_device_exchange(a.address(), encode_frame(1, 0x18))); });
  std::thread tb([&] { EXPECT_TRUE(with_device_exchange(b.address(), encode_frame(1, 0x18))); });
  ta.join();
  tb.join();
  EXPECT_TRUE(met);
}

}  // namespace
}  // namespace vorn::controller
