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
#include "thread_finished.h"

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

}  // namespace
}  // namespace vorn::platform
