// The access rules' reads at the size of a large site (16,000 people, 50 controllers) over 1,000,000 and
// 5,000,000 stored access events and 800,000 upload attempts: the latest-refusal step of the diagnosis, the
// explanation's verified-write search, and the whole diagnosis and explanation of one event; then the device sync
// request for 100 and 1,000 people against a simulated controller that answers every request 20 ms late.
// EXPLAIN QUERY PLAN of the two searches is printed once per fixture. The fixtures are kept in the temp folder
// between runs while they hold the expected number of events; delete them to build them again.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "access/access_diagnose.h"
#include "bench_support.h"
#include "controller/address.h"
#include "controller/device_addresses.h"
#include "core/database.h"
#include "devices/sync_request.h"
#include "events/access_explain.h"
#include "slow_controller.h"
#include "sync/plan.h"

namespace {

using vorn::bench::must;

constexpr int kPeople = 16000;
constexpr int kControllers = 50;

vorn::core::Db open(const std::string& path) { return must(vorn::core::open_database(path)); }

std::string key_of(int d) { return "10.0.1." + std::to_string(d) + ":1621@" + std::to_string(d); }

std::string fixture(std::int64_t events) {
  std::string path =
      (std::filesystem::temp_directory_path() / ("vorn-bench-diagnose-" + std::to_string(events) + ".db")).string();
  if (std::filesystem::exists(path)) {
    auto db = open(path);
    auto have = db.query_int("SELECT COUNT(*) FROM access_events");
    if (have && have->value_or(0) == events) return path;
  }
  vorn::bench::remove_database_files(path);
  auto db = open(path);
  std::fprintf(stderr, "building %s ...\n", path.c_str());
  // 16,000 people in eight groups of their own, 50 controllers each with a node of its own, every group open at
  // every controller; one week-day zone.
  must(db.exec(R"(
BEGIN;
INSERT INTO time_zones(idx,name,link,days) VALUES(1,'上班',0,'0,0,480,1080,480,1080,480,1080,480,1080,480,1080,0,0');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<8) INSERT INTO access_groups(id,name) SELECT 100+i,'門組'||i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<16000)
INSERT INTO users(user_no,card_tag,card_display,name,alias) SELECT i,65536+i,printf('1:%05d',i),'員工'||i,'員工'||i FROM n;
INSERT INTO person_identity(user_no) SELECT user_no FROM users WHERE user_no NOT IN (SELECT user_no FROM person_identity);
INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,1,101+user_no%8 FROM users;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50)
INSERT INTO configured_devices(device_key,address,node,name,model,door_name)
SELECT '10.0.1.'||i||':1621@'||i,'10.0.1.'||i||':1621',i,'卡機'||i,'E','門'||i FROM n;
INSERT INTO access_group_devices(group_id,device_key,door_bits) SELECT g.id,d.device_key,65535 FROM access_groups g,
  configured_devices d WHERE g.builtin='';
COMMIT;)"));
  // Two years of events spread over the controllers; one in 40 is a refusal.
  const std::string spacing = std::to_string(730LL * 86400 / events);
  must(db.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(events) +
               ") INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,name_snapshot,"
               "device_name_snapshot,device_node_snapshot,port,created_at,source_device) "
               "SELECT d,t,f,CASE f WHEN 11 THEN '允許｜刷卡' WHEN 5 THEN '拒絕｜無此門權限' ELSE '拒絕｜卡片無效' END,u,"
               "65536+u,'員工'||u,'卡機'||d,d,1,datetime(t,'+1 second'),'10.0.1.'||d||':1621@'||d "
               "FROM (SELECT datetime('2024-01-01','+'||(i*" + spacing + ")||' seconds') AS t,"
               "CASE WHEN i%80=0 THEN 3 WHEN i%80=40 THEN 5 ELSE 11 END AS f,1+(i*7919)%16000 AS u,1+i%50 AS d FROM n);"
               "COMMIT;"));
  // One attempt per person and controller: a verified write two years back, as after the first full sync.
  must(db.exec("BEGIN; INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
               "operation,started_at,finished_at,person_id) SELECT d.device_key,p.user_no,'t',1,65535,'verified','write',"
               "'2023-12-31 00:00:00','2023-12-31 00:00:01',p.id FROM person_identity p,configured_devices d; COMMIT;"));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return path;
}

vorn::core::Db& db_of(std::int64_t events) {
  static std::map<std::int64_t, vorn::core::Db> dbs;
  auto it = dbs.find(events);
  if (it == dbs.end()) {
    it = dbs.emplace(events, open(fixture(events))).first;
    auto& db = it->second;
    for (const char* q : {
             "SELECT event_time,id,COALESCE(event_name,'') FROM access_events WHERE user_no=?1 AND func_code IN "
             "(0,1,2,3,4,5,6,7,8,40,56,59) AND event_time<?2 AND source_device=?3 ORDER BY event_time DESC,id DESC "
             "LIMIT 1",
             "SELECT 1 FROM device_upload_attempts WHERE user_no=?1 AND device_key=?2 AND state='verified' AND "
             "COALESCE(finished_at,started_at)>datetime(?3,'utc') LIMIT 1",
             "SELECT state,finished_at FROM device_upload_attempts WHERE user_no=?1 AND device_key=?2 AND "
             "operation='readback' ORDER BY id DESC LIMIT 1"}) {
      auto plan = must(db.prepare(std::string("EXPLAIN QUERY PLAN ") + q));
      std::fprintf(stderr, "plan (%lld events) of %.60s...\n", static_cast<long long>(events), q);
      while (must(plan.step())) std::fprintf(stderr, "  %s\n", plan.text(3).c_str());
    }
  }
  return it->second;
}

