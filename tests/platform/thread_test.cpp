// The kept threads as every system runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "thread_finished.h"

namespace vorn::platform {
namespace {

// Bodies that run at the same time each get a thread of their own: 16 bodies that wait for each other all start.
TEST(KeptThreads, BodiesAtOnceEachHaveAThread) {
  constexpr int kBodies = 16;
  std::mutex mutex;
  std::condition_variable all_in;
  int inside = 0;
  Finished finished;
  for (int round = 0; round < 2; ++round) {
    inside = 0;
    for (int i = 0; i < kBodies; ++i) {
      ASSERT_TRUE(run_on_kept_thread([&] {
        std::unique_lock lock(mutex);
        ++inside;
        all_in.notify_all();
        all_in.wait_for(lock, std::chrono::seconds(10), [&] { return inside == kBodies; });
        lock.unlock();
        finished.one();
      }));
    }
    ASSERT_TRUE(finished.reached((round + 1) * kBodies));
    std::lock_guard lock(mutex);
    EXPECT_EQ(inside, kBodies) << "round " << round;
  }
}

// What a body holds is let go when it ends, not when the thread's next body comes.
TEST(KeptThreads, ABodysCapturesGoWhenItEnds) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  Finished finished;
  ASSERT_TRUE(run_on_kept_thread([held = std::move(held), &finished] { finished.one(); }));
  ASSERT_TRUE(finished.reached(1));
  for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(watch.expired());
}

// A kept thread that gives up waiting at the moment a body is handed to it still runs that body: with the wait
// shortened to a millisecond and bodies handed at about that spacing from several threads, every body runs
// exactly once. The moment is met by chance, a few times in a run, not by a hook.
TEST(KeptThreads, ABodyHandedAsItsThreadGivesUpStillRuns) {
  set_kept_idle_for_tests(std::chrono::milliseconds(1));
  constexpr int kGivers = 4, kEach = 300;
  std::vector<std::atomic<int>> runs(kGivers * kEach);
  Finished finished;
  std::vector<std::thread> givers;
  for (int g = 0; g < kGivers; ++g)
    givers.emplace_back([&, g] {
      for (int i = 0; i < kEach; ++i) {
        int id = g * kEach + i;
        ASSERT_TRUE(run_on_kept_thread([&, id] {
          ++runs[id];
          finished.one();
        }));
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 250 * (i % 5)));
      }
    });
  for (auto& t : givers) t.join();
  EXPECT_TRUE(finished.reached(kGivers * kEach));
  set_kept_idle_for_tests(std::chrono::seconds(60));
  int wrong = 0;
  for (auto& r : runs) wrong += r.load() != 1;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vorn::platform
