// The cost of open_database on a current file, which every request, worker pass and thread pays: with no
// stored events and with a million. The repairs that look at access_events are served by partial indexes, so
// the two medians should stay close.
//   build/release/bench_open_database
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench_support.h"
#include "core/database.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

// A current database file holding `events` access events of one controller, built once per size.
const std::string& database_with(std::int64_t events) {
  static std::map<std::int64_t, std::string> files;
  auto it = files.find(events);
  if (it != files.end()) return it->second;
  std::string path = (bench_dir() / ("events-" + std::to_string(events) + ".db")).string();
  vorn::core::Db db = must(vorn::core::open_database(path));
  must(db.exec(
      "BEGIN;"
      "INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.5:1621@1','10.0.0.5:1621',1,'大門');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(events) + ") "
      "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,name_snapshot,"
      "device_name_snapshot,device_node_snapshot,port,source_device,device_direction_snapshot) "
      "SELECT 1,datetime(1700000000+i*7,'unixepoch'),i%40,'正常通行',i%5000,i%5000,'0:00001','王小明','大門',1,1,"
      "'10.0.0.5:1621@1','single' FROM n WHERE " + std::to_string(events) + ">0;"
      "COMMIT;"
      "PRAGMA wal_checkpoint(TRUNCATE);"));
  return files.emplace(events, path).first->second;
}

void BM_OpenDatabase(benchmark::State& state) {
  const std::string& path = database_with(state.range(0));
  for (auto _ : state) {
    auto db = vorn::core::open_database(path);
    if (!db) state.SkipWithError(db.error().message.c_str());
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_OpenDatabase)
    ->Arg(0)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
