// What the branch link adds to a controller exchange: one exchange with the simulator direct, the same exchange
// relayed head office -> branch host -> simulator over a live link on loopback, 64 relayed exchanges at once
// (the branch host's limit), and the remote listener's accept latency (connect to the first reply byte of the
// 404 it answers while the web UI is off), with p50 and p99 over 2,000 connections.
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <fmt/format.h>

#include "bench_support.h"
#include "branch/endpoint.h"
#include "branch/host_link.h"
#include "branch/host_routes.h"
#include "branch/host_state.h"
#include "branch/links.h"
#include "branch/registry.h"
#include "branch/wire.h"
#include "cloud/remote_listener.h"
#include "cloud/remote_state.h"
#include "controller/clock.h"
#include "controller/exchange.h"
#include "controller_sim/simulator.h"
#include "core/database.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "web/socket.h"

namespace vorn::bench {
namespace {

platform::SocketHandle connect_loopback(std::uint16_t port) {
  const platform::SocketHandle c = must(platform::open_tcp_socket(false));
  if (!platform::start_connect(c, platform::loopback_v4(port))) std::abort();
  return c;
}

// A head office (its endpoint behind the remote listener), a branch host linked to it, and a simulator on the
// branch's side.
class World {
 public:
  World() {
    controller::set_link_timings({.exchange_timeout_ms = 3000});
    sim_.add_station(1, sim::Series::E);
    must(sim_.start());
    hq_path_ = (bench_dir() / "hq.db").string();
    branch_path_ = (bench_dir() / "branch" / "branch.db").string();
    std::filesystem::create_directories(bench_dir() / "branch");
    auto hq = must(core::open_database(hq_path_));
    auto listener = must(web::bind_listener(web::loopback_v4(0)));
    port_ = must(listener.local_address()).port;
    cloud::publish_remote_host("127.0.0.1:" + std::to_string(port_));
    cloud::remote_branch_allowed.store(true);
    cloud::set_branch_endpoint(branch::serve_branch_endpoint);
    auto socket = std::make_shared<web::TcpListener>(std::move(listener));
    must(platform::spawn_detached(
        [socket, stop = stop_, db = hq_path_] { cloud::accept_tunnel_connections(std::move(*socket), stop, db); }));
    const auto made = must(branch::create_branch(hq, "台中店"));
    branch_id_ = made.id;
    auto bdb = must(core::open_database(branch_path_));
    const auto paired = branch::branch_host_api(branch_path_, bdb, "POST", "/api/branch-host/pair",
                                                {{"text", "http://127.0.0.1:" + std::to_string(port_) + "/" + made.code}}, 1);
    if (paired.status != "200 OK") {
      std::fprintf(stderr, "%s\n", paired.body.c_str());
      std::abort();
    }
    branch::install_branch_route();
    must(platform::spawn_detached([path = branch_path_] { branch::run_branch_host_link(path); }));
    for (int i = 0; i < 500 && !branch::lock_live_links()->contains(branch_id_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!branch::lock_live_links()->contains(branch_id_)) std::abort();
  }

  std::string direct() const { return sim_.address(); }
  std::string relayed() const { return fmt::format("b{}/{}", branch_id_, sim_.address()); }
  std::uint16_t remote_port() const { return port_; }

 private:
  sim::Simulator sim_;
  std::string hq_path_, branch_path_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::uint16_t port_ = 0;
  std::int64_t branch_id_ = 0;
};

World& world() {
  static World w;
  return w;
}

void exchange_loop(benchmark::State& state, const std::string& address) {
  const auto request = controller::encode_frame(1, controller::kFuncReadClock);
  for (auto _ : state) {
    auto reply = controller::exchange_raw(address, request);
    if (!reply) state.SkipWithError(reply.error().message.c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DirectExchange(benchmark::State& state) { exchange_loop(state, world().direct()); }
BENCHMARK(BM_DirectExchange)->UseRealTime();

void BM_RelayedExchange(benchmark::State& state) { exchange_loop(state, world().relayed()); }
BENCHMARK(BM_RelayedExchange)->UseRealTime();

// 64 exchanges in flight at once through the one link (the branch host's limit).
void BM_Relayed64Parallel(benchmark::State& state) { exchange_loop(state, world().relayed()); }
BENCHMARK(BM_Relayed64Parallel)->Threads(64)->UseRealTime();

void BM_RemoteAcceptLatency(benchmark::State& state) {
  const std::uint16_t port = world().remote_port();
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    platform::UniqueSocket c(connect_loopback(port));
    (void)platform::send_all(c.get(), request);
    char byte = 0;
    if (platform::receive_some(c.get(), &byte, 1).value_or(0) != 1) state.SkipWithError("no reply");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}
BENCHMARK(BM_RemoteAcceptLatency)->Iterations(2000)->UseRealTime();

}  // namespace
}  // namespace vorn::bench

// The branch host's link thread and the listener's accept thread run for the life of the process, as in the
// service: the program ends without running the destructors of the statics they use.
int main(int argc, char** argv) {
  const int rc = vorn::bench::run_benchmarks(argc, argv);
  std::fflush(nullptr);
  std::_Exit(rc);
}
