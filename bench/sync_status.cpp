// The sync page's reads and the ledger, on real database files:
//   BM_ApplyStatus      GET /api/apply/status for 5,000 people at 20 controllers (every person's plan once, the
//                       config fingerprints once, one query per controller), median of twenty runs
//   BM_SyncPreview      the sync preview of 500 people against a simulated E controller that answers every
//                       exchange 10 ms late (one clock read, 4 zones, the holidays, a record and a name per person)
//   BM_LedgerSteps      ledger steps (ten positions each) against a simulated controller on loopback: steps/s
//   build/release/bench/bench_sync_status
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "bench_support.h"
#include "controller/address.h"
#include "controller/device_addresses.h"
#include "controller_sim/simulator.h"
#include "core/database.h"
#include "slow_controller.h"
#include "sync/apply_status.h"
#include "sync/ledger.h"
#include "sync/preview.h"
#include "sync_people.h"
#include "web/router.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

// Builds the large status database once per process and returns its path. The static path makes
// later calls return the same file, so repeated runs of the benchmark don't pay for the build
// again.
std::string status_fixture() {
  static std::string path;
  if (!path.empty()) return path;
  path = (bench_dir() / "sync-status-5000-20.db").string();
  vorn::bench::remove_database_files(path);
  vorn::core::Db db = must(vorn::core::open_database(path));
  // One transaction around the whole build keeps SQLite from committing each of the thousands of
  // inserts on its own.
  must(db.exec("BEGIN"));
  must(db.exec("INSERT INTO access_groups(id,name) VALUES(2,'大門'),(3,'辦公室'),(4,'倉庫')"));
  for (int c = 1; c <= 20; ++c) {
    const std::string address = "10.0.0." + std::to_string(c + 1) + ":1621";
    must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,?3,?4)",
                address + "@1", address, "卡機 " + std::to_string(c), c % 10 == 0 ? "H" : "E"));
    // Even-numbered controllers serve groups 2 to 4, so ten of the twenty have access rows and the
    // other ten have none.
    if (c % 2 == 0)
      for (int g = 2; g <= 4; ++g)
        must(db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,3)", g,
                    address + "@1"));
  }
  must(db.exec("INSERT INTO time_zones(idx,days) VALUES(1,''),(2,''),(3,'')"));
  // The people must exist before the items below, which are selected from users. Their state
  // follows user_no modulo 7: person 7 is failed, 8 queued, 9 verified.
  vorn::bench::add_people_with_attempts(db, 5000);
  // A sync run's worth of items: one job, 5,000 person items on every second controller.
  must(db.exec("INSERT INTO apply_jobs(id,label) VALUES(1,'同步卡機：全部');"
               "INSERT INTO apply_run_devices(job_id,device_key,status,pending) SELECT 1,device_key,'queued',5000 "
               "FROM configured_devices;"
               "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) SELECT 1,u.user_no,d.device_key,"
               "'f',CASE u.user_no%7 WHEN 0 THEN 'failed' WHEN 1 THEN 'queued' ELSE 'verified' END FROM users u, "
               "configured_devices d WHERE d.rowid%2=0"));
  // The checkpoint has to follow the COMMIT, as it can't run inside the open transaction. It moves
  // the log into the main file and empties it, so the timed reads don't go through a large
  // write-ahead log.
  must(db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"));
  return path;
}

void BM_ApplyStatus(benchmark::State& state) {
  auto db = must(vorn::core::open_database(status_fixture()));
  std::size_t size = 0;
  for (auto _ : state) {
    auto json = vorn::sync::handle_apply_status(db);
    if (!json) return state.SkipWithError(json.error().message.c_str());
    size = json->size();
  }
  state.counters["reply_bytes"] = static_cast<double>(size);
}

