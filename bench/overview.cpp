// GET /api/overview for a full administrator on a large site: 10,000 people, 100 controllers, 5,000 open apply
// items and 1,000 pending requests, with 2,000 of today's access events behind the feed. BM_BuildOverview reports
// the time of one reply built in-process and the SQL statements it runs; BM_OverviewHttp the p50 and p95 latency
// over loopback with 1 and 20 clients (20 and 60 requests), each client sending its requests one after the other.
//   build/release/bench/bench_overview --benchmark_filter='people:10000'
// A small site (people:500) gives a quick pass.
#include "dashboard/overview.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "bench_server.h"
#include "platform/clock.h"
#include "todo_site.h"

namespace {

using vorn::bench::must;
namespace core = vorn::core;

const std::vector<std::string> kAdminWords = {"system", "people", "attendance", "access", "payroll"};

struct Site {
  std::string file;
  vorn::bench::ProgramServer server;
  vorn::bench::BenchSession session;
};

// One site per size of a run; the server serves the first one built (the benchmarks ask for one size at a time).
const Site& site(int people, int controllers, int items, int requests) {
  static std::map<int, Site> sites;
  auto it = sites.find(people);
  if (it != sites.end()) return it->second;
  Site s;
  s.file = vorn::bench::build_todo_site(people, controllers, items, requests);
  {
    core::Db db = must(core::open_database(s.file));
    const std::tm now = vorn::platform::local_tm(vorn::platform::unix_ms() / 1000);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &now);
    must(db.exec("BEGIN"));
    for (int e = 0; e < 2000; ++e)
      must(db.run("INSERT INTO access_events(node,event_time,event_name,user_no,card_display,name_snapshot,"
                  "device_name_snapshot,device_node_snapshot,source_device) VALUES(1,?1,?2,?3,'1:00001','員工','門1',1,"
                  "'10.0.0.1:1621@1')",
                  std::string(today) + " " + std::to_string(10 + e % 10) + ":00:00",
                  e % 7 == 0 ? "拒絕｜無效卡" : "允許｜刷卡開門", 1 + e % people));
    must(db.exec("COMMIT"));
    s.session = vorn::bench::sign_in_bench(db, kAdminWords);
  }
  s.server = vorn::bench::start_program_server({}, s.file);
  return sites.emplace(people, std::move(s)).first->second;
}

const Site& site_of(const benchmark::State& state) {
  return site(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
              static_cast<int>(state.range(3)));
}

// Args: people, controllers, open apply items, pending requests.
void BM_BuildOverview(benchmark::State& state) {
  const Site& s = site_of(state);
  core::Db db = must(core::open_database(s.file));
  vorn::web::WebSession admin;
  admin.id = 1;
  admin.role = "admin";
  admin.permissions = kAdminWords;
  long long statements = 0, replies = 0;
  std::size_t bytes = 0;
  vorn::bench::count_statements(db, &statements);
  for (auto _ : state) {
    auto reply = vorn::dashboard::build_overview(db, admin);
    if (!reply) state.SkipWithError(reply.error().message.c_str());
    bytes = reply ? reply->size() : 0;
    benchmark::DoNotOptimize(reply);
    ++replies;
  }
  state.counters["queries"] = static_cast<double>(statements) / static_cast<double>(std::max(1LL, replies));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildOverview)
    ->Args({10000, 100, 5000, 1000})
    ->Args({500, 10, 200, 50})
    ->ArgNames({"people", "controllers", "items", "requests"})
    ->Unit(benchmark::kMillisecond)
    ->Apply(vorn::bench::twenty_runs);

// Args: people, controllers, items, requests, clients. Every client sends 20/clients requests (at least 3).
void BM_OverviewHttp(benchmark::State& state) {
  const Site& s = site_of(state);
  const int clients = static_cast<int>(state.range(4));
  const int each = std::max(3, 20 / clients);
  const std::uint16_t port = s.server.port;
  const std::string request = "GET /api/overview HTTP/1.1\r\nHost: " + vorn::bench::loopback_host(port) +
                              "\r\nCookie: " + s.session.cookie + "\r\nConnection: close\r\n\r\n";
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> latencies;
    long not_ok = 0;
    std::mutex m;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&] {
        std::vector<double> mine;
        long bad = 0;
        for (int i = 0; i < each; ++i) {
          const auto t0 = Clock::now();
          if (vorn::bench::loopback_request_status(port, request) != 200) ++bad;
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::lock_guard lock(m);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
        not_ok += bad;
      });
    for (auto& t : threads) t.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
      return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
    };
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p95_ms"] = pct(0.95);
    state.counters["requests"] = static_cast<double>(latencies.size());
    state.counters["not_200"] = static_cast<double>(not_ok);
  }
}
BENCHMARK(BM_OverviewHttp)
    ->Args({10000, 100, 5000, 1000, 1})
    ->Args({10000, 100, 5000, 1000, 20})
    ->Args({500, 10, 200, 50, 1})
    ->Args({500, 10, 200, 50, 20})
    ->ArgNames({"people", "controllers", "items", "requests", "clients"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
