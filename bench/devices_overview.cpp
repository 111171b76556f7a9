// The controller list of the UI: GET /api/devices/overview over loopback for 5,000 people at 20 controllers
// (the people of sync_people.h, each with an upload attempt per controller), 24 hours of ten-minute poll buckets
// and 50,000 event receipts per controller; and the wall time of a scan of 127.0.0 (stations 1 to 8, the production limits of 400 ms per connection
// and 900 ms per probe) with 0, 8 and 254 simulators listening on one port, each answering on station 1.
//   build/release/bench/bench_devices_overview
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/sessions.h"
#include "bench_server.h"
#include "controller_sim/simulator.h"
#include "core/groups.h"
#include "devices/reachability.h"
#include "sync/sync_state.h"
#include "sync_people.h"

namespace {

using vorn::bench::must;

constexpr int kPeople = 5000;
constexpr int kControllers = 20;
constexpr int kReceiptsPerController = 50000;

struct Site {
  vorn::bench::ProgramServer server;
  std::string cookie;
};

void fill(vorn::core::Db& db) {
  must(db.exec("BEGIN"));
  must(db.exec("INSERT INTO access_groups(id,name) VALUES(2,'大門'),(3,'辦公室'),(4,'倉庫')"));
  for (int c = 1; c <= kControllers; ++c) {
    const std::string address = "10.0.0." + std::to_string(c + 1) + ":1621";
    must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model,area) VALUES(?1,?2,1,?3,?4,?5)",
                address + "@1", address, "卡機 " + std::to_string(c), c % 10 == 0 ? "H" : "E",
                "區域 " + std::to_string(c % 3)));
    if (c % 2 == 0)
      for (int g = 2; g <= 4; ++g)
        must(db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,?3)", g,
                    address + "@1", g == 4 ? 1 : 3));
    must(
        db.run("INSERT INTO event_transport_health(source_device,state,failures,last_response_at) "
               "VALUES(?1,'response',0,datetime('now'))",
               address + "@1"));
    must(db.run("INSERT INTO device_clock(device_key,drift,device_time) VALUES(?1,?2,'')", address + "@1", c - 10));
    must(
        db.run("WITH RECURSIVE b(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM b WHERE i<143) "
               "INSERT INTO device_poll_stats(source_device,bucket,ok,fail,drops) "
               "SELECT ?1,strftime('%Y-%m-%d %H:%M',datetime('now',printf('-%d minutes',i*10))),100,i%3,0 FROM b",
               address + "@1"));
    must(
        db.run("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM r WHERE i<?2) "
               "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,state,last_seen) "
               "SELECT ?1,1,randomblob(20),1,'stored',datetime('now',printf('-%d seconds',i)) FROM r",
               address + "@1", kReceiptsPerController));
  }
  vorn::bench::add_people_with_attempts(db, kPeople);
  must(db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"));
}

const Site& site() {
  static const Site s = [] {
    Site out;
    out.server = vorn::bench::start_program_server([&](vorn::core::Db& db) {
      fill(db);
      out.cookie = vorn::bench::sign_in_bench(db, {"access"}).cookie;
    });
    return out;
  }();
  return s;
}

void BM_DevicesOverview(benchmark::State& state) {
  const Site& s = site();
  const std::string request =
      "GET /api/devices/overview?hours=24 HTTP/1.1\r\nHost: " + vorn::bench::loopback_host(s.server.port) +
      "\r\nCookie: " + s.cookie + "\r\n\r\n";
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string reply = vorn::bench::loopback_request(s.server.port, request);
    if (vorn::bench::reply_status(reply) != 200 || reply.find("\"pending\":") == std::string::npos)
      return state.SkipWithError(reply.c_str());
    bytes = reply.size() - reply.find("\r\n\r\n") - 4;
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DevicesOverview)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::twenty_runs);

// The share of the people's per-controller states in it, read on a connection of its own.
void BM_PeopleDeviceStates(benchmark::State& state) {
  auto db = must(vorn::core::open_database(site().server.db_path));
  for (auto _ : state) {
    auto states = vorn::sync::list_people_device_states(db);
    if (!states) return state.SkipWithError(states.error().message.c_str());
    benchmark::DoNotOptimize(states);
  }
}
BENCHMARK(BM_PeopleDeviceStates)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::twenty_runs);

// The newest receipt time of every controller, the one column of the list that reads the event history.
void BM_LastEventTimes(benchmark::State& state) {
  auto db = must(vorn::core::open_database(site().server.db_path));
  for (auto _ : state) {
    auto stmt =
        must(db.prepare("SELECT (SELECT MAX(r.last_seen) FROM event_receipts r WHERE r.source_device=d.device_key) "
                        "FROM configured_devices d"));
    while (must(stmt.step())) benchmark::DoNotOptimize(stmt.text(0));
  }
}
BENCHMARK(BM_LastEventTimes)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::twenty_runs);

// Simulators on 127.0.0.1 and up, all on one port (for none, a port nothing listens on); none when no common
// port was found.
struct Listeners {
  std::vector<std::unique_ptr<vorn::sim::Simulator>> sims;
  std::uint16_t port = 0;
};

std::unique_ptr<Listeners> start_listeners(int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto l = std::make_unique<Listeners>();
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      auto sim = std::make_unique<vorn::sim::Simulator>(
          vorn::sim::Simulator::Options{"127.0.0." + std::to_string(i + 1), l->port});
      sim->add_station(1, vorn::sim::Series::E);
      ok = sim->start().has_value();
      if (ok && l->port == 0) l->port = sim->port();
      l->sims.push_back(std::move(sim));
    }
    if (count == 0) l->port = vorn::bench::free_loopback_port();
    if (ok && l->port != 0) return l;
  }
  return nullptr;
}

void BM_ScanLoopback(benchmark::State& state) {
  const int listeners = static_cast<int>(state.range(0));
  auto site = start_listeners(listeners);
  if (!site) return state.SkipWithError("no common free port on the loopback addresses");
  vorn::devices::ScanPlan plan{"127.0.0", site->port, 1, 8};
  std::size_t found = 0;
  for (auto _ : state) {
    std::string reply = vorn::devices::scan_subnet(plan, {});
    found = 0;
    for (auto at = reply.find("\"address\""); at != std::string::npos; at = reply.find("\"address\"", at + 1)) ++found;
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanLoopback)
    ->ArgName("listeners")
    ->Arg(0)
    ->Arg(8)
    ->Arg(254)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
