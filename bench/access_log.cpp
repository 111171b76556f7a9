// The access log at 1,000,000 and 5,000,000 stored events (two years of events from eight controllers and 2,000
// people, one remote door command per 500 events): the first page as the screen asks for it, with and without
// filters; and the peak memory of an export of 100,000 rows, workbook, Base64 and reply text included.
//   build/release/bench/bench_access_log
// The fixtures are built once in the temp folder (vorn-bench-access-log-*.db) and reused while they hold the
// expected number of events; delete them to build them again.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_support.h"
#include "core/base64.h"
#include "core/database.h"
#include "events/access_log.h"
#include "events/access_log_export.h"

namespace {


using vorn::bench::must;
using vorn::events::AccessLogFilter;

constexpr std::int64_t kDays = 730;
constexpr const char* kFirstDay = "2024-01-01";

vorn::core::Db open(const std::string& path) { return must(vorn::core::open_database(path)); }

// events spread evenly over kDays days from kFirstDay, each stored one second after it happened.
std::string fixture(std::int64_t events) {
  std::string path = (std::filesystem::temp_directory_path() / ("vorn-bench-access-log-" + std::to_string(events) + ".db")).string();
  {
    auto db = open(path);
    auto have = db.query_int("SELECT COUNT(*) FROM access_events");
    if (have && have->value_or(0) == events) return path;
  }
  vorn::bench::remove_database_files(path);
  auto db = open(path);
  std::fprintf(stderr, "building %s ...\n", path.c_str());
  const std::string spacing = std::to_string(kDays * 86400 / events);
  must(db.exec(R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)
INSERT INTO users(user_no,card_tag,card_display,name) SELECT i,65536+i,printf('1:%05d',i),'員工'||i FROM n;
INSERT INTO hr_departments(id,name) VALUES(1,'人事部'),(2,'業務部'),(3,'研發部'),(4,'倉儲部');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<8)
INSERT INTO configured_devices(device_key,address,node,name,area,door_name,direction)
SELECT '10.0.0.'||i||':1621@1','10.0.0.'||i||':1621',1,'門'||i,CASE WHEN i<=4 THEN '一樓' ELSE '二樓' END,
       '門'||((i+1)/2),CASE i%2 WHEN 0 THEN 'out' ELSE 'in' END FROM n;
COMMIT;)"));
  must(db.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(events) +
               ") INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,"
               "name_snapshot,device_name_snapshot,device_node_snapshot,port,created_at,source_device,"
               "device_direction_snapshot,person_no_snapshot,dept_id_snapshot,dept_name_snapshot,door_name_snapshot,"
               "area_snapshot) "
               "SELECT 1,t,f,CASE f WHEN 11 THEN '允許｜刷卡' WHEN 3 THEN '拒絕｜卡片無效' WHEN 5 THEN '拒絕｜時段不符' "
               "ELSE '出門｜按鈕已按下' END,u,65536+u,printf('1:%05d',u),'員工'||u,'門'||d,1,1,"
               "datetime(t,'+1 second'),'10.0.0.'||d||':1621@1',CASE d%2 WHEN 0 THEN 'out' ELSE 'in' END,u,1+u%4,"
               "CASE u%4 WHEN 0 THEN '人事部' WHEN 1 THEN '業務部' WHEN 2 THEN '研發部' ELSE '倉儲部' END,"
               "'門'||((d+1)/2),CASE WHEN d<=4 THEN '一樓' ELSE '二樓' END "
               "FROM (SELECT i, datetime('" + kFirstDay + "','+'||(i*" + spacing + ")||' seconds') AS t,"
               "CASE WHEN i%50=0 THEN 3 WHEN i%37=0 THEN 5 WHEN i%23=0 THEN 16 ELSE 11 END AS f,"
               "1+(i*7919)%2000 AS u, 1+i%8 AS d FROM n); COMMIT;"));
  must(db.exec("BEGIN; INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,"
               "device_node_snapshot,state,created_at,door_name_snapshot,area_snapshot,direction_snapshot) "
               "SELECT source_device,1,'1',1,'管理員',device_name_snapshot,1,'confirmed',created_at,door_name_snapshot,"
               "area_snapshot,device_direction_snapshot FROM access_events WHERE id%500=0; COMMIT;"));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return path;
}

std::map<std::int64_t, vorn::core::Db>& connections() {
  static std::map<std::int64_t, vorn::core::Db> dbs;
  return dbs;
}

vorn::core::Db& db_of(std::int64_t events) {
  auto& dbs = connections();
  auto it = dbs.find(events);
  if (it == dbs.end()) it = dbs.emplace(events, open(fixture(events))).first;
  return it->second;
}

// The last whole day of the fixture's events.
std::string last_day(vorn::core::Db& db) {
  return db.query_text("SELECT date(MAX(event_time),'-1 day') FROM access_events").value().value();
}

template <typename MakeFilter>
void page(benchmark::State& state, MakeFilter make, std::uint64_t number) {
  auto& db = db_of(state.range(0));
  const AccessLogFilter filter = make(last_day(db));
  for (auto _ : state) {
    auto text = vorn::events::access_log_page(db, filter, number);
    if (!text) state.SkipWithError(text.error().message.c_str());
    benchmark::DoNotOptimize(text);
  }
}

