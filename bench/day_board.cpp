// The day board for 100, 500 and 1,500 people with four punches each (08:00, 12:00, 13:00, 17:00 on a day shift
// with a lunch break), on the workbench path (a plan assigned to everyone) and on the weekly roster path (no
// workbench, a weekly roster for everyone), and the board of a closed month (a verified snapshot of the whole
// month's rows) against the same board with the month open. Reports the time per board, the time and statements
// per person, and, in BM_Linearity, the per-person time at 1,500 people over that at 100 (near 1 when the cost
// grows linearly).
//   build/release/bench/bench_day_board
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "attendance/day_board.h"
#include "attendance/period_close.h"
#include "attendance/workbench_records.h"
#include "attendance_site.h"
#include "bench_support.h"
#include "core/database.h"
#include "core/text.h"
#include "events/punches.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;
namespace att = vorn::attendance;
namespace core = vorn::core;

constexpr const char* kDate = "2025-02-03";  // a Monday of a past month

enum Path { workbench = 0, roster = 1 };

std::string build_site(int people, Path path, bool closed) {
  const std::string file = (bench_dir() / ("board-" + std::to_string(people) + "-" + std::to_string(path) +
                                           (closed ? "-closed" : "") + ".db"))
                               .string();
  auto db = must(core::open_database(file));
  must(db.exec("BEGIN"));
  const std::int64_t plan_id = vorn::bench::add_office_plan(db);
  vorn::bench::add_office_roster(db);
  for (int u = 1; u <= people; ++u) {
    must(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", u, "員工" + std::to_string(100000 + u)));
    must(db.run("INSERT INTO person_identity(user_no) SELECT ?1 WHERE NOT EXISTS(SELECT 1 FROM person_identity "
                "WHERE user_no=?1 AND retired_at IS NULL)",
                u));
    const std::int64_t person = must(db.query_int("SELECT id FROM person_identity WHERE user_no=?1", u)).value();
    if (path == workbench)
      must(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) "
                  "VALUES(?1,?2,'2024-01-01',1)",
                  person, plan_id));
    else
      must(db.run("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) VALUES(?1,1,'2024-01-01')",
                  person));
    for (const char* t : {"08:00", "12:00", "13:00", "17:00"})
      must(vorn::events::insert_punch(db, u, kDate, t, "live", "03:59"));
  }
  must(db.exec("COMMIT"));
  if (closed) {
    // The month's snapshot as a close stores it: every row of every day of February (the date's rows with the
    // date written anew), so the board parses and verifies a snapshot of realistic size.
    std::vector<std::string> day_rows;
    for (std::uint64_t page = 1;; ++page) {
      const auto b = nlohmann::json::parse(must(att::day_board_with_options(db, kDate, "", "all", page, std::nullopt, true)));
      for (const auto& row : b["rows"]) day_rows.push_back(row.dump());
      if (page * 100 >= b["total"].get<std::uint64_t>()) break;
    }
    att::PeriodSnapshot snap;
    snap.month = "2025-02";
    snap.from = "2025-02-01";
    snap.to = "2025-02-28";
    snap.closed_at = "2025-03-01T00:00:00+08:00";
    snap.day_cutoff = "03:59";
    for (int d = 1; d <= 28; ++d) {
      const std::string date = "2025-02-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
      for (const std::string& row : day_rows) snap.daily_rows.push_back(core::replace_all(row, kDate, date));
    }
    const std::string text = att::write_period_snapshot(snap);
    must(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
                "VALUES('2025-02',1,'closed',?1,?2,1)",
                text, att::snapshot_digest(text)));
  }
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return file;
}

const std::string& site(int people, Path path, bool closed = false) {
  static std::map<std::tuple<int, int, bool>, std::string> sites;
  auto key = std::tuple{people, static_cast<int>(path), closed};
  auto it = sites.find(key);
  if (it == sites.end()) it = sites.emplace(key, build_site(people, path, closed)).first;
  return it->second;
}

int count_statement(unsigned, void* counter, void*, void*) {
  ++*static_cast<long long*>(counter);
  return 0;
}

double board_seconds(core::Db& db) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(must(att::day_board(db, kDate, "", "all", 1)));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, int people, long long statements, long long boards, double seconds) {
  state.counters["people"] = people;
  state.counters["per_person_us"] = seconds * 1e6 / static_cast<double>(boards * people);
  state.counters["statements_per_person"] = static_cast<double>(statements) / static_cast<double>(boards * people);
}

// Args: people, path (0 workbench, 1 roster).
void BM_Board(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  const Path path = static_cast<Path>(state.range(1));
  auto db = must(core::open_database(site(people, path)));
  long long statements = 0;
  sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, count_statement, &statements);
  long long boards = 0;
  double seconds = 0;
  for (auto _ : state) {
    seconds += board_seconds(db);
    ++boards;
  }
  report(state, people, statements, boards, seconds);
}
BENCHMARK(BM_Board)
    ->ArgsProduct({{100, 500, 1500}, {workbench, roster}})
    ->ArgNames({"people", "roster"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The closed month's board (a verified snapshot) against the open month, 500 people on the workbench.
void BM_ClosedMonth(benchmark::State& state) {
  const bool closed = state.range(0) != 0;
  auto db = must(core::open_database(site(500, workbench, closed)));
  long long statements = 0;
  sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, count_statement, &statements);
  if (closed && must(att::day_board(db, kDate, "", "all", 1)).find("\"frozen\":true") == std::string::npos)
    std::abort();
  statements = 0;
  long long boards = 0;
  double seconds = 0;
  for (auto _ : state) {
    seconds += board_seconds(db);
    ++boards;
  }
  report(state, 500, statements, boards, seconds);
}
BENCHMARK(BM_ClosedMonth)->Arg(0)->Arg(1)->ArgName("closed")->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-person time at 1,500 people over that at 100, each the best of five boards.
void BM_Linearity(benchmark::State& state) {
  const Path path = static_cast<Path>(state.range(0));
  auto small = must(core::open_database(site(100, path)));
  auto large = must(core::open_database(site(1500, path)));
  double ratio = 0;
  for (auto _ : state) {
    double best_small = 1e9, best_large = 1e9;
    for (int i = 0; i < 5; ++i) {
      best_small = std::min(best_small, board_seconds(small));
      best_large = std::min(best_large, board_seconds(large));
    }
    ratio = (best_large / 1500) / (best_small / 100);
  }
  state.counters["ratio_1500_to_100"] = ratio;
}
BENCHMARK(BM_Linearity)->Arg(workbench)->Arg(roster)->ArgName("roster")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
