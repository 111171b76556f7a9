// The roster import at the size of a large site (16,000 people): the preview and the apply of a workbook of
// 15,500 rows (500 people × 31 days, a shift code each), their time and the peak memory of the process, and how
// long the apply holds the write lock (it takes it first and keeps it to the commit) against the 10 s busy
// timeout of the other writers; and the month template for 15,500 people, its time and size.
//   build/release/bench/bench_roster_import
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "attendance/roster_import.h"
#include "attendance/roster_workbook.h"
#include "attendance/workbench_records.h"
#include "bench_support.h"
#include "core/base64.h"
#include "core/database.h"
#include "core/xlsx_writer.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;
namespace att = vorn::attendance;
namespace core = vorn::core;

constexpr int kPeople = 16000;
constexpr const char* kMonth = "2030-01";

// 16,000 people with employee numbers and a plan each, and two shift versions (codes S1 and S2).
const std::string& site() {
  static const std::string path = [] {
    const std::string p = (bench_dir() / "site.db").string();
    auto db = must(core::open_database(p));
    must(db.exec("BEGIN"));
    att::Shift day{"日班", {{480, 1020}}, {{720, 780}}, 0, 0, 0, 120, 2, {}, "blue"};
    att::Shift late{"晚班", {{780, 1320}}, {}, 0, 0, 0, 120, 2, {}, "blue"};
    for (const att::Shift& s : {day, late}) {
      must(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'shift',?1,?2,1)",
                  s.name, att::write_shift_json(s)));
      must(db.exec("UPDATE attendance_wb_versions SET family=id"));
    }
    att::Plan plan{"行政", "fixed", {}, "", "follow"};
    for (int i = 0; i < 7; ++i) plan.days.push_back(i < 5 ? att::Arrangement{"work", {day}, ""} : att::Arrangement{"rest", {}, ""});
    must(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'plan','行政',?1,1)",
                att::write_plan_json(plan)));
    const std::int64_t plan_id = db.last_insert_rowid();
    must(db.exec("UPDATE attendance_wb_versions SET family=id"));
    for (int u = 1; u <= kPeople; ++u) {
      must(db.run("INSERT INTO users(user_no,emp_id,name) VALUES(?1,?2,?3)", u, "E" + std::to_string(u),
                  "員工" + std::to_string(100000 + u)));
      must(db.run("INSERT INTO person_identity(user_no) VALUES(?1)", u));
      must(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) "
                  "VALUES(last_insert_rowid(),?1,'2024-01-01',1)",
                  plan_id));
    }
    must(db.exec("COMMIT"));
    must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    return p;
  }();
  return path;
}

// 500 people × 31 days of January, alternating the two shifts.
const att::Input& upload() {
  static const att::Input input = [] {
    core::XlsxSheet sheet{.name = "排班"};
    sheet.rows.emplace_back(std::begin(att::kRosterHeaders), std::end(att::kRosterHeaders));
    for (int u = 1; u <= 500; ++u)
      for (int d = 1; d <= 31; ++d)
        sheet.rows.push_back({fmt::format("E{}", u), "", fmt::format("{}-{:02}", kMonth, d), "指定班別",
                              (u + d) % 2 ? "S1" : "S2"});
    att::Input in;
    in.month = kMonth;
    in.workbook = core::base64_encode(std::string_view(core::write_xlsx({sheet})));
    return in;
  }();
  return input;
}

void BM_Preview(benchmark::State& state) {
  auto db = must(core::open_database(site()));
  std::size_t changes = 0;
  for (auto _ : state) {
    auto tx = must(core::Transaction::begin(db, core::Transaction::Kind::deferred));
    const att::RosterPreview p = must(att::preview_roster_import(db, upload(), 1));
    changes = p.changes.size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["peak_rss_MiB"] = static_cast<double>(vorn::bench::peak_resident_kib()) / 1024.0;
}

// Each run on a fresh copy of the site (an applied preview answers its stored reply). The whole apply runs under
// the write lock it takes first, so its time is the lock's holding time.
void BM_Apply(benchmark::State& state) {
  double longest_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string copy = (bench_dir() / "apply.db").string();
    vorn::bench::remove_database_files(copy);
    std::filesystem::copy_file(site(), copy);
    auto db = must(core::open_database(copy));
    std::string hash;
    {
      auto tx = must(core::Transaction::begin(db, core::Transaction::Kind::deferred));
      hash = must(att::preview_roster_import(db, upload(), 1)).preview;
    }
    const att::Apply apply{upload(), hash, ""};
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto reply = must(att::apply_roster_import(db, apply, 1));
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(reply);
  }
  state.counters["lock_ms"] = longest_ms;
  state.counters["lock_share_of_busy_timeout"] = longest_ms / 10000.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(vorn::bench::peak_resident_kib()) / 1024.0;
}

void BM_Template(benchmark::State& state) {
  auto db = must(core::open_database(site()));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const nlohmann::json t = must(att::build_roster_template(db, kMonth));
    bytes = must(core::base64_decode(t.at("base64").get<std::string>())).size();
    benchmark::DoNotOptimize(t);
  }
  state.counters["xlsx_bytes"] = static_cast<double>(bytes);
  state.counters["rows"] = static_cast<double>(att::kMaxRosterPeople);
}

BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::three_runs);
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::three_runs);
BENCHMARK(BM_Template)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::three_runs);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