// Makes a fresh database with one controller at node 1 and hands back the open connection. Old
// files of that name are removed first, since leftover rows would collide with the fixed keys.
vorn::core::Db site_with(const std::string& name, const std::string& address, int people) {
  const std::string path = (bench_dir() / (name + ".db")).string();
  vorn::bench::remove_database_files(path);
  auto db = must(vorn::core::open_database(path));
  must(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,'大門')", address + "@1",
              address));
  must(db.exec("INSERT INTO time_zones(idx,days) VALUES(1,''),(2,''),(3,''),(4,'')"));
  // The seed row comes before the bound is tested: 500 gives people 1 to 500, while 0 still gives
  // person 1. Card tags follow the number, so person 1 has 300001.
  must(db.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
              "INSERT INTO users(user_no,card_tag,name) SELECT i,300000+i,'人員'||i FROM n",
              people));
  must(db.exec("INSERT INTO person_identity(user_no) SELECT user_no FROM users;"
               "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,1 FROM users"));
  return db;
}

void BM_SyncPreview(benchmark::State& state) {
  auto sim = vorn::bench::slow_controller(vorn::sim::Series::E, static_cast<int>(state.range(0)));
  auto db = site_with("sync-preview", sim->address(), 500);
  const auto list = must(vorn::controller::list_device_addresses(db));
  // Must equal the device_key that site_with stored, the address followed by the node.
  const std::string key = sim->address() + "@1";
  for (auto _ : state) {
    auto json = vorn::sync::handle_devices_sync_preview(db, list, key);
    if (!json) return state.SkipWithError(json.error().message.c_str());
    benchmark::DoNotOptimize(json);
  }
  // The simulator's request list spans all iterations, so it is divided back to one preview: 3,000
  // requests over 3 iterations would show 1,000.
  state.counters["exchanges"] = static_cast<double>(sim->requests().size()) / static_cast<double>(state.iterations());
}

// Calls the route handlers directly with hand-built requests, so no web server takes part in the
// timing. One start call opens the scan, then each iteration advances it by one step.
void BM_LedgerSteps(benchmark::State& state) {
  auto sim = vorn::bench::slow_controller(vorn::sim::Series::E);
  auto db = site_with("ledger-steps", sim->address(), 0);
  // Names the same file that site_with creates from "ledger-steps"; the two must stay in step.
  const std::string path = (bench_dir() / "ledger-steps.db").string();
  const auto list = must(vorn::controller::list_device_addresses(db));
  const vorn::web::Writer writer = [](std::string_view) -> vorn::Result<void> { return {}; };
  auto call = [&](const std::string& body, auto handler) {
    vorn::web::HttpRequest request;
    request.method = "POST";
    request.body_text = body;
    vorn::web::RouteCall c{request, vorn::web::ListenerKind::local, path, db, nullptr, false, false, false, writer, &list};
    return handler(c);
  };
  auto started = call("device=" + sim->address() + "@1", vorn::sync::handle_ledger_start);
  // A call can fail in three ways: an error result, no reply at all, or a reply whose body lacks
  // ok:true.
  if (!started || !*started || (*started)->body.find("\"ok\":true") == std::string::npos)
    return state.SkipWithError("the scan did not start");
  // The database is new, so the highest id is the scan just started.
  const std::string id = "id=" + std::to_string(*db.query_int("SELECT MAX(id) FROM device_scans").value());
  for (auto _ : state) {
    auto step = call(id, vorn::sync::handle_ledger_step);
    if (!step || !*step || (*step)->body.find("\"ok\":true") == std::string::npos)
      return state.SkipWithError("a step failed");
  }
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ApplyStatus)->Apply(vorn::bench::twenty_runs);
BENCHMARK(BM_SyncPreview)->Arg(10)->Unit(benchmark::kSecond)->Apply(vorn::bench::three_runs);
// The fixed count makes 1,000 steps on one scan, with no trial runs that would rebuild the
// database. Wall time is used because waiting on the socket costs hardly any CPU time.
BENCHMARK(BM_LedgerSteps)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
