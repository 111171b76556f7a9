#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace vorn::platform {
namespace {

int own_niceness() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// A request thread steps below the workers and nobody else does: the thread that started it and the threads the
// process starts afterwards keep their priority.
TEST(RunBelowWorkers, LowersOnlyTheCallingThread) {
  int main_before = own_niceness();
  int inside = 0;
  auto t = spawn_thread([&] {
    run_below_workers();
    inside = own_niceness();
  });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(inside, std::min(main_before + 5, 19));
  EXPECT_EQ(own_niceness(), main_before);

  int worker = -100;
  auto w = spawn_thread([&] { worker = own_niceness(); });
  ASSERT_TRUE(w);
  w->join();
  EXPECT_EQ(worker, main_before);
}

// Waits until `done` bodies have finished, at most 10 s.
class Finished {
 public:
  void one() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool reached(int done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= done; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Whether a kept thread waits for a body within 10 s.
bool kept_thread_waits() {
  for (int i = 0; i < 10000; ++i) {
    if (idle_kept_threads() > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// One body after another runs on the thread the first one left waiting, each from the thread's own priority (a
// kept request thread must not sink a further five steps with every request, nor hand its lowered priority to a
// body that did not ask for it).
TEST(KeptThreads, ABodyAfterAnotherReusesTheThreadAndItsPriority) {
  int main_before = own_niceness();
  // An ordinary account may lower a thread but not raise it again: a lowered thread then ends after its body.
  bool can_raise = false;
  auto probe = spawn_thread([&] {
    can_raise = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), main_before + 1) == 0 &&
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), main_before) == 0;
  });
  ASSERT_TRUE(probe);
  probe->join();
  std::mutex mutex;
  std::set<pid_t> threads;  // kernel ids: the library reuses a gone thread's handle
  std::vector<int> starts, niceness;
  Finished finished;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(run_on_kept_thread([&, i] {
      int at_start = own_niceness();
      if (i % 2 == 0) run_below_workers();
      {
        std::lock_guard lock(mutex);
        threads.insert(gettid());
        starts.push_back(at_start);
        niceness.push_back(own_niceness());
      }
      finished.one();
    }));
    ASSERT_TRUE(finished.reached(i + 1));
    // The next body comes once the thread waits again (the first kept thread of this process).
    if (can_raise || i % 2 == 1) {
      ASSERT_TRUE(kept_thread_waits());
    }
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(threads.size(), can_raise ? 1u : 11u) << "kept threads";  // else: one per lowered body, and the first
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(starts[i], main_before) << "body " << i;
    EXPECT_EQ(niceness[i], i % 2 == 0 ? std::min(main_before + 5, 19) : main_before) << "body " << i;
  }
  EXPECT_EQ(own_niceness(), main_before);
}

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
