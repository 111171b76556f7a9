// The legacy migration at the size of a large site, on real folders and a real database file:
//   BM_WorstCaseScan/370    the scan of the largest folders it accepts: 100 MiB of .msg (1,000,000 events and
//                           unused records) and 370 .dut files of 3 MiB (sparse files, 2,800 punches each), 16,000
//                           people; time and the peak memory the scan adds.
//   BM_InstallPreview/N     the install preview of 16,000 people, N events and N punches.
//   BM_InstallApply/N       the install apply of the same (collection pause left out): time and the WAL growth.
//   BM_FullYearExport       the roll-back package of 16,000 people and a year of 120,000 events: build, ZIP and
//                           Base64 reply; time and peak memory.
// The figures of the issue: BM_WorstCaseScan/370, BM_InstallPreview/1000000, BM_InstallApply/1000000 and
// BM_FullYearExport. A short pass: --benchmark_filter='Scan/10/|/1000/|Export'.
//   build/release/bench/bench_legacy
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "backup/legacy_apply.h"
#include "backup/legacy_export.h"
#include "backup/legacy_preview.h"
#include "bench_support.h"
#include "platform/environment.h"
#include "core/base64.h"
#include "core/database.h"
#include "platform/windows_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace vorn;

// Person numbers are written as 16-bit values in the files below and in the event records, so this
// figure has to stay at or below 65,535.
constexpr std::size_t kPeople = 16'000;

// Low byte goes first, and bits above the sixteenth are dropped. There is no bounds check: the
// caller must have sized b to at least off + 2 bytes.
void put16(std::string& b, std::size_t off, unsigned v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Binary mode keeps a 0x0A byte inside a record from being widened on Windows, which would shift
// every later offset. An existing file is replaced.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Person n sits at byte n * 576, so record 0 stays zero and the file holds one record more than
// there are people. Person 1 starts at byte 576, with the number at 578, the text "E00001" from
// 592 and the name from 632, both texts as 16-bit units.
std::string user_file() {
  std::string b((kPeople + 1) * 576, '\0');
  for (std::size_t n = 1; n <= kPeople; ++n) {
    const std::size_t r = n * 576;
    put16(b, r + 2, static_cast<unsigned>(n));
    b[r + 5] = 0x40;
    // The last character runs through 50 consecutive code points, so persons 1 and 51 share a name
    // and only the number and the E code tell them apart.
    const std::u16string name = u"員工" + std::u16string(1, static_cast<char16_t>(u'甲' + n % 50));
    for (std::size_t i = 0; i < name.size(); ++i) put16(b, r + 56 + 2 * i, name[i]);
    const std::string emp = fmt::format("E{:05}", n);
    for (std::size_t i = 0; i < emp.size(); ++i) put16(b, r + 16 + 2 * i, static_cast<unsigned char>(emp[i]));
  }
  return b;
}

// Calendar arithmetic takes care of month lengths and the leap day: offset 59 gives 20240229,
// offset 365 gives 20241231 and offset 366 runs on into 20250101.
std::string day_name(int offset, std::string_view ext) {
  const auto day = std::chrono::sys_days{std::chrono::year(2024) / 1 / 1} + std::chrono::days(offset);
  const std::chrono::year_month_day ymd{day};
  return fmt::format("{:04}{:02}{:02}.{}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), ext);
}

// A day's events: count records for users 1.., card passes and exit buttons, one second apart.
std::string msg_day(int offset, std::size_t count, std::size_t zero_records = 0) {
  const auto day = std::chrono::sys_days{std::chrono::year(2024) / 1 / 1} + std::chrono::days(offset);
  const std::chrono::year_month_day ymd{day};
  std::string out;
  out.reserve((count + zero_records) * 100);
  for (std::size_t i = 0; i < count; ++i) {
    controller::EventRecord e;
    e.node = static_cast<std::uint8_t>(1 + i % 50);
    e.year = static_cast<std::uint8_t>(static_cast<int>(ymd.year()) - 2000);
    e.month = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month()));
    e.day = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day()));
    // The clock wraps after 86,400 events. In a day of 100,000, event 86,400 is again at 00:00:00,
    // but for user 6401 instead of user 1, so the two records still differ.
    e.hour = static_cast<std::uint8_t>(i / 3600 % 24);
    e.minute = static_cast<std::uint8_t>(i / 60 % 60);
    e.second = static_cast<std::uint8_t>(i % 60);
    // Every fourth event, starting with i = 3, gets code 16 and the other three get 11.
    e.func_code = i % 4 == 3 ? 16 : 11;
    e.user_no = static_cast<std::uint16_t>(1 + i % kPeople);
    e.card_tag = e.user_no;
    e.port = 1;
    out += backup::encode_msg_record(e);
  }
  // The unused records are all zero bytes and follow the real ones, 100 bytes each like them.
  out.append(zero_records * 100, '\0');
  return out;
}

