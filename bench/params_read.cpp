// GET /api/params across 50 and 200 simulated controllers, each on an address of its own and answering every
// exchange 20 ms late: the wall time of one read of all of them and the most threads the process ran meanwhile
// (one worker per controller). And GET /api/params/users over 500 positions of one controller at 20 ms per exchange,
// whole and with the controller falling silent after the 250th position.

#include <atomic>
#include <thread>

#include "bench_support.h"
#include "controller/address.h"
#include "controller/exchange.h"
#include "core/database.h"
#include "devices/params_routes.h"
#include "platform/process_usage.h"
#include "platform/thread.h"
#include "slow_controller.h"

namespace vorn::bench {
namespace {

constexpr int kDelayMs = 20;

int thread_count() { return platform::process_thread_count(); }

// The most threads seen while fn runs, sampled every millisecond.
template <typename Fn>
int peak_threads_during(Fn fn) {
  std::atomic<bool> done{false};
  std::atomic<int> peak{thread_count()};
  auto sampler = must(platform::spawn_thread([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), thread_count()));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }));
  fn();
  done.store(true);
  sampler.join();
  return peak.load();
}

void BM_ParamsRead(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  SlowSite site = slow_site(count, "params_" + std::to_string(count), kDelayMs);
  const int before = thread_count();
  int peak = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    peak = std::max(peak, peak_threads_during([&] { bytes = devices::params_read_json(site.db_path, site.controllers).size(); }));
  }
  state.counters["controllers"] = count;
  state.counters["peak_extra_threads"] = peak - before;
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ParamsRead)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// range(0): the position after which the controller stops answering (0: it answers throughout).
void BM_ParamsUsers(benchmark::State& state) {
  const int silent_after = static_cast<int>(state.range(0));
  SlowSite site = slow_site(1, "users_" + std::to_string(silent_after), kDelayMs);
  {
    core::Db db = must(core::open_database(site.db_path));
    must(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500) "
                 "INSERT INTO users(user_no,name) SELECT i,'人員 '||i FROM n"));
  }
  // A short link time-out, as the tests use: the silent half costs time-outs, not the 20 ms exchanges.
  const auto saved = controller::link_timings();
  controller::set_link_timings({500});
  const web::FormFields f{{"device", controller::format_device_key(site.controllers[0].address, 1)}};
  for (auto _ : state) {
    state.PauseTiming();
    site.sims[0]->clear_faults();
    site.sims[0]->clear_log();
    sim::Fault late;
    late.kind = sim::FaultKind::Delay;
    late.times = -1;
    late.delay_ms = kDelayMs;
    if (silent_after > 0) {
      // Each answered position costs two exchanges (the user and the alias); then nothing answers.
      sim::Fault silent;
      silent.kind = sim::FaultKind::Silence;
      silent.times = -1;
      silent.skip = 2 * silent_after;
      site.sims[0]->inject(silent);
    }
    site.sims[0]->inject(late);
    state.ResumeTiming();
    benchmark::DoNotOptimize(devices::params_users_json(site.db_path, site.controllers, f));
  }
  controller::set_link_timings(saved);
  state.counters["requests_sent"] = static_cast<double>(site.sims[0]->requests().size());
}
BENCHMARK(BM_ParamsUsers)->Arg(0)->Arg(250)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace vorn::bench

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
