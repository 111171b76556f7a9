#pragma once
// What the benchmark programs share: a scratch folder of the run's own, set-up steps that abort loudly, and the
// main that runs the benchmarks and then removes the folder.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "platform/result.h"

namespace vorn::bench {

// A folder made once per run under $VORN_BENCH_DIR (to measure another file system) or the temp directory.
// run_benchmarks removes it.
inline const std::filesystem::path& bench_dir() {
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("VORN_BENCH_DIR");
    std::filesystem::path root = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    std::string tmpl = (root / "vorn-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return std::filesystem::path(tmpl);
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

// The body of main: runs the benchmarks the command line selects, then removes bench_dir().
inline int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(bench_dir(), ec);
  return 0;
}

}  // namespace vorn::bench
