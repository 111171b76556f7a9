// The scheduling workbench at the size of a large site: arrangement resolution per second on a 16,000-person
// site (plan-based days and a month of published days each, half a million published rows), with the thread's
// plan cache and with it emptied before every resolution; a publish of 15,500 edits (500 people × 31 days) on
// that site, its wall time and how long it holds the write lock, with collection writing events beside it; and
// one grid page of 50 people × 31 days on a 5,000-person plan-based site, its time and statements per request.
//   build/release/bench/bench_workbench
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "attendance/dates.h"
#include "attendance/workbench_days.h"
#include "attendance/workbench_grid.h"
#include "attendance/workbench_resolve.h"
#include "attendance/workbench_versions.h"
#include "bench_support.h"
#include "core/database.h"
#include "site_database.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;
namespace att = vorn::attendance;
namespace core = vorn::core;

att::Shift shift(std::string name, std::vector<att::Span> segments, std::vector<att::Span> breaks = {}) {
  att::Shift s;
  s.name = std::move(name);
  s.segments = std::move(segments);
  s.breaks = std::move(breaks);
  s.color = "blue";
  return s;
}

// Four plans as a site has them: office weeks, a two-shift week, a smart week and a four-day rotation.
std::vector<att::Plan> site_plans() {
  const att::Arrangement office{"work", {shift("日班", {{480, 1020}}, {{720, 780}})}, ""};
  const att::Arrangement split{"work", {shift("早班", {{360, 720}}), shift("晚班", {{780, 1140}})}, ""};
  const att::Arrangement night{"work", {shift("夜班", {{1320, 1800}}, {{1560, 1590}})}, ""};
  const att::Arrangement rest{"rest", {}, ""};
  std::vector<att::Plan> plans(4);
  plans[0] = {"行政", "fixed", {office, office, office, office, office, rest, rest}, "", "follow"};
  plans[1] = {"兩班", "fixed", {split, split, split, split, split, split, rest}, "", "rest"};
  plans[2] = {"萬能", "smart", {office, office, office, office, office, office, office}, "", "follow"};
  plans[3] = {"輪班", "rotation", {office, night, rest, rest}, "2024-01-01", "follow"};
  return plans;
}

// A site of `people` with identities, twenty departments, one of the four plans each, the year's holidays and,
// when asked, a published January 2025 for everyone.
std::string build_site(const std::string& name, int people, bool published_month) {
  const std::string path = (bench_dir() / name).string();
  auto db = must(core::open_database(path));
  must(db.exec("BEGIN"));
  for (int d = 1; d <= 20; ++d) must(db.run("INSERT INTO hr_departments(name) VALUES(?1)", "部門" + std::to_string(d)));
  std::vector<std::int64_t> plan_ids;
  for (const att::Plan& p : site_plans()) {
    must(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'plan',?1,?2,1)",
                p.name, att::write_plan_json(p)));
    plan_ids.push_back(db.last_insert_rowid());
    must(db.run("UPDATE attendance_wb_versions SET family=id WHERE id=?1", plan_ids.back()));
  }
  for (const char* h : {"2025-01-01", "2025-01-28", "2025-01-29", "2025-02-28", "2025-04-04", "2025-05-01"})
    must(db.run("INSERT INTO attendance_calendar(date,kind,name) VALUES(?1,'holiday','國定假日')", h));
  must(db.run("INSERT INTO attendance_calendar(date,kind,name) VALUES('2025-02-08','workday','補班')"));
  const std::string rest = att::write_arrangement_json(att::Arrangement{"rest", {}, "排休"});
  for (int u = 1; u <= people; ++u) {
    must(db.run("INSERT INTO users(user_no,emp_id,name) VALUES(?1,?2,?3)", u, "E" + std::to_string(u),
                "員工" + std::to_string(100000 + u)));
    must(db.run("INSERT INTO person_identity(user_no) SELECT ?1 WHERE NOT EXISTS(SELECT 1 FROM person_identity "
                "WHERE user_no=?1 AND retired_at IS NULL)",
                u));
    const std::int64_t person = must(db.query_int("SELECT id FROM person_identity WHERE user_no=?1", u)).value();
    must(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(?1,?2,'2024-01-01')",
                person, u % 20 + 1));
    must(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) "
                "VALUES(?1,?2,'2024-01-01',1)",
                person, plan_ids[static_cast<std::size_t>(u % 4)]));
    if (published_month)
      for (int day = 1; day <= 31; ++day)
        must(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                    "VALUES(?1,?2,?3,'月排班',1)",
                    person, "2025-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day), rest));
  }
  must(db.exec("COMMIT"));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return path;
}

