// The off-site backup against the fake cloud on loopback: the upload of a 100 MiB database (time, the peak
// memory it adds, the compression ratio) and the fetch of a 128 MiB copy into a restore point (the peak memory
// it adds). The fake runs in a child process, so the figures are the client's alone: the upload holds only the
// compressed body (the file is read 1 MiB at a time), the fetch only the decompressed copy (the download streams
// through its digest and the decompression as it arrives).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "bench_support.h"
#include "cloud/cloud_backup.h"
#include "cloud/cloud_state.h"
#include "core/database.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

// A system database of about `bytes` with an extra table of event-like rows: times, card numbers, controller names and a little
// noise, so that it compresses as a site's data does rather than as zeros.
void make_database(const std::string& path, std::uint64_t bytes) {
  vorn::bench::remove_database_files(path);
  auto db = must(vorn::core::open_database(path));  // the system's own tables, which an import requires
  must(db.exec("PRAGMA synchronous=OFF;"
               "CREATE TABLE ev(id INTEGER PRIMARY KEY, at TEXT, card TEXT, device TEXT, kind INTEGER, note TEXT)"));
  const std::int64_t page = must(db.query_int("PRAGMA page_size")).value_or(4096);
  std::mt19937_64 gen(42);
  must(db.exec("BEGIN"));
  for (std::int64_t i = 0;; ++i) {
    // The page count, not the file's size: inside the transaction the pages wait in the cache.
    if (i % 2000 == 0 && must(db.query_int("PRAGMA page_count")).value_or(0) * page >= static_cast<std::int64_t>(bytes))
      break;
    char at[32], card[16], device[32], note[40];
    std::snprintf(at, sizeof at, "2026-%02d-%02d %02d:%02d:%02d", int(1 + i / 2'000'000 % 12), int(1 + i / 70'000 % 28),
                  int(i / 3000 % 24), int(i / 50 % 60), int(i % 60));
    std::snprintf(card, sizeof card, "%010llu", static_cast<unsigned long long>(gen() % 16000 + 1'000'000));
    std::snprintf(device, sizeof device, "大門讀卡機-%02d", int(gen() % 50));
    std::snprintf(note, sizeof note, "%016llx", static_cast<unsigned long long>(gen()));
    auto stmt = must(db.prepare("INSERT INTO ev(at,card,device,kind,note) VALUES(?1,?2,?3,?4,?5)"));
    must(stmt.bind_all(std::string(at), std::string(card), std::string(device), static_cast<std::int64_t>(gen() % 8),
                       std::string(note, i % 4 == 0 ? 16 : 0)));
    must(stmt.run());
  }
  must(db.exec("COMMIT"));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// The fake cloud in a child process (this program again, run with --fake-cloud): it knows the site s1/k1 and,
// when given, keeps the file as the copy of 2026-05-01. It stops when its standard input ends.
struct ChildCloud {
  explicit ChildCloud(const std::string& copy_of = "")
      : child(must(vorn::platform::WatchedProcess::start(must(vorn::platform::own_program_path()).string(),
                                                          {"--fake-cloud", copy_of},
                                                          vorn::platform::WatchedProcess::Watch::output,
                                                          vorn::platform::WatchedProcess::Input::held))) {
    std::string line;
    char buf[64];
    while (line.find('\n') == std::string::npos) {
      auto n = child.read_some(buf, sizeof buf, 60000);
      if (!n || *n == 0) std::abort();
      line.append(buf, *n);
    }
    port = static_cast<std::uint16_t>(std::stoi(line));
  }
  ~ChildCloud() {
    child.close_input();
    if (!child.ended_within(30000)) child.kill();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  vorn::platform::WatchedProcess child;
  std::uint16_t port = 0;
};

// The child's side of ChildCloud: prints the port, serves until its standard input ends.
int serve_fake_cloud(const std::string& copy_of) {
  vorn::fake_cloud::FakeCloud fake;
  fake.add_site_as("s1", "k1", "a@b.example");
  if (!copy_of.empty()) {
    std::ifstream in(copy_of, std::ios::binary);
    fake.add_backup_copy("2026-05-01", std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::printf("%u\n", static_cast<unsigned>(fake.port()));
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  fake.stop();
  return 0;
}

std::string registered_site(const std::string& name, const std::string& base) {
  const std::string db_path = (bench_dir() / name / "vorn.db").string();
  std::filesystem::create_directories(bench_dir() / name);
  (void)must(vorn::core::open_database(db_path));
  vorn::cloud::CloudState s;
  // Copied from strings: MinGW's g++ 12 at -O3 warns, wrongly, that a short literal assigned here reads an
  // uninitialised byte.
  const std::string site_id = "s1", secret = "k1";
  s.site_id = site_id;
  s.secret = secret;
  must(vorn::cloud::save_cloud_state(db_path, s));
  vorn::platform::set_environment_variable("VORN_ACCESS_CLOUD_URL", base);
  return db_path;
}

void BM_Upload100MiBDatabase(benchmark::State& state) {
  const std::string file = (bench_dir() / "daily-100.sqlite").string();
  make_database(file, 100ull * 1024 * 1024);
  const auto plain = std::filesystem::file_size(file);
  ChildCloud cloud;
  const std::string db_path = registered_site("upload", cloud.base());
  std::uint64_t sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vorn::bench::restart_peak_resident();
    const long before = vorn::bench::resident_kib();
    state.ResumeTiming();
    sent = must(vorn::cloud::upload_cloud_backup(db_path, cloud.base(), file, "2026-05-01"));
    state.PauseTiming();
    state.counters["peak_added_MiB"] = static_cast<double>(vorn::bench::peak_resident_kib() - before) / 1024.0;
    state.ResumeTiming();
  }
  state.counters["plain_MiB"] = static_cast<double>(plain) / 1048576.0;
  state.counters["gzip_MiB"] = static_cast<double>(sent) / 1048576.0;
  state.counters["ratio"] = static_cast<double>(plain) / static_cast<double>(sent);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain));
}
BENCHMARK(BM_Upload100MiBDatabase)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_Fetch128MiBCopy(benchmark::State& state) {
  const std::string file = (bench_dir() / "copy-128.sqlite").string();
  make_database(file, 127ull * 1024 * 1024);  // within a page or two of it, below the 128 MiB limit
  const auto plain = std::filesystem::file_size(file);
  if (plain > vorn::cloud::kFetchedPlainMaxBytes) {
    std::fprintf(stderr, "the copy is larger than the fetch takes: %ju bytes\n", static_cast<std::uintmax_t>(plain));
    std::abort();
  }
  ChildCloud cloud(file);
  const std::string db_path = registered_site("fetch", cloud.base());
  auto db = must(vorn::core::open_database(db_path));
  for (auto _ : state) {
    state.PauseTiming();
    vorn::bench::restart_peak_resident();
    const long before = vorn::bench::resident_kib();
    state.ResumeTiming();
    (void)must(vorn::cloud::fetch_cloud_backup(db, db_path, "2026-05-01"));
    state.PauseTiming();
    state.counters["peak_added_MiB"] = static_cast<double>(vorn::bench::peak_resident_kib() - before) / 1024.0;
    state.ResumeTiming();
  }
  state.counters["plain_MiB"] = static_cast<double>(plain) / 1048576.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain));
}
BENCHMARK(BM_Fetch128MiBCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--fake-cloud") return serve_fake_cloud(argv[2]);
  return vorn::bench::run_benchmarks(argc, argv);
}
