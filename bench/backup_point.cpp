// Making a restore point of a large site's database: the whole point (online copy, journal switch, integrity and
// foreign-key checks, rename, digest, row) of a 100 MB and a 1 GB database, alone and while collection writes,
// and its two heaviest checks on their own.
//
// The writers are what a busy site does to the live file meanwhile: one connection inserting an event every
// 100 ms, and 50 controllers each inserting one event every 1.5 s, every insert its own committed transaction.
// The counter restarts says how often SQLite started the online copy over; the point holds one read transaction
// across its copy, so it should stay 0. BM_CopyWithoutHeldRead copies the way the steps would without it (each
// 100-page step with a read of its own), which another connection's commit sends back to the first page; it
// gives up after 60 s and reports how far it got.
//   build/release/bench/bench_backup_point
//   VORN_BENCH_DIR=/some/disk build/release/bench/bench_backup_point   (another file system)
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "backup/restore_points.h"
#include "backup/snapshot.h"
#include "bench_support.h"
#include "site_database.h"
#include "core/database.h"
#include "platform/files.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;
namespace fs = std::filesystem;

using vorn::bench::kMiB;
using vorn::bench::site_database;
using vorn::bench::Writers;

void clear_points(const std::string& path) {
  std::error_code ec;
  fs::remove_all(fs::path(path).parent_path() / "backups", ec);
}

// A whole restore point; arg 0 the size in MiB, arg 1 whether the writers run.
void BM_CreateBackupPoint(benchmark::State& state) {
  const std::string& path = site_database(state.range(0));
  auto db = must(vorn::core::open_database(path));
  std::unique_ptr<Writers> writers;
  if (state.range(1)) writers = std::make_unique<Writers>(path, 50);
  double size = 0;
  for (auto _ : state) {
    auto id = must(vorn::backup::create_backup_point(db, "手動建立的安全備份", vorn::backup::kKindRestoreGuard));
    state.PauseTiming();
    size = static_cast<double>(
        must(db.query_int("SELECT size_bytes FROM migration_backups WHERE id=?1", id)).value_or(0));
    clear_points(path);
    state.ResumeTiming();
  }
  state.counters["MiB"] = size / kMiB;
  if (writers) state.counters["events_written"] = static_cast<double>(writers->inserted());
}
BENCHMARK(BM_CreateBackupPoint)
    ->ArgsProduct({{100, 1024}, {0, 1}})
    ->ArgNames({"mib", "writers"})
    ->Unit(benchmark::kSecond)
    ->Apply(vorn::bench::three_runs);

// The online copy alone, with its steps and restarts counted; arg 0 the size, arg 1 the writers.
void BM_OnlineCopy(benchmark::State& state) {
  const std::string& path = site_database(state.range(0));
  auto db = must(vorn::core::open_database(path));
  std::unique_ptr<Writers> writers;
  if (state.range(1)) writers = std::make_unique<Writers>(path, 50);
  vorn::backup::OnlineCopyStats stats;
  for (auto _ : state) {
    const fs::path file = bench_dir() / "copy.sqlite";
    fs::remove(file);
    must(vorn::platform::create_private_file(file));
    stats = {};
    must(vorn::backup::copy_database_online(db, file, &stats));
  }
  state.counters["steps"] = stats.steps;
  state.counters["restarts"] = stats.restarts;
}
BENCHMARK(BM_OnlineCopy)
    ->ArgsProduct({{100, 1024}, {0, 1}})
    ->ArgNames({"mib", "writers"})
    ->Unit(benchmark::kMillisecond)
    ->Apply(vorn::bench::three_runs);

// The same copy with no read held across its steps, while the writers run: how often it starts over.
void BM_CopyWithoutHeldRead(benchmark::State& state) {
  const std::string& path = site_database(state.range(0));
  auto source = must(vorn::core::open_database(path));
  Writers writers(path, 50);
  int steps = 0, restarts = 0;
  bool finished = false;
  double copied_share = 0;
  for (auto _ : state) {
    const fs::path file = bench_dir() / "unheld.sqlite";
    fs::remove(file);
    auto dest = must(vorn::core::Db::open_raw(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    sqlite3_backup* b = sqlite3_backup_init(dest.raw(), "main", source.raw(), "main");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int last = -1, rc = SQLITE_OK, best = 0;
    while ((rc = sqlite3_backup_step(b, 100)) == SQLITE_OK && std::chrono::steady_clock::now() < until) {
      ++steps;
      int remaining = sqlite3_backup_remaining(b);
      if (last >= 0 && remaining > last) ++restarts;
      last = remaining;
      int total = sqlite3_backup_pagecount(b);
      if (total > 0) best = std::max(best, (total - remaining) * 100 / total);
    }
    finished = rc == SQLITE_DONE;
    copied_share = best;
    sqlite3_backup_finish(b);
  }
  state.counters["steps"] = steps;
  state.counters["restarts"] = restarts;
  state.counters["finished"] = finished ? 1 : 0;
  state.counters["best_pct"] = copied_share;
}
BENCHMARK(BM_CopyWithoutHeldRead)->Arg(100)->ArgName("mib")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The foreign-key check of a verified 1 GB snapshot, on its own thread as the checks run it.
void BM_ForeignKeyCheck(benchmark::State& state) {
  const std::string& path = site_database(state.range(0));
  const fs::path snapshot = bench_dir() / ("fk-" + std::to_string(state.range(0)) + ".sqlite");
  if (!fs::exists(snapshot)) must(vorn::backup::backup_database_to_file(path, snapshot));
  for (auto _ : state) must(vorn::backup::check_snapshot_foreign_keys(snapshot));
  state.counters["MiB"] = static_cast<double>(fs::file_size(snapshot)) / kMiB;
}
BENCHMARK(BM_ForeignKeyCheck)->Arg(1024)->ArgName("mib")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->UseRealTime();

// SHA-256 of a 1 GB snapshot through the 1 MiB buffer.
void BM_FileDigest(benchmark::State& state) {
  const std::string& path = site_database(state.range(0));
  const fs::path snapshot = bench_dir() / ("fk-" + std::to_string(state.range(0)) + ".sqlite");
  if (!fs::exists(snapshot)) must(vorn::backup::backup_database_to_file(path, snapshot));
  double bytes = 0;
  for (auto _ : state) bytes = static_cast<double>(must(vorn::backup::file_digest(snapshot)).size);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FileDigest)->Arg(1024)->ArgName("mib")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
