// The command-line imports of the legacy files as an operator runs them: a Default.usr of 5,000 people and a
// day's punch file of 40,000 punches (5,000 positions with all eight slots filled), each written in its one
// transaction on a real database file under synchronous=FULL. "Fresh" imports into a new database; "again"
// imports the same file a second time (every person updated, every punch already stored).
//   build/release/bench/bench_legacy_import
//   VORN_BENCH_DIR=/some/disk build/release/bench/bench_legacy_import   (another file system)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/legacy_import.h"
#include "bench_support.h"
#include "core/database.h"

namespace {

constexpr std::size_t kPeople = 5000;

void put_u16(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}

std::string user_file() {
  std::string bytes((kPeople + 1) * 576, '\0');
  for (std::size_t i = 1; i <= kPeople; ++i) {
    std::size_t r = i * 576;
    put_u16(bytes, r + 2, static_cast<std::uint16_t>(i));
    put_u16(bytes, r + 12, 7);
    std::u16string name = u"員工" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    for (std::size_t k = 0; k < name.size(); ++k) put_u16(bytes, r + 56 + 2 * k, name[k]);
  }
  return bytes;
}

std::string punch_file() {
  std::string bytes((kPeople + 1) * 48, '\0');
  for (std::size_t i = 1; i <= kPeople; ++i) {
    for (std::size_t s = 0; s < 8; ++s) put_u16(bytes, i * 48 + 28 + 2 * s, static_cast<std::uint16_t>(420 + 60 * s + i % 50));
  }
  return bytes;
}

vorn::core::Db fresh_database(const std::filesystem::path& path) {
  vorn::bench::remove_database_files(path.string());
  return vorn::bench::must(vorn::core::open_database(path.string()));
}

template <typename Import>
void run_import(benchmark::State& state, const std::string& file, bool again, std::size_t items, Import import) {
  auto path = vorn::bench::bench_dir() / "legacy.db";
  for (auto _ : state) {
    state.PauseTiming();
    auto db = fresh_database(path);
    if (again && !import(db, file)) std::abort();
    state.ResumeTiming();
    auto count = import(db, file);
    if (!count) state.SkipWithError(count.error().message.c_str());
    benchmark::DoNotOptimize(count);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ImportUsers(benchmark::State& state) {
  static const std::string file = user_file();
  run_import(state, file, state.range(0) != 0, kPeople,
             [](vorn::core::Db& db, const std::string& f) { return vorn::app::import_user_records(db, f); });
}

void BM_ImportPunches(benchmark::State& state) {
  static const std::string file = punch_file();
  run_import(state, file, state.range(0) != 0, kPeople * 8, [](vorn::core::Db& db, const std::string& f) {
    return vorn::app::import_punch_records(db, "2025-03-03", f);
  });
}

}  // namespace

BENCHMARK(BM_ImportUsers)->ArgName("again")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPunches)->ArgName("again")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
