// The request path over loopback against the in-process server, at 1, 16 and 64 concurrent clients (one request
// per connection, as the server serves): GET /api/health, and a signed-in GET /api/devices on a site with 50
// controllers. For each: requests per second, p50 and p99 latency, and the server's CPU per request (the
// process's CPU less what the client threads spent). Beside them nginx serves the same health bytes on this
// machine, measured the same way (its CPU read from /proc); those runs are skipped when nginx is not installed.
// Requests take a kept connection (core/connection_pool.h); open_database, which a request pays when none is
// kept, is measured on its own as well.
//   build/release/bench/bench_http
//   build/release/bench/bench_http --benchmark_filter=Health   (one family)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "auth/setup.h"
#include "bench_server.h"
#include "core/database.h"
#include "load_client.h"
#include "nginx.h"

namespace {

using vorn::bench::LoadResult;
using vorn::bench::must;

constexpr double kLoadSeconds = 3.0;

struct Site {
  vorn::bench::ProgramServer server;
  std::string cookie;  // "name=value" of the signed-in administrator
};

const Site& site() {
  static const Site s = [] {
    Site out;
    out.server = vorn::bench::start_program_server([&](vorn::core::Db& db) {
      must(db.exec(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50) "
          "INSERT INTO configured_devices(device_key,address,node,name) "
          "SELECT '10.0.'||(i/10)||'.'||(i%10+1)||':1621@1','10.0.'||(i/10)||'.'||(i%10+1)||':1621',1,'卡機 '||i "
          "FROM n"));
      auto session = must(vorn::auth::handle_auth_setup(db, "bench", "bench-password-123", "bench@example.com"));
      out.cookie = session.cookie.substr(0, session.cookie.find(';'));
    });
    return out;
  }();
  return s;
}

void report(benchmark::State& state, const LoadResult& r, double server_cpu_seconds) {
  state.SetIterationTime(r.seconds);
  state.counters["req_per_s"] = static_cast<double>(r.requests) / r.seconds;
  state.counters["p50_us"] = r.percentile_us(0.50);
  state.counters["p99_us"] = r.percentile_us(0.99);
  state.counters["server_cpu_us_per_req"] = server_cpu_seconds * 1e6 / static_cast<double>(r.requests);
  state.counters["not_200"] = static_cast<double>(r.not_ok);
}

// Load against the in-process server: its CPU is the process's less the clients'.
void in_process_load(benchmark::State& state, const std::string& request) {
  const int clients = static_cast<int>(state.range(0));
  for (auto _ : state) {
    double cpu0 = vorn::bench::process_cpu_seconds();
    LoadResult r = vorn::bench::run_load(site().server.port, request, clients, kLoadSeconds);
    double server_cpu = vorn::bench::process_cpu_seconds() - cpu0 - r.client_cpu_seconds;
    report(state, r, server_cpu);
    // The process's memory after the load, the connections kept for the next requests included.
    state.counters["rss_mib"] = static_cast<double>(vorn::bench::resident_kib()) / 1024.0;
  }
}

void BM_Health(benchmark::State& state) {
  in_process_load(state, vorn::bench::health_request_text(site().server.port));
}
BENCHMARK(BM_Health)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DevicesSignedIn(benchmark::State& state) {
  std::uint16_t port = site().server.port;
  in_process_load(state, "GET /api/devices HTTP/1.1\r\nHost: " + vorn::bench::loopback_host(port) +
                             "\r\nCookie: " + site().cookie + "\r\nConnection: close\r\n\r\n");
}
BENCHMARK(BM_DevicesSignedIn)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- nginx serving the same bytes ------------------------------------------------------------------------------

const vorn::bench::Nginx& nginx() {
  return vorn::bench::shared_nginx([] {
    return vorn::bench::loopback_request_body(site().server.port,
                                              vorn::bench::health_request_text(site().server.port));
  });
}

void BM_NginxHealth(benchmark::State& state) {
  if (!std::filesystem::exists(vorn::bench::kNginx)) {
    state.SkipWithError("nginx is not installed (apt-get install nginx to compare)");
    return;
  }
  const vorn::bench::Nginx& n = nginx();
  if (n.pid <= 0) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  for (auto _ : state) {
    double cpu0 = vorn::bench::process_tree_cpu_seconds(n.pid);
    LoadResult r = vorn::bench::run_load(n.port, vorn::bench::health_request_text(n.port), clients, kLoadSeconds);
    report(state, r, vorn::bench::process_tree_cpu_seconds(n.pid) - cpu0);
  }
}
BENCHMARK(BM_NginxHealth)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenDatabase(benchmark::State& state) {
  const std::string& path = site().server.db_path;
  for (auto _ : state) {
    auto db = vorn::core::open_database(path);
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv, vorn::bench::stop_shared_nginx); }
