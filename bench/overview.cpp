// GET /api/overview for a full administrator on the large site of the screen benchmarks (bench/large_site.h) at
// 1,000, 4,000 and 16,000 people, over loopback as the start page asks it every 30 seconds. BM_OverviewCold asks it
// right after the file was told that everything changed (a restore), so nothing read before is kept; BM_OverviewWarm
// asks it again with nothing changed since the last poll; BM_OverviewMonitored right after the controllers' monitor
// stored a poll of one controller, as on a site whose controllers answer (the controllers' overview is read again).
// Each reports the reply's size; BM_OverviewCost, run after them, the cost per thousand people between the smallest
// and the largest site, cold and warm (ms_per_1000_cold, _warm).
//   build/release/bench/bench_overview
//   build/release/bench/bench_overview --benchmark_filter='people:1000$'   (a quick pass)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "bench_server.h"
#include "core/change_watch.h"
#include "large_site.h"

namespace {

using vorn::bench::must;
namespace core = vorn::core;

struct Site {
  std::string file;
  std::uint16_t port = 0;
  vorn::bench::BenchSession session;
};

// Each size's site served on a port of its own, wired as the program wires it.
const Site& site(int people) {
  static std::map<int, Site> sites;
  auto it = sites.find(people);
  if (it != sites.end()) return it->second;
  std::fprintf(stderr, "building the site of %d people ...\n", people);
  Site s;
  s.file = vorn::bench::build_large_site(people);
  {
    core::Db db = must(core::open_database(s.file));
    s.session = vorn::bench::sign_in_bench(db, vorn::bench::kLargeSiteWords);
  }
  vorn::web::set_auth_hooks(vorn::app::server_auth_hooks());
  vorn::app::install_program_routes();
  vorn::web::TcpListener listener = must(vorn::web::bind_listener(vorn::web::loopback_v4(0)));
  s.port = must(listener.local_address()).port;
  must(vorn::web::start_accept_thread(std::move(listener), s.file, vorn::web::listener_generation()));
  return sites.emplace(people, s).first->second;
}

std::string overview_request(const Site& s) {
  return "GET /api/overview HTTP/1.1\r\nHost: " + vorn::bench::loopback_host(s.port) + "\r\nCookie: " +
         s.session.cookie + "\r\nConnection: close\r\n\r\n";
}

// The best time of each size, cold and warm, for BM_OverviewCost.
std::map<std::pair<bool, int>, double>& best_ms() {
  static std::map<std::pair<bool, int>, double> m;
  return m;
}

enum class Before { nothing, everything_changed, controller_checked };

void ask(benchmark::State& state, Before before) {
  const int people = static_cast<int>(state.range(0));
  const Site& s = site(people);
  const std::string request = overview_request(s);
  core::Db db = must(core::open_database(s.file));
  // The day boards and the rest of what the server keeps are as a site that has served this page before.
  (void)vorn::bench::loopback_request(s.port, request);
  std::size_t bytes = 0;
  const bool cold = before == Before::everything_changed;
  // The file as the change watch names it (on Windows not the path as given).
  const std::string watched = sqlite3_db_filename(db.raw(), "main");
  for (auto _ : state) {
    if (cold) core::tell_everything_changed(watched);
    // The controllers' monitor storing a poll of the first controller, as it does every few seconds.
    if (before == Before::controller_checked)
      must(db.run("INSERT INTO event_transport_health(source_device,state,failures,checked_at,last_response_at) "
                  "VALUES('10.0.0.1:1621@1','response',0,datetime('now'),datetime('now')) ON CONFLICT(source_device) "
                  "DO UPDATE SET checked_at=excluded.checked_at,last_response_at=excluded.last_response_at"));
    const auto t0 = std::chrono::steady_clock::now();
    const std::string reply = vorn::bench::loopback_request(s.port, request);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(ms / 1e3);
    if (vorn::bench::reply_status(reply) != 200) {
      state.SkipWithError(("not 200: " + reply.substr(0, 300)).c_str());
      break;
    }
    bytes = reply.size();
    if (before != Before::controller_checked) {
      auto& best = best_ms()[{cold, people}];
      best = best == 0 ? ms : std::min(best, ms);
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_OverviewCold(benchmark::State& state) { ask(state, Before::everything_changed); }
void BM_OverviewWarm(benchmark::State& state) { ask(state, Before::nothing); }
void BM_OverviewMonitored(benchmark::State& state) { ask(state, Before::controller_checked); }

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(4000)->Arg(16000)->ArgName("people")->Unit(benchmark::kMillisecond)->UseManualTime()
      ->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_OverviewCold)->Apply(sizes);
BENCHMARK(BM_OverviewWarm)->Apply(sizes);
BENCHMARK(BM_OverviewMonitored)->Apply(sizes);

// The growth from the smallest to the largest site measured, per thousand people.
void BM_OverviewCost(benchmark::State& state) {
  for (auto _ : state) {
  }
  for (bool cold : {true, false}) {
    const auto& m = best_ms();
    const auto small = m.find({cold, 1000}), large = m.find({cold, 16000});
    if (small == m.end() || large == m.end()) continue;
    state.counters[cold ? "ms_per_1000_cold" : "ms_per_1000_warm"] = (large->second - small->second) / 15.0;
  }
}
BENCHMARK(BM_OverviewCost)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
