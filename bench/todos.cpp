// collect_todos for a full administrator (access, system, attendance and manager rights) on a large site:
// 10,000 people, 100 controllers, 5,000 open apply items in ten jobs and 1,000 pending requests. Reports the time
// per list (mean, median, p95 over 20 runs), the SQL statements one list runs and the number of items.
//   build/release/bench/bench_todos --benchmark_filter='people:10000'
// A small site (people:500) gives a quick pass.
#include "dashboard/todos.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench_support.h"
#include "core/database.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;
namespace core = vorn::core;

std::string build_site(int people, int controllers, int items, int requests) {
  const std::string file = (bench_dir() / ("todos-" + std::to_string(people) + ".db")).string();
  auto db = must(core::open_database(file));
  must(db.exec("BEGIN"));
  for (int u = 1; u <= people; ++u)  // every 50th pair of people shares a PIN
    must(db.run("INSERT INTO users(user_no,name,pin) VALUES(?1,?2,?3)", u, "員工" + std::to_string(u),
                u % 50 == 0 || u % 50 == 1 ? 100000 + u / 50 : 200000 + u));
  for (int c = 1; c <= controllers; ++c)
    must(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,?3,?4)",
                "10.0." + std::to_string(c / 200) + "." + std::to_string(c % 200) + ":1621@1",
                "10.0." + std::to_string(c / 200) + "." + std::to_string(c % 200) + ":1621", 1,
                "門" + std::to_string(c)));
  for (int j = 1; j <= 10; ++j) must(db.run("INSERT INTO apply_jobs(id,label) VALUES(?1,'套用')", j));
  static const char* kStates[] = {"queued", "review", "failed", "paused", "skipped"};
  for (int i = 0; i < items; ++i)
    must(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg) VALUES(?1,?2,?3,'f',?4,?5)",
                1 + i % 10, 1 + i % people,
                "10.0." + std::to_string((1 + i % controllers) / 200) + "." +
                    std::to_string((1 + i % controllers) % 200) + ":1621@1",
                kStates[i % 5], i % 10 == 4 ? "卡機離線" : ""));
  for (int r = 0; r < requests; ++r) {
    const int user = 1 + r % people;
    switch (r % 3) {
      case 0:
        must(
            db.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by,"
                   "created_at) VALUES(?1,'2026-01-05','2026-01-05','annual','休假',1,'2025-12-01 09:00:00')",
                   user));
        break;
      case 1:
        must(
            db.run("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,"
                   "requested_by,created_at) VALUES(?1,'2026-01-05','18:00','20:00','趕工',1,'2025-12-01 09:00:00')",
                   user));
        break;
      default:
        must(
            db.run("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                   "created_by,created_at) VALUES(?1,'2026-01-05','2026-01-05','09:00','in','忘打卡',1,"
                   "'2025-12-01 09:00:00')",
                   user));
    }
  }
  must(db.exec("COMMIT"));
  return file;
}

int count_statement(unsigned, void* counter, void*, void*) {
  ++*static_cast<long long*>(counter);
  return 0;
}

// Args: people, controllers, open apply items, pending requests.
void BM_CollectTodos(benchmark::State& state) {
  static std::map<std::int64_t, std::string> sites;
  const int people = static_cast<int>(state.range(0));
  auto it = sites.find(people);
  if (it == sites.end())
    it = sites
             .emplace(people, build_site(people, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
                                         static_cast<int>(state.range(3))))
             .first;
  auto db = must(core::open_database(it->second));
  vorn::auth::SessionDomains admin;
  admin.access = admin.system = admin.attendance = admin.is_manager = true;
  admin.account_id = 1;
  long long statements = 0;
  sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, count_statement, &statements);
  long long lists = 0;
  std::size_t items = 0, failures = 0;
  for (auto _ : state) {
    auto collected = vorn::dashboard::collect_todos(db, admin);
    items = collected.items.size();
    failures = collected.failures.size();
    benchmark::DoNotOptimize(collected);
    ++lists;
  }
  state.counters["queries"] = static_cast<double>(statements) / static_cast<double>(lists);
  state.counters["items"] = static_cast<double>(items);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_CollectTodos)
    ->Args({10000, 100, 5000, 1000})
    ->Args({500, 10, 200, 50})
    ->ArgNames({"people", "controllers", "items", "requests"})
    ->Apply(vorn::bench::twenty_runs);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
