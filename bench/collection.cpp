// Events collected per second, end to end: simulated controllers on loopback, the collection loop as the service
// runs it (a kept connection taken per pass; per event the head observation, the receipt and its parse, the
// prepared advance, the preflight read, the queue-advance command and the postflight read, each exchange on a new
// TCP connection, every commit under synchronous=FULL), from one controller and from eight controllers on eight
// addresses at once into the same database file; the eight again while 16 clients read GET /api/health from the
// in-process server on the same file, and again while the same 16 clients read the same bytes from nginx (what
// the machine itself loses to such a load: the clients, loopback and the disk's syncs under a busy processor);
// and one controller on a site of 16,000 people.
//
// The loaded benchmark runs each of its passes right after a pass alone on a fresh file, so that a drift of the
// disk's or the machine's speed between benchmarks does not enter the comparison:
//   alone_events/s   events per second of the pass alone before each loaded pass (median)
//   ratio_to_alone   each loaded pass's rate over the rate of the pass alone just before it (median)
//
// A commit hook installed on every connection (through SQLite's auto-extension) counts the commits:
//   commits/event   committed write transactions per collected event
//   build/release/bench/bench_collection
//   VORN_BENCH_DIR=/some/disk build/release/bench/bench_collection   (another file system)
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "collection_hooks.h"
#include "load_client.h"
#include "nginx.h"
#include "controller_sim/simulator.h"
#include "core/database.h"
#include "events/collection.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

std::atomic<long long> g_commits{0};

int count_commit(void*) {
  ++g_commits;
  return 0;
}

int install_commit_counter(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(db, count_commit, nullptr);
  return SQLITE_OK;
}

using vorn::bench::hooks;

// One simulated controller (station 1) holding `events` distinct card passes.
std::unique_ptr<vorn::sim::Simulator> controller_with(int events, int seed) {
  auto sim = std::make_unique<vorn::sim::Simulator>();
  sim->add_station(1, vorn::sim::Series::E);
  sim->with_station(1, [&](vorn::sim::Station& s) {
    for (int i = 0; i < events; ++i) {
      vorn::sim::SimEvent e;
      e.user_no = static_cast<std::uint16_t>(1 + seed);
      int minute = i % 60, hour = (i / 60) % 24, day = 1 + (i / 1440) % 28;
      e.year = 25, e.month = 1, e.day = static_cast<std::uint8_t>(day), e.hour = static_cast<std::uint8_t>(hour);
      e.minute = static_cast<std::uint8_t>(minute);
      s.record_event(e);
    }
  });
  must(sim->start());
  return sim;
}

// 16,000 people with an identity and an access row each, as a large site holds them.
void add_people(vorn::core::Db& db) {
  must(db.exec(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<16000) "
      "INSERT INTO users(user_no,card_tag,card_display,emp_id,name) "
      "SELECT i,100000+i*7,printf('%d:%05d',(100000+i*7)>>16,(100000+i*7)&65535),'E'||i,'王小明'||i FROM n;"
      "INSERT INTO person_identity(user_no) SELECT user_no FROM users;"
      "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,1 FROM users;"
      "COMMIT;"));
}

std::string fresh_database(const std::string& name, const std::vector<std::string>& addresses, bool people = false) {
  std::string path = (bench_dir() / (name + ".db")).string();
  vorn::bench::remove_database_files(path);
  vorn::core::Db db = must(vorn::core::open_database(path));
  for (const std::string& a : addresses)
    must(db.exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('" + a + "@1','" + a +
                 "',1,'門')"));
  if (people) add_people(db);
  return path;
}

// Runs the address's passes until one has nothing pending.
void collect(const std::string& path, const std::string& address) {
  vorn::events::AddressCollector collector(path, address, hooks());
  while (collector.run_pass().more_pending) {
  }
}

// Who answers the 16 clients reading /api/health meanwhile.
enum class Load { none, program, nginx };

struct Setting {
  int controllers = 1;
  bool people = false;  // 16,000 people in the database
  Load load = Load::none;
};

// The in-process server of the health load, serving the file the loaded benchmark collects into.
const vorn::bench::ProgramServer& health_server() {
  static const vorn::bench::ProgramServer s =
      vorn::bench::start_program_server({}, (bench_dir() / "collection-loaded.db").string());
  return s;
}

