// Closing a month of 300, 1,000 and 3,000 people × 31 days on the workbench path (a plan for everyone, four
// punches a day), and the month report of 1,000 and 3,000 people × 4 punches × 31 days.
// BM_Close: the close's time, which is how long it holds the write lock, the time per person-day, the snapshot
// size, and the longest wait of one insert_punch that a collecting thread runs on its own connection meanwhile
// (its writes wait for the lock, at most the 10 s busy timeout; those that time out are counted). Each close is
// rolled back so it can repeat.
// BM_CloseRoster: the same with everyone on the weekly roster model instead (every row a fallback row).
// BM_CloseLinearity: the per-person-day time at 3,000 people over that at 300 (near 1 when linear).
// BM_MonthReport: the report's time and the peak resident memory it adds (aim: under 1 s at 1,000 people).
//   build/release/bench/bench_month_close
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "attendance/month_close.h"
#include "attendance/month_report.h"
#include "attendance/workbench_records.h"
#include "attendance_site.h"
#include "bench_support.h"
#include "core/database.h"
#include "events/punches.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;
namespace att = vorn::attendance;
namespace core = vorn::core;

constexpr const char* kMonth = "2025-01";

std::string day_of(int d) { return std::string("2025-01-") + (d < 10 ? "0" : "") + std::to_string(d); }

// On the workbench (a plan for everyone) or, with `roster`, on the weekly roster model (roster 1 for everyone).
std::string build_site(int people, bool roster) {
  const std::string file =
      (bench_dir() / ((roster ? "close-roster-" : "close-") + std::to_string(people) + ".db")).string();
  auto db = must(core::open_database(file));
  must(db.exec("BEGIN"));
  const std::int64_t plan_id = roster ? 0 : vorn::bench::add_office_plan(db, false);
  if (roster) vorn::bench::add_office_roster(db);
  for (int u = 1; u <= people; ++u) {
    must(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", u, "員工" + std::to_string(100000 + u)));
    must(db.run("INSERT INTO person_identity(user_no) SELECT ?1 WHERE NOT EXISTS(SELECT 1 FROM person_identity "
                "WHERE user_no=?1 AND retired_at IS NULL)",
                u));
    const std::int64_t person = must(db.query_int("SELECT id FROM person_identity WHERE user_no=?1", u)).value();
    if (roster)
      must(db.run("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) VALUES(?1,1,'2024-01-01')",
                  person));
    else
      must(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) "
                  "VALUES(?1,?2,'2024-01-01',1)",
                  person, plan_id));
    for (int d = 1; d <= 31; ++d)
      for (const char* t : {"08:00", "12:00", "13:00", "17:00"})
        must(vorn::events::insert_punch(db, u, day_of(d), t, "live", "03:59"));
  }
  must(db.exec("COMMIT"));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return file;
}

const std::string& site(int people, bool roster = false) {
  static std::map<std::pair<int, bool>, std::string> sites;
  auto it = sites.find({people, roster});
  if (it == sites.end()) it = sites.emplace(std::pair{people, roster}, build_site(people, roster)).first;
  return it->second;
}

struct CloseRun {
  double seconds = 0;
  std::size_t snapshot_bytes = 0;
};

// One close inside an immediate transaction, rolled back afterwards.
CloseRun close_once(core::Db& db) {
  CloseRun out;
  const auto start = std::chrono::steady_clock::now();
  auto tx = must(core::Transaction::begin(db));
  const std::int64_t id = must(att::close_attendance_month(db, kMonth, 1));
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.snapshot_bytes = static_cast<std::size_t>(
      must(db.query_int("SELECT length(CAST(snapshot_json AS BLOB)) FROM attendance_period_closes WHERE id=?1", id))
          .value_or(0));
  tx.rollback();
  return out;
}

void close_benchmark(benchmark::State& state, bool roster) {
  const int people = static_cast<int>(state.range(0));
  const std::string& file = site(people, roster);
  auto db = must(core::open_database(file));
  CloseRun last;
  double seconds = 0;
  long long closes = 0;
  double longest_wait_ms = 0;
  long long refused_writes = 0;
  for (auto _ : state) {
    std::atomic<bool> stop = false;
    std::atomic<bool> started = false;
    double wait_ms = 0;
    long long refused = 0;
    std::thread collector([&] {
      auto writer = must(core::open_database(file));
      started = true;
      for (int i = 0; !stop; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // A punch of today's month, as collection stores it while the close runs; a write that waited out the
        // busy timeout is counted, not fatal.
        if (!vorn::events::insert_punch(writer, 900000 + i, "2026-12-01", "09:00", "live", "03:59")) ++refused;
        wait_ms = std::max(wait_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    while (!started) std::this_thread::yield();
    last = close_once(db);
    stop = true;
    collector.join();
    seconds += last.seconds;
    longest_wait_ms = std::max(longest_wait_ms, wait_ms);
    refused_writes += refused;
    ++closes;
  }
  state.counters["people"] = people;
  state.counters["lock_hold_ms"] = seconds * 1e3 / static_cast<double>(closes);
  state.counters["per_person_day_us"] = seconds * 1e6 / static_cast<double>(closes * people * 31);
  state.counters["snapshot_mb"] = static_cast<double>(last.snapshot_bytes) / 1e6;
  state.counters["longest_punch_wait_ms"] = longest_wait_ms;
  state.counters["punch_writes_timed_out"] = static_cast<double>(refused_writes);
}

// Args: people.
void BM_Close(benchmark::State& state) { close_benchmark(state, false); }
// The same month with everyone on the weekly roster model: every row is a fallback row.
void BM_CloseRoster(benchmark::State& state) { close_benchmark(state, true); }
BENCHMARK(BM_CloseRoster)->Arg(300)->Arg(1000)->ArgName("people")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Close)->Arg(300)->Arg(1000)->Arg(3000)->ArgName("people")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The per-person-day time of the 3,000-person close over that of the 300-person close.
void BM_CloseLinearity(benchmark::State& state) {
  auto small = must(core::open_database(site(300)));
  auto large = must(core::open_database(site(3000)));
  double ratio = 0;
  for (auto _ : state) {
    const double s = close_once(small).seconds / 300;
    const double l = close_once(large).seconds / 3000;
    ratio = l / s;
  }
  state.counters["ratio_3000_to_300"] = ratio;
}
BENCHMARK(BM_CloseLinearity)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Args: people.
void BM_MonthReport(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  auto db = must(core::open_database(site(people)));
  double seconds = 0;
  long long runs = 0;
  long peak_kb = 0;
  for (auto _ : state) {
    vorn::bench::restart_peak_resident();  // resets the peak resident size to the current one
    const long before = vorn::bench::resident_kib();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(must(att::month_report(db, kMonth, "", 1, std::nullopt)));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak_kb = std::max(peak_kb, vorn::bench::peak_resident_kib() - before);
    ++runs;
  }
  state.counters["people"] = people;
  state.counters["report_ms"] = seconds * 1e3 / static_cast<double>(runs);
  state.counters["peak_added_mb"] = static_cast<double>(peak_kb) / 1024.0;
}
BENCHMARK(BM_MonthReport)->Arg(1000)->Arg(3000)->ArgName("people")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
