// The people's sync state (GET /api/sync) for 1,000 and 5,000 people at 4 and 20 controllers: the whole summary,
// and the part of it that builds the people's plans (with the per-controller facts remembered for the call, as the
// summary does, and without). Every person has a card and an access row in one of four groups (the built-in one
// and three with doors on every second controller); one controller in ten is H series; each person has one
// upload attempt per controller: 90 % verified with the current fingerprint, 5 % verified before a change, 5 %
// unverified. Person sync state is what the planners, the people list and the dashboard read.
//   build/release/bench/bench_sync_state
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "controller/device_addresses.h"
#include "core/database.h"
#include "sync/plan.h"
#include "sync/sync_state.h"
#include "sync_people.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

std::string fixture(int people, int controllers) {
  static std::map<std::pair<int, int>, std::string> made;
  auto& path = made[{people, controllers}];
  if (!path.empty()) return path;
  path = (bench_dir() / ("sync-" + std::to_string(people) + "-" + std::to_string(controllers) + ".db")).string();
  vorn::core::Db db = must(vorn::core::open_database(path));
  must(db.exec("BEGIN"));
  must(db.exec("INSERT INTO access_groups(id,name) VALUES(2,'大門'),(3,'辦公室'),(4,'倉庫')"));
  for (int c = 1; c <= controllers; ++c) {
    const std::string address = "10.0." + std::to_string(c / 100) + "." + std::to_string(c % 100 + 1) + ":1621";
    must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,?3,?4)",
                address + "@1", address, "卡機 " + std::to_string(c), c % 10 == 0 ? "H" : "E"));
    if (c % 2 == 0)
      for (int g = 2; g <= 4; ++g)
        must(db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,?3)", g,
                    address + "@1", g == 4 ? 1 : 3));
  }
  vorn::bench::add_people_with_attempts(db, people);
  must(db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"));
  return path;
}

void BM_PeopleSyncSummary(benchmark::State& state) {
  auto db = must(vorn::core::open_database(fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))));
  std::size_t size = 0;
  for (auto _ : state) {
    auto json = vorn::sync::people_sync_summary(db);
    if (!json) return state.SkipWithError(json.error().message.c_str());
    size = json->size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["reply_bytes"] = static_cast<double>(size);
}

// The plans alone, as the summary builds them (range 2: 1 with the per-controller facts remembered for the call).
void BM_BuildPlans(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  auto db = must(vorn::core::open_database(fixture(people, static_cast<int>(state.range(1)))));
  const auto list = must(vorn::controller::list_device_addresses(db));
  state.SetLabel(state.range(2) ? "facts remembered" : "every fact read");
  for (auto _ : state) {
    vorn::sync::ControllerFacts facts;
    for (int p = 1; p <= people; ++p) {
      auto plan = vorn::sync::load_person_apply_plan(db, list, static_cast<std::uint32_t>(p),
                                                     state.range(2) ? &facts : nullptr);
      if (!plan) return state.SkipWithError(plan.error().message.c_str());
      benchmark::DoNotOptimize(plan);
    }
  }
}

BENCHMARK(BM_PeopleSyncSummary)
    ->ArgsProduct({{1000, 5000}, {4, 20}})
    ->Apply(vorn::bench::twenty_runs);
BENCHMARK(BM_BuildPlans)
    ->ArgsProduct({{1000, 5000}, {4, 20}, {1, 0}})
    ->Apply(vorn::bench::twenty_runs);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
