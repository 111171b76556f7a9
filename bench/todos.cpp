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
#include "todo_site.h"

namespace {

using vorn::bench::must;
namespace core = vorn::core;

// Args: people, controllers, open apply items, pending requests.
void BM_CollectTodos(benchmark::State& state) {
  static std::map<std::int64_t, std::string> sites;
  const int people = static_cast<int>(state.range(0));
  auto it = sites.find(people);
  if (it == sites.end())
    it = sites
             .emplace(people, vorn::bench::build_todo_site(people, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
                                         static_cast<int>(state.range(3))))
             .first;
  auto db = must(core::open_database(it->second));
  vorn::web::SessionDomains admin;
  admin.access = admin.system = admin.attendance = admin.is_manager = true;
  admin.account_id = 1;
  long long statements = 0;
  vorn::bench::count_statements(db, &statements);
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
