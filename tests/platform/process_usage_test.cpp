// What the process has used, as the benchmarks read it on every system.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "platform/process_usage.h"

namespace vorn::platform {
namespace {

// Spins the calling thread for at least `seconds` of its own processor time.
void spin_for_cpu(double seconds) {
  const double until = thread_cpu_seconds() + seconds;
  volatile unsigned sink = 0;
  while (thread_cpu_seconds() < until) sink = sink + 1;
}

TEST(ProcessUsage, ProcessorTimeGrowsWithWorkOfThisThreadOfTheProcessAndAsSeenByItsId) {
  const double thread0 = thread_cpu_seconds();
  const double process0 = process_cpu_seconds();
  auto of0 = process_cpu_seconds_of(process_id());
  ASSERT_TRUE(of0) << of0.error().message;
  spin_for_cpu(0.3);
  EXPECT_GE(thread_cpu_seconds() - thread0, 0.3);
  EXPECT_GE(process_cpu_seconds() - process0, 0.25);
  auto of1 = process_cpu_seconds_of(process_id());
  ASSERT_TRUE(of1) << of1.error().message;
  // Counted in the system's ticks: a hundredth of a second on Linux.
  EXPECT_GE(*of1 - *of0, 0.2);
}

TEST(ProcessUsage, AnotherThreadsWorkIsNotTheCallingThreads) {
  const double mine0 = thread_cpu_seconds();
  const double process0 = process_cpu_seconds();
  std::thread([] { spin_for_cpu(0.3); }).join();
  EXPECT_LT(thread_cpu_seconds() - mine0, 0.1);
  EXPECT_GE(process_cpu_seconds() - process0, 0.25);
}

TEST(ProcessUsage, AProcessThatIsNoneFails) {
  // Process ids are multiples of 4 on Windows and below 2^22 on Linux.
  EXPECT_FALSE(process_cpu_seconds_of(0x7ffffffd));
}

TEST(ProcessUsage, ResidentMemoryCountsPagesTouchedAndItsPeakStays) {
  constexpr std::size_t kBytes = 64 << 20;
  const ResidentMemory before = resident_memory();
  ASSERT_GT(before.kib, 0);
  ASSERT_GE(before.peak_kib, before.kib);
  {
    auto block = std::make_unique<char[]>(kBytes);
    std::memset(block.get(), 1, kBytes);
    const ResidentMemory during = resident_memory();
    EXPECT_GE(during.kib - before.kib, 48 << 10);
    EXPECT_GE(during.peak_kib, during.kib);
  }
  const ResidentMemory after = resident_memory();
  EXPECT_GE(after.peak_kib - before.kib, 48 << 10);
  // A peak restarted where the system can restart it measures only what follows.
  if (restart_resident_peak()) {
    EXPECT_LT(resident_memory().peak_kib - after.kib, 16 << 10);
  }
}

TEST(ProcessUsage, ThreadCountSeesAThreadThatRuns) {
  const int before = process_thread_count();
  ASSERT_GT(before, 0);
  std::mutex m;
  std::condition_variable cv;
  bool started = false, done = false;
  std::thread t([&] {
    run_at_lowest_priority();
    std::unique_lock lock(m);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started; });
  }
  EXPECT_EQ(process_thread_count(), before + 1);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  t.join();
}

}  // namespace
}  // namespace vorn::platform
