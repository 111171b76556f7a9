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

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/setup.h"
#include "bench_server.h"
#include "core/database.h"
#include "load_client.h"

extern char** environ;

namespace {

using vorn::bench::LoadResult;
using vorn::bench::must;

constexpr double kLoadSeconds = 3.0;
constexpr const char* kNginx = "/usr/sbin/nginx";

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
    state.counters["rss_mib"] = static_cast<double>(vorn::bench::status_kb("VmRSS:")) / 1024.0;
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

// The user and system CPU of a process and its direct children (nginx's master and workers), in seconds.
double process_tree_cpu_seconds(pid_t root) {
  double ticks = 0;
  const double per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    std::string state_char;
    long ppid = 0;
    rest >> state_char >> ppid;
    long pid = std::atol(entry.path().filename().c_str());
    if (pid != root && ppid != root) continue;
    std::string skip;
    for (int field = 5; field < 14; ++field) rest >> skip;
    double utime = 0, stime = 0;
    rest >> utime >> stime;
    ticks += utime + stime;
  }
  return ticks / per_second;
}

struct Nginx {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

// Started on first use only, so that a run filtered to other benchmarks never starts it.
std::optional<Nginx> g_nginx;

// nginx in the foreground on a free loopback port, answering GET /api/health with the program's health body.
const Nginx& nginx() {
  if (g_nginx) return *g_nginx;
  Nginx& out = g_nginx.emplace();
  // The bytes the program's health route answers on this site.
  std::string health =
      vorn::bench::loopback_request_body(site().server.port, vorn::bench::health_request_text(site().server.port));
  std::filesystem::path dir = vorn::bench::bench_dir() / "nginx";
  std::filesystem::create_directories(dir / "logs");
  out.port = vorn::bench::free_loopback_port();
  // The body goes into the configuration as a single-quoted text (the health body holds no quote of that kind).
  std::ofstream(dir / "nginx.conf") << "worker_processes auto;\ndaemon off;\npid " << (dir / "nginx.pid").string()
                                    << ";\nerror_log " << (dir / "logs" / "error.log").string()
                                    << ";\nevents { worker_connections 4096; }\n"
                                    << "http {\n  access_log off;\n  server {\n    listen 127.0.0.1:" << out.port
                                    << ";\n    location = /api/health {\n      default_type application/json;\n"
                                    << "      return 200 '" << health << "';\n    }\n  }\n}\n";
  std::string prefix = dir.string() + "/", conf = (dir / "nginx.conf").string();
  std::vector<std::string> words{kNginx, "-p", prefix, "-c", conf};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (posix_spawn(&out.pid, kNginx, nullptr, nullptr, argv.data(), environ) != 0) out.pid = -1;
  // Ready once it answers.
  for (int i = 0; i < 200 && out.pid > 0; ++i) {
    if (vorn::bench::loopback_request_status(out.port, vorn::bench::health_request_text(out.port)) == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return out;
}

void stop_nginx() {
  if (!g_nginx || g_nginx->pid <= 0) return;
  kill(g_nginx->pid, SIGQUIT);
  waitpid(g_nginx->pid, nullptr, 0);
}

void BM_NginxHealth(benchmark::State& state) {
  if (!std::filesystem::exists(kNginx)) {
    state.SkipWithError("nginx is not installed (apt-get install nginx to compare)");
    return;
  }
  const Nginx& n = nginx();
  if (n.pid <= 0) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  for (auto _ : state) {
    double cpu0 = process_tree_cpu_seconds(n.pid);
    LoadResult r = vorn::bench::run_load(n.port, vorn::bench::health_request_text(n.port), clients, kLoadSeconds);
    report(state, r, process_tree_cpu_seconds(n.pid) - cpu0);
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

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv, stop_nginx); }
