#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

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

}  // namespace
}  // namespace vorn::platform
