// The full restore of a large site's 1 GB database while the program runs: the guard point, the staged copy of
// the source with its list and hold, the online copy into the live connection and the integrity check after it.
// Beside it one writer inserts an event every 100 ms as collection would; kept_out_ms is the longest time one
// insert waited from its first BEGIN IMMEDIATE to its commit (retrying while the database is busy): the copy
// into the live file is one write transaction, so this is about the length of that copy.
// BM_Import128 loads a 128 MiB backup file held in memory; extra_rss_mib is how far the process's peak resident
// memory rose above what it held with the body already in memory.
//   build/release/bench/bench_restore
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "backup/external_backup.h"
#include "backup/full_restore.h"
#include "backup/restore_points.h"
#include "backup/snapshot.h"
#include "bench_support.h"
#include "controller/collection_hold.h"
#include "core/database.h"
#include "platform/read_file.h"
#include "site_database.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::kMiB;
using vorn::bench::must;
using vorn::bench::site_database;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class KeptOutWriter {
 public:
  explicit KeptOutWriter(const std::string& path) : thread_([this, path] { run(path); }) {}
  ~KeptOutWriter() {
    stop_ = true;
    thread_.join();
  }
  double longest_ms() const { return static_cast<double>(longest_us_.load()) / 1000.0; }
  long long written() const { return written_.load(); }

 private:
  void run(const std::string& path) {
    auto db = must(vorn::core::open_database(path));
    for (std::int64_t i = 0; !stop_; ++i) {
      const auto start = Clock::now();
      while (!stop_) {
        auto tx = vorn::core::Transaction::begin(db, vorn::core::Transaction::Kind::immediate);
        if (tx && db.run("INSERT INTO access_events(node,event_time,func_code,user_no,card_tag) "
                         "VALUES(200,datetime('now','localtime'),1,?1,?1)",
                         i) &&
            tx->commit())
          break;
      }
      const long long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      if (us > longest_us_) longest_us_ = us;
      ++written_;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long long> longest_us_{0};
  std::atomic<long long> written_{0};
  std::thread thread_;
};

void remove_points_but(vorn::core::Db& db, const std::string& keep) {
  for (auto stmt = must(db.prepare("SELECT path FROM migration_backups")); must(stmt.step());)
    if (stmt.text(0) != keep) fs::remove(stmt.text(0));
  must(db.run("DELETE FROM migration_backups WHERE path<>?1", keep));
  must(db.exec("DELETE FROM app_settings WHERE key LIKE 'restore_collection_hold%'"));
  vorn::controller::set_collection_hold_flag(false);
}

// Arg 0 the size in MiB, arg 1 whether the writer runs.
void BM_Restore(benchmark::State& state) {
  const std::string& path = site_database(state.range(0));
  auto db = must(vorn::core::open_database(path));
  const std::int64_t source = must(vorn::backup::create_backup_point(db, "來源點", "restored_point"));
  const std::string source_path = must(db.query_text("SELECT path FROM migration_backups WHERE id=?1", source)).value();
  double kept_out = 0;
  double written = 0;
  for (auto _ : state) {
    std::unique_ptr<KeptOutWriter> writer;
    if (state.range(1)) writer = std::make_unique<KeptOutWriter>(path);
    const vorn::backup::Outcome out =
        vorn::backup::restore_backup_point(db, must(db.query_int("SELECT max(id) FROM migration_backups WHERE path=?1",
                                                                 source_path)).value(), 1);
    state.PauseTiming();
    if (out.failed) state.SkipWithError(out.message.c_str());
    if (writer) {
      kept_out = writer->longest_ms();
      written = static_cast<double>(writer->written());
      writer.reset();
    }
    remove_points_but(db, source_path);
    state.ResumeTiming();
  }
  state.counters["MiB"] = static_cast<double>(fs::file_size(source_path)) / kMiB;
  if (state.range(1)) {
    state.counters["kept_out_ms"] = kept_out;
    state.counters["events_written"] = written;
  }
}
BENCHMARK(BM_Restore)
    ->ArgsProduct({{1024}, {0, 1}})
    ->ArgNames({"mib", "writer"})
    ->Unit(benchmark::kSecond)
    ->Apply(vorn::bench::three_runs);

long peak_rss_kib() { return vorn::bench::peak_resident_kib(); }

void BM_Import128(benchmark::State& state) {
  // A snapshot grown to exactly 128 MiB.
  const fs::path file = bench_dir() / "import-128.sqlite";
  {
    const fs::path live = bench_dir() / "import-live.db";
    auto db = must(vorn::core::open_database(live.string()));
    must(vorn::backup::backup_database_to_file(live, file));
    auto f = must(vorn::core::Db::open_raw(file.string(), SQLITE_OPEN_READWRITE));
    must(f.exec("PRAGMA page_size=65536; VACUUM; CREATE TABLE pad(b BLOB);"));
    const std::int64_t pages = static_cast<std::int64_t>(vorn::backup::kMaxExternalBackupBytes) / 65536;
    const std::int64_t base = must(f.query_int("PRAGMA page_count")).value_or(0);
    must(f.run("INSERT INTO pad VALUES(zeroblob(?1))", (pages - base - 20) * 65000));
    while (must(f.query_int("PRAGMA page_count")).value_or(0) < pages)
      must(f.exec("INSERT INTO pad VALUES(zeroblob(30000))"));
  }
  const std::string body = must(vorn::platform::read_file(file));
  auto db = must(vorn::core::open_database((bench_dir() / "import-live.db").string()));
  const long before = peak_rss_kib();
  for (auto _ : state) {
    must(vorn::backup::load_external_backup(db, body, "import-128.sqlite"));
    state.PauseTiming();
    remove_points_but(db, "");
    state.ResumeTiming();
  }
  state.counters["body_mib"] = static_cast<double>(body.size()) / kMiB;
  state.counters["peak_rss_mib"] = static_cast<double>(peak_rss_kib()) / 1024;
  state.counters["extra_rss_mib"] = static_cast<double>(peak_rss_kib() - before) / 1024;
}
BENCHMARK(BM_Import128)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