using Day = const std::string&;

// The screen's first request: today, ascending, which asks for the last page of the day (the tail).
void BM_DayTail(benchmark::State& state) {
  page(state, [](Day d) { return AccessLogFilter{.from = d, .to = d}; }, 1000000);
}
// Page 1 of the bare log, no filter at all.
void BM_NoFilter(benchmark::State& state) { page(state, [](Day) { return AccessLogFilter{}; }, 1); }
// The same, newest first.
void BM_NoFilterNewestFirst(benchmark::State& state) {
  page(state, [](Day) { return AccessLogFilter{.sort = "desc"}; }, 1);
}
// The last page of the bare log (the tail of the whole log).
void BM_NoFilterTail(benchmark::State& state) { page(state, [](Day) { return AccessLogFilter{}; }, 1000000); }
// One day with a keyword.
void BM_DayKeyword(benchmark::State& state) {
  page(state, [](Day d) { return AccessLogFilter{.from = d, .to = d, .q = "員工12"}; }, 1);
}
// A month of refusals at three doors, card swipes only.
void BM_MonthRefusalsAtDoors(benchmark::State& state) {
  page(state, [](Day) {
    return AccessLogFilter{.from = "2025-10-01", .to = "2025-10-31", .result = "deny",
                           .devices = "10.0.0.1:1621@1,10.0.0.2:1621@1,10.0.0.5:1621@1",
                           .exclude = "remote,device,system"};
  }, 1);
}
// A month of a few people, sorted by name.
void BM_MonthPeopleByName(benchmark::State& state) {
  page(state, [](Day) {
    return AccessLogFilter{.from = "2025-10-01", .to = "2025-10-31", .users = "7,11,19,400", .order = "name"};
  }, 1);
}
// A keyword over the whole log, no dates.
void BM_WholeLogKeyword(benchmark::State& state) {
  page(state, [](Day) { return AccessLogFilter{.q = "員工1999"}; }, 1);
}

#define SIZES ->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
BENCHMARK(BM_DayTail) SIZES;
BENCHMARK(BM_NoFilter) SIZES;
BENCHMARK(BM_NoFilterNewestFirst) SIZES;
BENCHMARK(BM_NoFilterTail) SIZES;
BENCHMARK(BM_DayKeyword) SIZES;
BENCHMARK(BM_MonthRefusalsAtDoors) SIZES;
BENCHMARK(BM_MonthPeopleByName) SIZES;
BENCHMARK(BM_WholeLogKeyword) SIZES->Iterations(1);

// Peak resident memory (kB) of this process, reset first so that it measures the export alone.
// An export of exactly 100,000 rows of the default nine columns, as the route builds its reply.
void BM_Export100k(benchmark::State& state) {
  static std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / "vorn-bench-access-log-export.db").string();
    {
      auto db = open(p);
      auto have = db.query_int("SELECT COUNT(*) FROM access_events");
      if (have && have->value_or(0) == 100'000) return p;
    }
    std::filesystem::remove(p);
    auto db = open(p);
    must(db.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
                 "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,"
                 "name_snapshot,device_name_snapshot,port,created_at,source_device,device_direction_snapshot,"
                 "person_no_snapshot,dept_name_snapshot,door_name_snapshot,area_snapshot) "
                 "SELECT 1,datetime('2025-11-01','+'||(i*25)||' seconds'),11,'允許｜刷卡',1+i%2000,65536+i%2000,"
                 "printf('1:%05d',i%2000),'員工'||(i%2000),'大門',1,datetime('2025-11-01','+'||(i*25+1)||' seconds'),"
                 "'10.0.0.1:1621@1','in',1+i%2000,'業務部','正門','一樓' FROM n; COMMIT;"));
    return p;
  }();
  auto db = open(path);
  const auto columns = vorn::events::access_log_columns("");
  for (auto _ : state) {
    vorn::bench::restart_peak_resident();
    const long before = vorn::bench::resident_kib();
    auto book = vorn::events::access_log_xlsx(db, {}, columns, "company", "進出紀錄　查詢條件：全部");
    if (!book || book->count != 100'000) {
      state.SkipWithError("export failed");
      break;
    }
    const std::size_t xlsx_bytes = book->bytes.size();
    std::string body = "{\"ok\":true,\"name\":\"進出紀錄.xlsx\",\"count\":100000,\"mime\":\"x\",\"b64\":\"";
    {
      std::string b64 = vorn::core::base64_encode(book->bytes);
      std::string().swap(book->bytes);
      body.reserve(body.size() + b64.size() + 2);
      body += b64;
    }
    body += "\"}";
    benchmark::DoNotOptimize(body);
    const long peak = vorn::bench::peak_resident_kib();
    state.counters["peak_MiB"] = static_cast<double>(peak - before) / 1024.0;
    state.counters["xlsx_MiB"] = static_cast<double>(xlsx_bytes) / (1024.0 * 1024.0);
    state.counters["reply_MiB"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_Export100k)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
