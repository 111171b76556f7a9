// What every verified person write pays for the retired time-zone numbers, and the holiday page:
//   BM_ReleaseRetiredZoneRefs: one release_retired_zone_refs call (with its refresh_retired_zones) at 20
//     controllers in use and 10,000 references (500 people, each on every controller, spread over ten blocked
//     numbers), every controller holding the current zone table, so each refresh goes on to the update. Each call
//     releases another (person, controller) pair; range(0) 1: in a write transaction of its own (as a single
//     person write calls it), 0: inside the caller's transaction.
//   BM_HolidaysPage: the reply of GET /api/holidays with 10,000 stored dates and a year of attendance calendar.
//   build/release/bench/bench_retired_zones
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "access/holiday_routes.h"
#include "access/retired_zones.h"
#include "access/time_zone_slots.h"
#include "bench_support.h"
#include "controller/config_fingerprints.h"
#include "core/database.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

constexpr int kControllers = 20;
constexpr int kPeople = 500;

std::string device_key(int c) { return "10.0.1." + std::to_string(c) + ":1621@1"; }

void seed_references(vorn::core::Db& db) {
  must(db.exec("DELETE FROM timezone_retired_refs; UPDATE timezone_retired SET reusable=0"));
  must(db.run(R"(
WITH RECURSIVE p(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM p WHERE i<?1)
INSERT INTO timezone_retired_refs(idx,user_no,device_key) SELECT 50+i%10, i, d.device_key FROM p, configured_devices d)",
              kPeople));
}

std::string retired_fixture() {
  static std::string path;
  if (!path.empty()) return path;
  path = (bench_dir() / "retired.db").string();
  vorn::core::Db db = must(vorn::core::open_database(path));
  must(db.exec("BEGIN"));
  for (int c = 1; c <= kControllers; ++c)
    must(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,'卡機')", device_key(c),
                "10.0.1." + std::to_string(c) + ":1621"));
  for (int idx = 1; idx <= 63; ++idx) {
    vorn::controller::TimeZone z;
    z.link = 127;
    if (idx < 50)
      for (int d = 1; d <= 5; ++d) z.days[d] = {480, static_cast<std::uint16_t>(1000 + idx)};
    must(vorn::access::save_time_zones(db, static_cast<std::uint8_t>(idx), idx < 50 ? "班別" : "已移除・待停用核對", z));
  }
  must(db.exec("INSERT INTO timezone_retired(idx,reusable) SELECT idx,0 FROM time_zones WHERE idx BETWEEN 50 AND 59"));
  const std::string fingerprint = vorn::controller::time_zone_fingerprint(must(vorn::access::load_time_zone_slots(db)));
  must(db.run("INSERT INTO device_config_applied(device_key,kind,fingerprint) SELECT device_key,'timezones',?1 FROM "
              "configured_devices",
              fingerprint));
  seed_references(db);
  must(db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"));
  return path;
}

void BM_ReleaseRetiredZoneRefs(benchmark::State& state) {
  auto db = must(vorn::core::open_database(retired_fixture()));
  const bool own = state.range(0) != 0;
  state.SetLabel(own ? "own transaction" : "inside the caller's transaction");
  std::vector<std::pair<int, std::string>> pairs;
  for (int p = 1; p <= kPeople; ++p)
    for (int c = 1; c <= kControllers; ++c) pairs.emplace_back(p, device_key(c));
  std::size_t next = 0;
  std::optional<vorn::core::Transaction> outer;
  if (!own) outer.emplace(must(vorn::core::Transaction::begin(db)));
  for (auto _ : state) {
    if (next == pairs.size()) {
      state.PauseTiming();
      seed_references(db);
      next = 0;
      state.ResumeTiming();
    }
    const auto& [user_no, key] = pairs[next++];
    auto r = vorn::access::release_retired_zone_refs(db, static_cast<std::uint32_t>(user_no), key, 0, 0);
    if (!r) return state.SkipWithError(r.error().message.c_str());
  }
  outer.reset();  // rolled back: the next run starts from the same references
  if (own) seed_references(db);
}

std::string holidays_fixture() {
  static std::string path;
  if (!path.empty()) return path;
  path = (bench_dir() / "holidays.db").string();
  vorn::core::Db db = must(vorn::core::open_database(path));
  must(db.exec(R"(
BEGIN;
WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM d WHERE i<9999)
INSERT INTO holiday_dates(date,name) SELECT date('2010-01-01','+'||i||' days'), CASE WHEN i%7=0 THEN '假日'||i ELSE '' END FROM d;
WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM d WHERE i<364)
INSERT INTO attendance_calendar(date,kind,name) SELECT date('2030-01-01','+'||i||' days'),
  CASE i%3 WHEN 0 THEN 'holiday' WHEN 1 THEN 'workday' ELSE 'rest' END, '' FROM d;
COMMIT; PRAGMA wal_checkpoint(TRUNCATE);)"));
  return path;
}

void BM_HolidaysPage(benchmark::State& state) {
  auto db = must(vorn::core::open_database(holidays_fixture()));
  std::size_t size = 0;
  for (auto _ : state) {
    std::string body = vorn::access::holidays_page_json(db);
    size = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["reply_bytes"] = static_cast<double>(size);
}

BENCHMARK(BM_ReleaseRetiredZoneRefs)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HolidaysPage)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
