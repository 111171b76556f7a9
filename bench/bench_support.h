#pragma once
// What the benchmark programs share: a scratch folder of the run's own, set-up steps that abort loudly, and the
// main that runs the benchmarks and then removes the folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process_usage.h"
#include "platform/result.h"

namespace vorn::bench {

// A folder made once per run under $VORN_BENCH_DIR (to measure another file system) or the temp directory.
// run_benchmarks removes it.
inline const std::filesystem::path& bench_dir() {
  static const std::filesystem::path dir = [] {
    const auto base = platform::get_environment_variable("VORN_BENCH_DIR");
    const std::filesystem::path root =
        base && !base->empty() ? std::filesystem::path(*base) : std::filesystem::temp_directory_path();
    auto made = platform::make_unique_folder(root / "vorn-bench-");
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().message.c_str());
      std::abort();
    }
    return *made;
  }();
  return dir;
}

// A set-up step that fails would make every figure meaningless: print its message and abort.
inline void must(const Result<void>& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    std::abort();
  }
}
template <typename T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    std::abort();
  }
  return std::move(*r);
}

// Removes a database file with its WAL and shared-memory files, so that the next open starts a new database.
inline void remove_database_files(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// The 95th percentile of a benchmark's repetitions (ComputeStatistics("p95", p95)).
inline double p95(const std::vector<double>& v) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(s.size())))];
}

// One timed run per repetition, 20 repetitions, reported in milliseconds as mean, median, deviation and p95:
// BENCHMARK(BM_x)->Args(...)->Apply(vorn::bench::twenty_runs).
inline void twenty_runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ComputeStatistics("p95", p95)->ReportAggregatesOnly(true);
}

// One timed run per repetition, 3 repetitions, aggregates only, on the wall clock (for runs of seconds, where the
// unit is set beside it): BENCHMARK(BM_x)->Unit(benchmark::kSecond)->Apply(vorn::bench::three_runs).
inline void three_runs(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
}

// The process's resident memory now and its peak, in KiB (-1 when the system cannot say). The peak starts again
// from the present size at restart_peak_resident where the system allows it (Linux); on Windows it covers the
// whole run so far.
inline long resident_kib() { return static_cast<long>(platform::resident_memory().kib); }
inline long peak_resident_kib() { return static_cast<long>(platform::resident_memory().peak_kib); }
inline void restart_peak_resident() { (void)platform::restart_resident_peak(); }

// The body of main: runs the benchmarks the command line selects, then `finish` (to stop what they started),
// then removes bench_dir().
inline int run_benchmarks(int argc, char** argv, void (*finish)() = nullptr) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (finish) finish();
  std::error_code ec;
  std::filesystem::remove_all(bench_dir(), ec);
  return 0;
}

}  // namespace vorn::bench
