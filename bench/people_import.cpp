// The people import of a large site on a real database file under synchronous=FULL. Every row carries an
// employee number, a card, a PIN, a department (one new department per 100 rows), a job title, a start date, a
// phone and a lift-free access default, so each of the parser's passes and the apply's writes does its work.
//
//   BM_Preview/rows: the whole preview of a table of new people against a site of 16,000 people (50,000 rows is
//     the parser's limit; the preview reads only).
//   BM_ApplyTransaction/rows/update: apply_import_rows between BEGIN IMMEDIATE and COMMIT, the time every other
//     writer waits (their busy timeout is 10 s). update 0: new people into an empty site; 1: the same table again
//     with mode=update over the people the first run made. A site holds at most 16,000 people.
//   BM_ApplyWithRestorePoints/rows: the route's whole apply: the preview, the restore point before, the
//     transaction and the restore point after.
// peak_rss_MiB is the process's peak resident memory during the run (reset before each benchmark).
//   build/release/bench/bench_people_import
//   build/release/bench/bench_people_import --benchmark_filter='BM_ApplyTransaction/16000'
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "backup/restore_points.h"
#include "bench_support.h"
#include "core/database.h"
#include "people_io/import_apply.h"
#include "people_io/import_routes.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

std::string people_table(std::int64_t rows, bool with_positions) {
  std::string t = "user_no,name,emp_id,card,pin,部門,職稱,到職日,phone\n";
  t.reserve(static_cast<std::size_t>(rows) * 80);
  for (std::int64_t i = 1; i <= rows; ++i)
    t += fmt::format("{},員工{},N{},{},{},部門{},專員,2024-01-{:02},09{:08}\n", with_positions ? std::to_string(i) : "",
                     i, i, 2'000'000 + i, i, i / 100, i % 28 + 1, i);
  return t;
}

vorn::core::Db fresh_site(const std::string& path, std::int64_t existing_people) {
  vorn::bench::remove_database_files(path);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path() / "backups");
  auto db = must(vorn::core::open_database(path));
  must(db.exec("INSERT OR REPLACE INTO app_settings(key,value) VALUES('user_capacity','16000');"
               "INSERT INTO hr_positions(name) VALUES('專員')"));
  must(db.exec("BEGIN"));
  for (std::int64_t u = 1; u <= existing_people; ++u)
    must(db.run("INSERT INTO users(user_no,card_tag,card_display,emp_id,name) VALUES(?1,?2,'',?3,'王小明')", u,
                1'000'000 + u, fmt::format("E{}", u)));
  must(db.exec("COMMIT"));
  return db;
}

void reset_peak_memory() { vorn::bench::restart_peak_resident(); }

void report(benchmark::State& state, std::int64_t rows) {
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(vorn::bench::peak_resident_kib()) / 1024.0;
}

void BM_Preview(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const std::string path = (bench_dir() / "preview.db").string();
  auto db = fresh_site(path, 16000);
  const std::string table = people_table(rows, false);
  reset_peak_memory();
  for (auto _ : state) {
    const std::string json = vorn::people_io::preview_people_import(db, table, false, std::nullopt);
    if (!json.starts_with("{\"ok\":true")) state.SkipWithError(json.substr(0, 300).c_str());
    benchmark::DoNotOptimize(json);
  }
  report(state, rows);
}

void BM_ApplyTransaction(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const bool update = state.range(1) != 0;
  const std::string path = (bench_dir() / "apply.db").string();
  const std::string table = people_table(rows, true);
  std::optional<vorn::core::Db> db;
  reset_peak_memory();
  for (auto _ : state) {
    state.PauseTiming();
    db.reset();  // closing checkpoints the WAL: not part of the measurement
    db.emplace(fresh_site(path, 0));
    if (update) {
      auto tx = must(vorn::core::Transaction::begin(*db));
      must(vorn::people_io::apply_import_rows(*db, table, false, std::nullopt, std::nullopt, {}));
      must(tx.commit());
    }
    state.ResumeTiming();
    auto tx = must(vorn::core::Transaction::begin(*db));
    auto summary = vorn::people_io::apply_import_rows(*db, table, update, std::nullopt, std::nullopt, {});
    if (!summary) state.SkipWithError(summary.error().message.c_str());
    must(tx.commit());
  }
  report(state, rows);
}

void BM_ApplyWithRestorePoints(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const std::string path = (bench_dir() / "route.db").string();
  const std::string table = people_table(rows, true);
  std::optional<vorn::core::Db> db;
  reset_peak_memory();
  for (auto _ : state) {
    state.PauseTiming();
    db.reset();
    db.emplace(fresh_site(path, 0));
    state.ResumeTiming();
    auto summary = vorn::people_io::apply_people_import(*db, table, false, std::nullopt, std::nullopt,
                                                          vorn::backup::create_backup_point);
    if (!summary) state.SkipWithError(summary.error().message.c_str());
  }
  report(state, rows);
}

}  // namespace

BENCHMARK(BM_Preview)->ArgName("rows")->Arg(5000)->Arg(16000)->Arg(50000)->Unit(benchmark::kMillisecond)
    ->Apply(vorn::bench::three_runs);
BENCHMARK(BM_ApplyTransaction)->ArgNames({"rows", "update"})->ArgsProduct({{5000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->Apply(vorn::bench::three_runs);
BENCHMARK(BM_ApplyWithRestorePoints)->ArgName("rows")->Arg(5000)->Arg(16000)->Unit(benchmark::kMillisecond)
    ->Apply(vorn::bench::three_runs);

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
