// The read views of attendance on a large site: the month matrix of one page of 100 people over the 31 days of
// January 2025 (31 day boards, each evaluating everyone), the company leave report for 1,000 and 5,000 people
// (three balance rows, leave days and a pay profile each) with the time per person and, in
// BM_CompanyLinearity, the per-person time at 5,000 over that at 1,000 (near 1 when the cost grows linearly),
// and one employee's month view on the workbench and on the weekly roster.
//   build/release/bench/bench_attendance_views
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include <fmt/format.h>

#include "attendance/leave_balances.h"
#include "attendance/month_matrix.h"
#include "attendance/self_views.h"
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

// 100 people of a day-shift plan on the workbench (user numbers 1 to 100) and one on the weekly roster (101),
// with four punches on every weekday of January.
std::string month_site() {
  const std::string file = (bench_dir() / "month.db").string();
  auto db = must(core::open_database(file));
  must(db.exec("BEGIN"));
  const std::int64_t plan_id = vorn::bench::add_office_plan(db);
  vorn::bench::add_office_roster(db);
  for (int u = 1; u <= 101; ++u) {
    must(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", u, "員工" + std::to_string(100000 + u)));
    must(db.run("INSERT INTO person_identity(user_no) VALUES(?1)", u));
    const std::int64_t person = db.last_insert_rowid();
    if (u <= 100)
      must(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) "
                  "VALUES(?1,?2,'2024-01-01',1)",
                  person, plan_id));
    else
      must(db.run("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) VALUES(?1,1,'2024-01-01')",
                  person));
    for (int d = 1; d <= 31; ++d) {
      const int weekday = (d + 2) % 7;  // 2025-01-01 is a Wednesday
      if (weekday == 0 || weekday == 6) continue;
      const std::string date = fmt::format("2025-01-{:02}", d);
      for (const char* t : {"07:58", "12:00", "13:00", "17:03"})
        must(vorn::events::insert_punch(db, u, date, t, "live", "03:59"));
    }
  }
  must(db.exec("COMMIT"));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return file;
}

const std::string& month_file() {
  static const std::string file = month_site();
  return file;
}

// People with hire dates over forty years, the annual, sick and personal rows of 2025, two approved and one
// pending leave day each, and a monthly pay profile for every other person.
std::string company_site(int people) {
  const std::string file = (bench_dir() / ("company-" + std::to_string(people) + ".db")).string();
  auto db = must(core::open_database(file));
  must(db.exec("BEGIN"));
  for (int u = 1; u <= people; ++u) {
    must(db.run("INSERT INTO users(user_no,name,emp_id,employment_start) VALUES(?1,?2,?3,?4)", u,
                "員工" + std::to_string(100000 + u), "E" + std::to_string(u),
                fmt::format("{}-{:02}-{:02}", 1985 + u % 40, 1 + u % 12, 1 + u % 28)));
    for (const char* type : {"annual", "sick", "personal"})
      must(db.run("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,updated_by) "
                  "VALUES(?1,2025,?2,14,1,1)",
                  u, type));
    for (int k = 0; k < 3; ++k) {
      must(db.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,"
                  "requested_by) VALUES(?1,?2,?2,'annual','事',?3,1)",
                  u, fmt::format("2025-03-{:02}", 3 + k), k == 2 ? "pending" : "approved"));
      must(db.run("INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units) VALUES(?1,?2,"
                  "'annual',?3,1)",
                  db.last_insert_rowid(), u, fmt::format("2025-03-{:02}", 3 + k)));
    }
    if (u % 2 == 0)
      must(db.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,"
                  "pension_wage,created_by) VALUES(?1,'2024-01-01',36000,0,0,0,1)",
                  u));
  }
  must(db.exec("COMMIT"));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return file;
}

const std::string& company_file(int people) {
  static std::map<int, std::string> files;
  auto it = files.find(people);
  if (it == files.end()) it = files.emplace(people, company_site(people)).first;
  return it->second;
}

double seconds_of(auto&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first page (the 100 workbench people) over 31 days.
void BM_MonthMatrix(benchmark::State& state) {
  auto db = must(core::open_database(month_file()));
  for (auto _ : state) benchmark::DoNotOptimize(must(att::handle_attendance_month_matrix(db, kMonth, "", 1)));
  state.counters["people_on_page"] = 100;
  state.counters["days"] = 31;
}
BENCHMARK(BM_MonthMatrix)->Unit(benchmark::kMillisecond)->UseRealTime();

double company_seconds(core::Db& db) {
  return seconds_of([&] { benchmark::DoNotOptimize(must(att::company_leave_balances(db, 2025, "", "calendar"))); });
}

// Args: people.
void BM_CompanyLeave(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  auto db = must(core::open_database(company_file(people)));
  double seconds = 0;
  long long reports = 0;
  for (auto _ : state) {
    seconds += company_seconds(db);
    ++reports;
  }
  state.counters["people"] = people;
  state.counters["per_person_us"] = seconds * 1e6 / static_cast<double>(reports * people);
}
BENCHMARK(BM_CompanyLeave)->Arg(1000)->Arg(5000)->ArgName("people")->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-person time at 5,000 people over that at 1,000, each the best of three reports.
void BM_CompanyLinearity(benchmark::State& state) {
  auto small = must(core::open_database(company_file(1000)));
  auto large = must(core::open_database(company_file(5000)));
  double ratio = 0;
  for (auto _ : state) {
    double best_small = 1e9, best_large = 1e9;
    for (int i = 0; i < 3; ++i) {
      best_small = std::min(best_small, company_seconds(small));
      best_large = std::min(best_large, company_seconds(large));
    }
    ratio = (best_large / 5000) / (best_small / 1000);
  }
  state.counters["ratio_5000_to_1000"] = ratio;
}
BENCHMARK(BM_CompanyLinearity)->Unit(benchmark::kMillisecond)->Iterations(1);

// Args: 0 a workbench person, 1 a weekly-roster person.
void BM_EmployeeMonth(benchmark::State& state) {
  auto db = must(core::open_database(month_file()));
  const std::uint32_t user_no = state.range(0) ? 101 : 50;
  for (auto _ : state) benchmark::DoNotOptimize(must(att::self_month_view(db, user_no, kMonth)));
}
BENCHMARK(BM_EmployeeMonth)->Arg(0)->Arg(1)->ArgName("roster")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