// A sparse .dut file of bytes, with punches records filled from record 1 (two slots each).
void dut_day(const fs::path& p, std::size_t bytes, std::size_t punches) {
  // Only the filled part is built in memory. 2,800 punches need records 1 to 1400, so the head is
  // 1402 * 48 = 67,296 bytes. The caller must pass a size that has room for the punches, since
  // min() would otherwise cut the buffer short of the writes below.
  std::string head(std::min(bytes, (punches / 2 + 2) * 48), '\0');
  for (std::size_t k = 0; k < punches; ++k) {
    const std::size_t n = 1 + k / 2;
    // Even k fills the first slot of a record and odd k the second: k = 0 writes 421 at byte 76
    // and k = 1 writes 961 at byte 78. First slots stay within 420 to 449 and second slots within
    // 960 to 989.
    put16(head, n * 48 + 28 + 2 * (k % 2), static_cast<unsigned>(420 + 540 * (k % 2) + n % 30));
  }
  write_file(p, head);
  // Growing the file here gives it the full length, reading as zeros, without building or writing
  // those bytes.
  fs::resize_file(p, bytes);
}

// A folder tree on disk with the people file already in it; the day files are added by the
// functions that own the site. There is no destructor that deletes the tree, so a Site can be
// moved into a map and its files stay.
struct Site {
  fs::path root, kelvo, voveda;
  explicit Site(const std::string& name) : root(bench::bench_dir() / name) {
    kelvo = root / "C" / "Program Files (x86)" / "701Kelvo";
    voveda = root / "C" / "Program Files (x86)" / "701Voveda";
    // Clearing the tree first keeps day files of an earlier run from being counted in this one.
    fs::remove_all(root);
    fs::create_directories(kelvo);
    fs::create_directories(voveda);
    write_file(kelvo / "Default.usr", user_file());
  }
  // The variable belongs to the whole process, so each benchmark must call this before it scans,
  // or it would read the site chosen last.
  void use() const { platform::set_environment_variable("VORN_WINDOWS_ROOT", root.string()); }
};

// A database for a large site: 16,000 positions.
core::Db site_database(const fs::path& path) {
  // Removing the old files first means each call starts from a newly created database, without
  // rows from an earlier iteration.
  bench::remove_database_files(path.string());
  auto db = bench::must(core::open_database(path.string()));
  bench::must(db.exec("INSERT OR REPLACE INTO app_settings(key,value) VALUES('user_capacity','16000')"));
  return db;
}

// The request names only the default folders; which site is meant is decided by the root set in
// Site::use().
backup::LegacyScanRequest defaults() {
  backup::LegacyScanRequest r;
  r.client_dir = std::string(backup::kDefaultClientDir);
  r.server_dir = std::string(backup::kDefaultServerDir);
  return r;
}

