// The nightly backup of a large site's 1 GB database as the scheduler runs it: the local restore point, the second
// copy through its 8 KiB buffer, its snapshot checks and the two digests, then both retentions; alone and while
// collection inserts an event every 100 ms. longest_wait_ms is the longest time one of those inserts took from its
// BEGIN IMMEDIATE to its commit: the run holds no lock that collection waits for, so it should stay small.
//   build/release/bench/bench_daily_backup
//   VORN_BENCH_DIR=/some/disk build/release/bench/bench_daily_backup   (another file system)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "backup/scheduled_backup.h"
#include "bench_support.h"
#include "platform/environment.h"
#include "core/database.h"
#include "site_database.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::kMiB;
using vorn::bench::must;
using vorn::bench::site_database;
using vorn::bench::Writers;
namespace fs = std::filesystem;

// Arg 0 the size in MiB, arg 1 whether the writer runs.
void BM_DailyBackup(benchmark::State& state) {
  const std::string& path = site_database(state.range(0));
  // The default secondary folder is a drive path: it maps into the scratch folder.
  const fs::path drives = bench_dir() / "drives";
  vorn::platform::set_environment_variable("VORN_WINDOWS_ROOT", drives.string());
  auto db = must(vorn::core::open_database(path));
  std::unique_ptr<Writers> writers;
  if (state.range(1)) writers = std::make_unique<Writers>(path, 0);
  int day = 0;
  double copied = 0;
  for (auto _ : state) {
    char date[16];
    // Each run clears the day's records, so the days of one month serve again: a 32nd day is no date.
    std::snprintf(date, sizeof date, "2027-01-%02d", day++ % 28 + 1);
    must(vorn::backup::run_scheduled_backup(path, date));
    state.PauseTiming();
    copied = static_cast<double>(must(db.query_int("SELECT size_bytes FROM migration_backups")).value_or(0));
    must(db.exec("DELETE FROM scheduled_backup_runs; DELETE FROM migration_backups"));
    std::error_code ec;
    fs::remove_all(fs::path(path).parent_path() / "backups", ec);
    fs::remove_all(drives, ec);
    state.ResumeTiming();
  }
  state.counters["MiB"] = copied / kMiB;
  if (writers) {
    state.counters["longest_wait_ms"] = writers->longest_wait_ms();
    state.counters["events_written"] = static_cast<double>(writers->inserted());
  }
}
BENCHMARK(BM_DailyBackup)
    ->ArgsProduct({{1024}, {0, 1}})
    ->ArgNames({"mib", "writers"})
    ->Unit(benchmark::kSecond)
    ->Apply(vorn::bench::three_runs);

// The same writer for 20 s with no backup running: the longest wait the disk gives it anyway, for comparison.
void BM_WriterAlone(benchmark::State& state) {
  const std::string& path = site_database(state.range(0));
  double longest = 0;
  long long written = 0;
  for (auto _ : state) {
    Writers writers(path, 0);
    std::this_thread::sleep_for(std::chrono::seconds(20));
    longest = writers.longest_wait_ms();
    written = writers.inserted();
  }
  state.counters["longest_wait_ms"] = longest;
  state.counters["events_written"] = static_cast<double>(written);
}
BENCHMARK(BM_WriterAlone)->Arg(1024)->ArgName("mib")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
