// What open door-wall pages cost event collection: 50 simulated controllers, each on an address of its own and
// answering every exchange 5 ms late; a collection round visits each controller once under its lock (one
// queue-status exchange, as a round does when nothing is waiting). range(0) door-wall pages each read every
// controller's door status one after another every 5 seconds (GET /api/door/status, which takes the same lock).
// The figure is the round's wall time; the added latency is the difference between 0 and 3 pages.
#include <atomic>
#include <thread>

#include "bench_support.h"
#include "controller/address.h"
#include "controller/device_lock.h"
#include "controller/exchange.h"
#include "controller/protocol.h"
#include "core/database.h"
#include "devices/door_routes.h"
#include "platform/thread.h"
#include "slow_controller.h"

namespace vorn::bench {
namespace {

constexpr int kControllers = 50;
constexpr int kDelayMs = 5;
constexpr auto kPollEvery = std::chrono::seconds(5);

void BM_CollectionRound(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  SlowSite site = slow_site(kControllers, "door_status", kDelayMs);
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<platform::Thread> pollers;
  for (int p = 0; p < pages; ++p) {
    pollers.push_back(must(platform::spawn_thread([&, p] {
      // Pages opened at different moments.
      std::this_thread::sleep_for(std::chrono::milliseconds(1700 * p));
      while (!stop.load()) {
        const auto next = std::chrono::steady_clock::now() + kPollEvery;
        for (const auto& d : site.controllers) {
          if (stop.load()) return;
          web::FormFields f{{"device", controller::format_device_key(d.address, d.node)}};
          benchmark::DoNotOptimize(devices::door_status_json(site.db_path, site.controllers, f));
          ++reads;
        }
        while (!stop.load() && std::chrono::steady_clock::now() < next)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    })));
  }
  for (auto _ : state) {
    for (const auto& d : site.controllers) {
      auto lock = controller::device_lock(d.address);
      std::lock_guard guard(*lock);
      benchmark::DoNotOptimize(controller::exchange_frame(
          d.address, controller::encode_frame(d.node, 0x25, controller::Bytes{0xFF, 0xFF, 0xFF})));
    }
  }
  stop.store(true);
  for (auto& t : pollers) t.join();
  state.counters["pages"] = pages;
  state.counters["status_reads"] = static_cast<double>(reads.load());
}
BENCHMARK(BM_CollectionRound)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(20.0);

}  // namespace
}  // namespace vorn::bench

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