// nginx answering the program's health bytes.
const vorn::bench::Nginx& nginx() {
  return vorn::bench::shared_nginx([] {
    return vorn::bench::loopback_request_body(health_server().port,
                                              vorn::bench::health_request_text(health_server().port));
  });
}

struct Controllers {
  std::vector<std::unique_ptr<vorn::sim::Simulator>> sims;
  std::vector<std::string> addresses;
};

Controllers start_controllers(int count, int events) {
  Controllers c;
  for (int i = 0; i < count; ++i) {
    c.sims.push_back(controller_with(events, i));
    c.addresses.push_back(c.sims.back()->address());
  }
  return c;
}

// Collects every address at once; the wall time in seconds.
double collect_all(const std::string& path, const std::vector<std::string>& addresses) {
  auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (const std::string& a : addresses) threads.emplace_back([&path, a] { collect(path, a); });
  for (auto& t : threads) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

bool stop_drained(Controllers& c) {
  bool drained = true;
  for (auto& s : c.sims) {
    drained &= s->with_station(1, [](vorn::sim::Station& st) { return st.events.empty(); });
    s->stop();
  }
  return drained;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void run(benchmark::State& state, Setting setting) {
  const bool loaded = setting.load != Load::none;
  std::uint16_t load_port = 0;
  if (setting.load == Load::program) load_port = health_server().port;
  if (setting.load == Load::nginx) {
    if (nginx().pid <= 0) {
      state.SkipWithError("nginx is not installed or did not start (apt-get install nginx to compare)");
      return;
    }
    load_port = nginx().port;
  }
  const int events = static_cast<int>(state.range(0));
  const double batch = static_cast<double>(events) * setting.controllers;
  long long collected = 0, commits = 0, health_replies = 0;
  std::vector<double> alone_rates, ratios;
  for (auto _ : state) {
    state.PauseTiming();
    if (loaded) {
      Controllers before = start_controllers(setting.controllers, events);
      std::string path = fresh_database("collection-alone", before.addresses);
      alone_rates.push_back(batch / collect_all(path, before.addresses));
      if (!stop_drained(before)) state.SkipWithError("a queue was not drained");
    }
    Controllers c = start_controllers(setting.controllers, events);
    std::string name = loaded ? std::string("collection-loaded")
                              : "collection" + std::to_string(setting.controllers) + (setting.people ? "-people" : "");
    std::string path = fresh_database(name, c.addresses, setting.people);
    std::optional<vorn::bench::BackgroundLoad> load;
    if (loaded) load.emplace(load_port, vorn::bench::health_request_text(load_port), 16);
    long long commits_before = g_commits;
    state.ResumeTiming();

    double seconds = collect_all(path, c.addresses);

    state.PauseTiming();
    commits += g_commits - commits_before;
    if (load) {
      health_replies += load->sent();
      load.reset();
      ratios.push_back(batch / seconds / alone_rates.back());
    }
    if (!stop_drained(c)) state.SkipWithError("a queue was not drained");
    collected += static_cast<long long>(batch);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(collected);
  state.counters["events"] = batch;
  state.counters["commits/event"] = static_cast<double>(commits) / static_cast<double>(collected);
  if (loaded) {
    state.counters["health_requests"] = static_cast<double>(health_replies);
    state.counters["alone_events/s"] = median(alone_rates);
    state.counters["ratio_to_alone"] = median(ratios);
  }
}

void BM_CollectOneController(benchmark::State& state) { run(state, {1, false, Load::none}); }
void BM_CollectOneControllerAt16000People(benchmark::State& state) { run(state, {1, true, Load::none}); }
void BM_CollectEightControllers(benchmark::State& state) { run(state, {8, false, Load::none}); }
void BM_CollectEightControllersUnderHealthLoad(benchmark::State& state) { run(state, {8, false, Load::program}); }
void BM_CollectEightControllersBesideNginx(benchmark::State& state) { run(state, {8, false, Load::nginx}); }

}  // namespace

BENCHMARK(BM_CollectOneController)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CollectOneControllerAt16000People)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CollectEightControllers)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CollectEightControllersUnderHealthLoad)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_CollectEightControllersBesideNginx)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

int main(int argc, char** argv) {
  // Registering the extension initialises SQLite, after which its process-wide settings can no longer be made.
  vorn::core::configure_sqlite();
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_commit_counter));
  return vorn::bench::run_benchmarks(argc, argv, vorn::bench::stop_shared_nginx);
}