// N = 370: the worst case. A smaller N is a short pass: N .dut files and one .msg file of 10,000 events.
const Site& scan_site(std::size_t n) {
  // The library may call a benchmark function several times for one argument, so each site is
  // built once and kept. References into a std::map stay valid when other sizes are added later.
  static std::map<std::size_t, Site> sites;
  if (auto it = sites.find(n); it != sites.end()) return it->second;
  Site s(fmt::format("scan-{}", n));
  // The records add up to exactly 100 MiB: (1,000,000 + 48,576) * 100 = 104,857,600 bytes. The
  // unused ones all go into the first file.
  if (n == backup::kMaxDailyFiles) {
    // 100 MiB of .msg in 10 files: 1,000,000 events and 48,576 unused records.
    for (int f = 0; f < 10; ++f) write_file(s.voveda / day_name(f, "msg"), msg_day(f, 100'000, f == 0 ? 48'576 : 0));
  } else {
    write_file(s.voveda / day_name(0, "msg"), msg_day(0, 10'000));
  }
  for (std::size_t d = 0; d < n; ++d) dut_day(s.voveda / day_name(static_cast<int>(d), "dut"), backup::kDutMaxBytes, 2800);
  return sites.emplace(n, std::move(s)).first->second;
}

void BM_WorstCaseScan(benchmark::State& state) {
  // The site is built before the loop starts, so writing its files is not part of the time.
  scan_site(static_cast<std::size_t>(state.range(0))).use();
  for (auto _ : state) {
    // The peak is reset in each iteration and read straight away as the baseline; the counter
    // below is the rise above it, turned from KiB into MiB.
    vorn::bench::restart_peak_resident();
    const long before = vorn::bench::peak_resident_kib();
    auto scan = backup::scan_legacy_folders(defaults());
    if (!scan) {
      state.SkipWithError(scan.error().message.c_str());
      break;
    }
    state.counters["events"] = static_cast<double>(scan->events.size());
    state.counters["days"] = static_cast<double>(scan->days.size());
    state.counters["text_MiB"] = static_cast<double>(scan->attendance_text.size()) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = static_cast<double>(vorn::bench::peak_resident_kib() - before) / 1024.0;
  }
}
BENCHMARK(BM_WorstCaseScan)->Arg(10)->Arg(370)->Unit(benchmark::kMillisecond)->Apply(bench::three_runs);

// Folders of N events (100 days of .msg) and N punches (100 days of .dut) beside the 16,000 people.
const Site& import_site(std::size_t n) {
  // N is divided evenly over the days and should be a multiple of 200. With N = 1,000,000 each day
  // has 10,000 events and 10,000 punches, in a .dut file of 5,002 * 48 = 240,096 bytes, which is
  // just what dut_day fills.
  static std::map<std::size_t, Site> sites;
  auto it = sites.find(n);
  if (it != sites.end()) return it->second;
  Site s(fmt::format("import-{}", n));
  for (int d = 0; d < 100; ++d) {
    write_file(s.voveda / day_name(d, "msg"), msg_day(d, n / 100));
    dut_day(s.voveda / day_name(d, "dut"), (n / 200 + 2) * 48, n / 100);
  }
  return sites.emplace(n, std::move(s)).first->second;
}

void BM_InstallPreview(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  import_site(n).use();
  auto db = site_database(bench::bench_dir() / "preview.db");
  for (auto _ : state) {
    auto preview = backup::preview_legacy_install(db, defaults(), false);
    // A preview can come back as a value and still not be an ok reply, so the start of the JSON is
    // checked too. Otherwise a quick refusal would be measured as a preview.
    if (!preview || !preview->starts_with(R"({"ok":true)")) {
      state.SkipWithError(preview ? preview->substr(0, 200).c_str() : preview.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(preview);
  }
}
BENCHMARK(BM_InstallPreview)->Arg(1000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Apply(bench::three_runs);

void BM_InstallApply(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  import_site(n).use();
  // Taken once and outside the timing: the folders do not change between iterations, so the same
  // fingerprint serves each apply.
  const std::string fingerprint = bench::must(backup::scan_legacy_folders(defaults())).fingerprint;
  const auto path = bench::bench_dir() / "apply.db";
  for (auto _ : state) {
    // The apply fills the database, so each iteration needs a new one. Clearing the backups and
    // creating the database are kept out of the time.
    state.PauseTiming();
    fs::remove_all(bench::bench_dir() / "backups");
    auto db = site_database(path);
    std::error_code ec;
    const auto wal_before = fs::file_size(path.string() + "-wal", ec);
    state.ResumeTiming();
    auto summary = backup::apply_legacy_install(db, defaults(), fingerprint, false, std::nullopt);
    // The clock stops before the counts below, so those queries are not measured as part of the
    // apply.
    state.PauseTiming();
    if (!summary) {
      state.SkipWithError(summary.error().message.c_str());
      break;
    }
    const auto wal_after = fs::file_size(path.string() + "-wal", ec);
    state.counters["wal_growth_MiB"] = static_cast<double>(wal_after - (ec ? 0 : wal_before)) / (1024.0 * 1024.0);
    state.counters["events"] = static_cast<double>(db.query_int("SELECT COUNT(*) FROM access_events").value().value_or(0));
    state.counters["punches"] = static_cast<double>(db.query_int("SELECT COUNT(*) FROM punches").value().value_or(0));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InstallApply)->Arg(1000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Apply(bench::three_runs);

void BM_FullYearExport(benchmark::State& state) {
  // Built on the first call only and reused by later ones, since filling it takes far more work
  // than opening it. The lambda's own connection is closed when it returns.
  static const fs::path path = [] {
    const auto p = bench::bench_dir() / "export.db";
    bench::remove_database_files(p.string());
    auto db = bench::must(core::open_database(p.string()));
    // One transaction around all the inserts avoids a commit for each of the many thousand rows.
    bench::must(db.exec("BEGIN"));
    const std::int64_t all = db.query_int("SELECT id FROM access_groups WHERE builtin='all'").value().value();
    for (std::size_t n = 1; n <= kPeople; ++n) {
      bench::must(db.run("INSERT INTO users(user_no,name,emp_id,alias,card_tag,pin) VALUES(?1,?2,?3,'',?1,0)",
                         static_cast<std::int64_t>(n), fmt::format("員工{}", n), fmt::format("E{:05}", n)));
      bench::must(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,1,0,?2)",
                         static_cast<std::int64_t>(n), all));
    }
    for (int node = 1; node <= 50; ++node)
      bench::must(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,?3,?4)",
                         fmt::format("10.0.0.{}:4001@{}", node, node), fmt::format("10.0.0.{}:4001", node), node,
                         fmt::format("門 {}", node)));
    // 120,000 events over 2024: 328 a day, plus some that the package cannot hold.
    for (int d = 0; d < 366; ++d) {
      // Borrows the date arithmetic of day_name and drops the extension: d = 59 gives "20240229",
      // then "2024-02-29".
      const std::string day = day_name(d, "x").substr(0, 8);
      const std::string date = day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2);
      // 312 days of 328 and 54 days of 327 make 102,336 + 17,658 = 119,994 rows, 120,000 in round
      // figures. Within a day the step of 37 reaches at most 327 * 37 = 12,099, below the number
      // of people, so no person appears twice.
      for (int i = 0; i < (d < 312 ? 328 : 327); ++i)
        bench::must(db.run("INSERT INTO access_events(event_time,node,func_code,user_no,card_tag,port,source_device) "
                           "VALUES(?1,?2,11,?3,?3,1,?4)",
                           fmt::format("{} {:02}:{:02}:{:02}", date, i / 3600, i / 60 % 60, i % 60), 1 + i % 50,
                           1 + (i * 37) % static_cast<int>(kPeople),
                           fmt::format("10.0.0.{}:4001@{}", 1 + i % 50, 1 + i % 50)));
    }
    bench::must(db.exec("COMMIT"));
    return p;
  }();
  auto db = bench::must(core::open_database(path.string()));
  for (auto _ : state) {
    vorn::bench::restart_peak_resident();
    const long before = vorn::bench::peak_resident_kib();
    auto package = backup::build_legacy_export(db, {2024, 1, 1}, {2024, 12, 31}, 2024);
    if (!package) {
      state.SkipWithError(package.error().message.c_str());
      break;
    }
    // The package, the ZIP and the reply are all still alive when the peak is read, so the figure
    // covers the three together. Base64 makes the reply about a third larger than the ZIP.
    const std::string zip = backup::legacy_export_zip(*package);
    const std::string reply = "{\"b64\":\"" + core::base64_encode(std::string_view(zip)) + "\"}";
    benchmark::DoNotOptimize(reply);
    state.counters["events"] = static_cast<double>(package->events);
    state.counters["zip_MiB"] = static_cast<double>(zip.size()) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = static_cast<double>(vorn::bench::peak_resident_kib() - before) / 1024.0;
  }
}
BENCHMARK(BM_FullYearExport)->Unit(benchmark::kMillisecond)->Apply(bench::three_runs);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
