// A burst of webhook notices to a receiver that never answers: 200 notices dispatched back to back, as 200
// requests would dispatch them after their commits. Each notice waits out its 5-second post twice (the retry's
// sleep is taken off the clock), so all 200 threads are alive at once. Reported: the latency each dispatch adds
// to its request (the first and the last 20 of the burst side by side, against a dispatch with notices off), the
// peak thread count, and the peak and added resident memory.
//   build/release/bench/bench_webhook_burst
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "attendance/webhook.h"
#include "bench_support.h"
#include "core/database.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/process_usage.h"
#include "platform/socket.h"

namespace {

using vorn::bench::must;

constexpr int kBurst = 200;

// The real clock but for its sleeps, which return at once: the retry's 5 seconds cost nothing here.
class NoSleepClock : public vorn::platform::Clock {
 public:
  std::int64_t unix_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t steady_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleep_ms(std::int64_t) override {}
};

// A listening socket that never accepts: connections complete in the kernel's backlog and no byte comes back.
struct SilentReceiver {
  vorn::platform::UniqueSocket socket{must(vorn::platform::open_tcp_socket(false))};
  std::uint16_t port = 0;
  SilentReceiver() {
    must(vorn::platform::bind_socket(socket.get(), vorn::platform::loopback_v4(0), false));
    must(vorn::platform::listen_on_socket(socket.get(), 1024));
    port = must(vorn::platform::local_socket_address(socket.get())).port;
  }
};

long thread_count() { return vorn::platform::process_thread_count(); }

std::string database() {
  const std::string path = (vorn::bench::bench_dir() / "webhook.db").string();
  auto db = must(vorn::core::open_database(path));
  (void)must(vorn::core::set_setting(db, "attendance_notify_webhook_url", ""));
  return path;
}

double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void set_url(const std::string& path, const std::string& url) {
  auto db = must(vorn::core::open_database(path));
  (void)must(vorn::core::set_setting(db, "attendance_notify_webhook_url", url));
}

// One dispatch with notices off (no URL): what every request pays when nothing is sent.
const std::string& bench_database() {
  static const std::string path = database();
  return path;
}

void BM_DispatchNoticesOff(benchmark::State& state) {
  const std::string& path = bench_database();
  set_url(path, "");
  for (auto _ : state) vorn::attendance::dispatch_attendance_notice(path, "leave_submit", "新請假申請", "王小明 申請特休");
}
BENCHMARK(BM_DispatchNoticesOff)->Unit(benchmark::kMicrosecond);

void BM_BurstToSilentReceiver(benchmark::State& state) {
  const std::string& path = bench_database();
  NoSleepClock clock;
  vorn::platform::set_clock(&clock);
  SilentReceiver receiver;
  set_url(path, "http://127.0.0.1:" + std::to_string(receiver.port) + "/hook/secret");
  for (auto _ : state) {
    const long threads_before = thread_count();
    const long rss_before = vorn::bench::resident_kib();
    std::atomic<bool> sampling{true};
    std::atomic<long> peak_threads{0};
    std::atomic<long> peak_rss{0};
    std::thread sampler([&] {
      while (sampling) {
        peak_threads = std::max(peak_threads.load(), thread_count());
        peak_rss = std::max(peak_rss.load(), vorn::bench::resident_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::vector<double> latency;
    latency.reserve(kBurst);
    for (int i = 0; i < kBurst; ++i) {
      const auto start = std::chrono::steady_clock::now();
      vorn::attendance::dispatch_attendance_notice(path, "leave_submit", "新請假申請", "王小明 申請特休");
      latency.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    const int in_flight = vorn::attendance::attendance_notices_in_flight();
    vorn::attendance::wait_for_attendance_notices();
    sampling = false;
    sampler.join();
    state.counters["in_flight_after_burst"] = in_flight;
    state.counters["threads_before"] = static_cast<double>(threads_before);
    state.counters["peak_threads"] = static_cast<double>(peak_threads.load() - 1);  // less the sampler
    state.counters["rss_before_MiB"] = static_cast<double>(rss_before) / 1024.0;
    state.counters["rss_added_MiB"] = static_cast<double>(peak_rss.load() - rss_before) / 1024.0;
    state.counters["first20_p50_us"] = median_us({latency.begin(), latency.begin() + 20});
    state.counters["last20_p50_us"] = median_us({latency.end() - 20, latency.end()});
    state.counters["max_us"] = *std::max_element(latency.begin(), latency.end());
  }
  vorn::platform::set_clock(nullptr);
}
BENCHMARK(BM_BurstToSilentReceiver)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