const std::string& large_site() {
  static const std::string path = build_site("site-16000.db", 16000, true);
  return path;
}

const std::string& grid_site() {
  static const std::string path = build_site("site-5000.db", 5000, false);
  return path;
}

// Resolutions of person-days over January (published) and February (plan and calendar) 2025, one per iteration.
void BM_ResolveArrangement(benchmark::State& state) {
  const bool cache = state.range(0) == 1;
  auto db = must(core::open_database(large_site()));
  std::vector<vorn::web::CivilDate> days;
  for (int i = 0; i < 59; ++i) days.push_back(must(att::add_days(att::parse_ymd("2025-01-01").value(), i)));
  att::clear_plan_cache();
  std::int64_t n = 0, found = 0;
  for (auto _ : state) {
    if (!cache) att::clear_plan_cache();
    const std::int64_t person = n % 16000 + 1;
    auto r = must(att::resolve_arrangement(db, person, days[static_cast<std::size_t>((n / 16000 + n) % 59)]));
    found += r.has_value();
    benchmark::DoNotOptimize(r);
    ++n;
  }
  state.counters["resolutions_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  if (found != n) state.SkipWithError("a person-day resolved to nothing");
}
BENCHMARK(BM_ResolveArrangement)->ArgName("plan_cache")->Arg(1)->Arg(0)->MinTime(2.0);

// 15,500 edits: 500 people × 31 days of March 2025, each a two-shift day, published in one transaction while
// one writer stores an event every 100 ms and five controllers one every 1.5 s.
void BM_Publish15500(benchmark::State& state) {
  const std::string& path = large_site();
  auto db = must(core::open_database(path));
  const att::Arrangement day{"work", {shift("早班", {{360, 720}}), shift("晚班", {{780, 1140}})}, "調班"};
  att::Batch batch;
  batch.reason = "三月排班";
  for (std::uint32_t u = 1; u <= 500; ++u)
    for (int d = 1; d <= 31; ++d)
      batch.edits.push_back({u * 31, "2025-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d), day});
  double lock_ms = 0, writer_wait_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    batch.revision = must(att::read_wb_revision(db));
    std::optional<vorn::bench::Writers> writers;
    writers.emplace(path, 5);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto reply = att::in_workbench_write(db, [&] { return att::save_wb_days(db, batch, 1, true); });
    lock_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    must(reply);
    writer_wait_ms = std::max(writer_wait_ms, writers->longest_wait_ms());
    writers.reset();
    state.ResumeTiming();
  }
  state.counters["lock_hold_ms"] = lock_ms;
  state.counters["writer_longest_wait_ms"] = writer_wait_ms;
}
BENCHMARK(BM_Publish15500)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::three_runs);

int count_statement(unsigned, void* counter, void*, void*) {
  ++*static_cast<long long*>(counter);
  return 0;
}

// One page of 50 people × 31 days of March 2025 on the 5,000-person site, the department filter narrowing it to
// 250 people, the page in the middle.
void BM_Grid(benchmark::State& state) {
  auto db = must(core::open_database(grid_site()));
  long long statements = 0;
  sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, count_statement, &statements);
  long long requests = 0;
  std::size_t cells = 0;
  for (auto _ : state) {
    auto g = must(att::workbench_grid(db, "2025-03-01", 31, "", "部門7", 3));
    cells = 0;
    for (const auto& p : g["people"]) cells += p["days"].size();
    benchmark::DoNotOptimize(g);
    ++requests;
  }
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["statements_per_request"] = static_cast<double>(statements) / static_cast<double>(requests);
}
BENCHMARK(BM_Grid)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
