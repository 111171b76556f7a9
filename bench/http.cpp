// GET /api/health over loopback against the in-process server: requests per second and p99 latency with 1, 16
// and 64 concurrent clients (one request per connection, as the server serves), and the cost of open_database,
// which every request pays once, measured on its own so it can be compared after the schema grows.
//   build/release/bench_http
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "core/database.h"

namespace {

using Clock = std::chrono::steady_clock;

const vorn::bench::ProgramServer& server() {
  static const vorn::bench::ProgramServer s = vorn::bench::start_program_server();
  return s;
}

// One request on a fresh connection; gives the status code (0 when the exchange failed).
int health_request(std::uint16_t port) {
  return vorn::bench::loopback_request_status(
      port, "GET /api/health HTTP/1.1\r\nHost: " + vorn::bench::loopback_host(port) + "\r\n\r\n");
}

double open_database_us(const std::string& path, int rounds) {
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto db = vorn::core::open_database(path);
    benchmark::DoNotOptimize(db);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

void BM_Health(benchmark::State& state) {
  const vorn::bench::ProgramServer& s = server();
  const int clients = static_cast<int>(state.range(0));
  constexpr int kPerClient = 40;
  std::vector<double> latencies_us;
  std::mutex latencies_mutex;
  std::atomic<long> busy{0}, failed{0};
  for (auto _ : state) {
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&] {
        std::vector<double> mine;
        for (int i = 0; i < kPerClient; ++i) {
          auto t0 = Clock::now();
          int status = health_request(s.port);
          mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
          if (status == 503) busy++;
          else if (status != 200) failed++;
        }
        std::lock_guard lock(latencies_mutex);
        latencies_us.insert(latencies_us.end(), mine.begin(), mine.end());
      });
    for (auto& t : threads) t.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * clients * kPerClient);
  std::sort(latencies_us.begin(), latencies_us.end());
  double mean = 0;
  for (double v : latencies_us) mean += v;
  mean /= static_cast<double>(latencies_us.size());
  double open_us = open_database_us(s.db_path, 200);
  state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  state.counters["mean_us"] = mean;
  state.counters["open_db_us"] = open_us;
  // Every health request opens the database once; at one client this is its share of the request's time.
  state.counters["open_db_share"] = open_us / mean;
  state.counters["busy_503"] = static_cast<double>(busy.load());
  state.counters["failed"] = static_cast<double>(failed.load());
}
BENCHMARK(BM_Health)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OpenDatabase(benchmark::State& state) {
  const vorn::bench::ProgramServer& s = server();
  for (auto _ : state) {
    auto db = vorn::core::open_database(s.db_path);
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