vorn::access::DiagnoseRequest request(int i) {
  vorn::access::DiagnoseRequest r;
  r.user_no = static_cast<std::uint32_t>(1 + (i * 4801) % kPeople);
  r.device = key_of(1 + i % kControllers);
  r.door = 1;
  r.year = 2025, r.month = 6, r.day = 16, r.hour = 10, r.minute = 30;
  return r;
}

void BM_LatestRefusal(benchmark::State& state) {
  auto& db = db_of(state.range(0));
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(must(vorn::access::latest_refusal_event(db, request(i++))));
}
BENCHMARK(BM_LatestRefusal)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_Diagnose(benchmark::State& state) {
  auto& db = db_of(state.range(0));
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(must(vorn::access::diagnose_access(db, request(i++))));
}
BENCHMARK(BM_Diagnose)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_VerifiedWriteSearch(benchmark::State& state) {
  auto& db = db_of(state.range(0));
  int i = 0;
  for (auto _ : state) {
    const auto r = request(i++);
    benchmark::DoNotOptimize(must(vorn::events::verified_write_after(db, r.user_no, r.device, "2025-06-16 10:30:00")));
  }
}
BENCHMARK(BM_VerifiedWriteSearch)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The whole explanation of a refusal: the event, the person, the door test, the plan over 50 controllers, the
// upload states and the verified-write search.
void BM_ExplainRefusal(benchmark::State& state) {
  auto& db = db_of(state.range(0));
  std::vector<std::int64_t> ids;
  {
    auto s = must(db.prepare("SELECT id FROM access_events WHERE func_code=5 ORDER BY id LIMIT 200"));
    while (must(s.step())) ids.push_back(s.int64(0));
  }
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(must(vorn::events::explain_access_event(db, ids[i++ % ids.size()])));
}
BENCHMARK(BM_ExplainRefusal)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// POST /api/devices/sync for n people on one E-series controller that answers 20 ms late: each person costs a
// slot read and a name read, and every slot differs, so the job is made. The job is removed between runs.
void BM_DevicesSync(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  const std::string path = (vorn::bench::bench_dir() / "sync-request.db").string();
  auto sim = vorn::bench::slow_controller(vorn::sim::Series::E, 20);
  const std::string address = "127.0.0.1:" + std::to_string(sim->port());
  const std::string key = vorn::controller::format_device_key(address, 1);
  if (!std::filesystem::exists(path)) {
    auto db = open(path);
    must(db.exec(R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<16000)
INSERT INTO users(user_no,card_tag,name,alias) SELECT i,65536+i,'員工'||i,'員工'||i FROM n;
INSERT INTO person_identity(user_no) SELECT user_no FROM users WHERE user_no NOT IN (SELECT user_no FROM person_identity);
INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,(SELECT id FROM access_groups WHERE builtin='all') FROM users;
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i<50)
INSERT INTO configured_devices(device_key,address,node,name,model) SELECT '10.0.1.'||i||':1621@'||i,'10.0.1.'||i||':1621',i,'卡機'||i,'E' FROM n;
COMMIT;)"));
  }
  auto db = open(path);
  must(db.run("DELETE FROM configured_devices WHERE node=1"));
  must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,'測試機','E')", key,
              address));
  const auto controllers = must(vorn::controller::list_device_addresses(db));
  vorn::web::FormFields fields{{"device", key}};
  std::string users, tokens;
  for (int u = 1; u <= people; ++u) {
    const auto plan = must(vorn::sync::load_person_apply_plan(db, controllers, static_cast<std::uint32_t>(u)));
    if (u > 1) {
      users += ',';
      tokens += ',';
    }
    users += std::to_string(u);
    tokens += fmt::format("{}:{}", u, plan.preview_token);
  }
  fields["users"] = users;
  fields["preview_tokens"] = tokens;
  for (auto _ : state) {
    const std::string reply = vorn::devices::handle_devices_sync(fields, db, 1, controllers);
    state.PauseTiming();
    if (reply.find("\"ok\":true") == std::string::npos) {
      state.SkipWithError(reply.c_str());
      break;
    }
    must(db.exec("DELETE FROM apply_items; DELETE FROM apply_jobs"));
    state.ResumeTiming();
  }
  sim->stop();
}
BENCHMARK(BM_DevicesSync)->Arg(100)->Arg(1000)->Unit(benchmark::kSecond)->Apply(vorn::bench::three_runs);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
