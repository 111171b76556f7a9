// The payroll items suggested from a closed attendance month of 2,000 and 6,000 people × 31 days: every person
// monthly and included, a day row of the size the day board writes for each day, approved overtime on a third
// of the days (working, rest and holiday days), and approved sick and personal leave for one person in five with
// their leave days. BM_AttendanceSuggestions reads the suggestions: the time, the time per person (its ratio
// between the sizes must stay near 1), the snapshot's size and the peak resident memory the read adds over what
// it started with (the snapshot text is read whole, since its digest covers every byte; the rows are read one by
// one without a document tree). BM_AttendanceImport imports every suggestion in the immediate transaction the
// route opens and rolls it back, so each repetition sees the same month.
//   build/release/bench/bench_payroll_suggestions
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "attendance/period_close.h"
#include "bench_support.h"
#include "core/database.h"
#include "payroll/attendance_items.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

// A day row with the members and the size of the day board's rows.
std::string day_row(int user_no, int day, int overtime, const char* day_kind) {
  return fmt::format(
      R"({{"arrangement":{{"kind":"shift","shift_id":3}},"candidates":[],"data_incomplete":false,)"
      R"("date":"2025-05-{:02}","day_kind":"{}","day_type":"workday","early_minutes":null,"engine":"workbench_v1",)"
      R"("expected_minutes":480,"first":"08:57","flags":[],"last":"18:04","late_minutes":null,"leave_approved":0,)"
      R"("leave_approved_units":"0.00","leave_label":"","leave_pending":0,"leave_pending_units":"0.00",)"
      R"("name":"員工{}","needs_review":false,"observed_minutes":547,"overtime_approved":{},)"
      R"("overtime_approved_minutes":{},"overtime_approved_observed_overlap_minutes":{},)"
      R"("overtime_observed_minutes":64,"overtime_pending":0,"pairs":[{{"in_key":"e1","in_minute":537,)"
      R"("late":false,"observed":547,"out_key":"e2","out_minute":1084,"segment":1,"shift_name":"日班",)"
      R"("status":"ok"}}],"pending_corrections":0,"person_id":{},"punch_count":2,"punches":[{{"key":"e1",)"
      R"("time":"08:57","door":"大門"}},{{"key":"e2","time":"18:04","door":"大門"}}],"record_mode":)"
      R"("direction_or_first_last","schedule_warnings":[],"segment_review":false,"shift":{{"id":3,)"
      R"("name":"日班","start":"09:00","end":"18:00"}},"source":"board","source_revision":1,"status":"正常",)"
      R"("user_no":{}}})",
      day, day_kind, user_no, overtime > 0 ? 1 : 0, overtime, overtime, user_no, user_no);
}

struct Month {
  std::string file;
  std::size_t snapshot_bytes = 0;
};

const Month& database(int people) {
  static std::map<int, Month> made;
  if (auto it = made.find(people); it != made.end()) return it->second;
  Month& m = made[people];
  m.file = (bench_dir() / fmt::format("suggestions_{}.db", people)).string();
  vorn::core::Db db = must(vorn::core::open_database(m.file));
  must(db.exec("BEGIN"));
  must(db.run(R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1)
INSERT INTO users(user_no,name,emp_id,employment_status,employment_start)
SELECT i,'員工'||i,'E'||i,'active','2019-01-01' FROM n)",
              people));
  must(db.exec(R"(
INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,tax_residency,
  included,created_by)
SELECT user_no,'2020-01-01',40000+(user_no%50)*2000,45800,45800,45800,'resident',1,1 FROM users)"));
  // One person in five: two sick days earlier in the year, one this month, and a personal half day.
  must(db.exec(R"(
INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by,duration_kind)
SELECT user_no,'2025-02-03','2025-02-04','sick','r','approved',1,'full_day' FROM users WHERE user_no%5=0
UNION ALL SELECT user_no,'2025-05-12','2025-05-12','sick','r','approved',1,'full_day' FROM users WHERE user_no%5=0
UNION ALL SELECT user_no,'2025-05-20','2025-05-20','personal','r','approved',1,'half_day' FROM users WHERE user_no%5=0;
INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units)
SELECT id,user_no,leave_type,start_date,1 FROM attendance_leave_requests WHERE duration_kind='full_day'
UNION ALL SELECT id,user_no,leave_type,end_date,1 FROM attendance_leave_requests
  WHERE duration_kind='full_day' AND end_date<>start_date;)"));
  vorn::attendance::PeriodSnapshot s{"2025-05", "2025-05-01", "2025-05-31", "2025-06-01T09:00:00+08:00", "04:00", 480,
                                     {}, {}};
  std::string joined;
  for (int u = 1; u <= people; ++u)
    for (int d = 1; d <= 31; ++d) {
      const char* kind = d % 7 == 4 ? "regular_off" : d % 7 == 3 ? "rest" : d == 1 ? "holiday" : "weekday";
      const int overtime = (u + d) % 3 == 0 ? 30 + (u + d) % 150 : 0;
      vorn::attendance::append_snapshot_row(joined, day_row(u, d, overtime, kind));
    }
  const std::string text = vorn::attendance::write_period_snapshot(s, joined);
  m.snapshot_bytes = text.size();
  must(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
              "VALUES('2025-05',1,'closed',?1,?2,1)",
              text, vorn::attendance::snapshot_digest(text)));
  must(db.exec("COMMIT"));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return m;
}

void per_person(benchmark::State& state, int people) {
  state.counters["per_person"] = benchmark::Counter(
      static_cast<double>(people), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AttendanceSuggestions(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  const Month& month = database(people);
  vorn::core::Db db = must(vorn::core::open_database(month.file));
  long peak_kb = 0;
  std::size_t suggestions = 0;
  for (auto _ : state) {
    vorn::bench::restart_peak_resident();  // resets the peak resident size to the current one
    const long before = vorn::bench::resident_kib();
    auto found = must(vorn::payroll::compute_attendance_suggestions(db, "2025-05"));
    suggestions = found.suggestions.size();
    benchmark::DoNotOptimize(found);
    peak_kb = std::max(peak_kb, vorn::bench::peak_resident_kib() - before);
  }
  per_person(state, people);
  state.counters["suggestions"] = static_cast<double>(suggestions);
  state.counters["snapshot_mb"] = static_cast<double>(month.snapshot_bytes) / (1024.0 * 1024.0);
  state.counters["peak_added_mb"] = static_cast<double>(peak_kb) / 1024.0;
}
BENCHMARK(BM_AttendanceSuggestions)->Arg(2000)->Arg(6000)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::three_runs);

void BM_AttendanceImport(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  vorn::core::Db db = must(vorn::core::open_database(database(people).file));
  nlohmann::json items = nlohmann::json::array();
  for (const auto& s : must(vorn::payroll::compute_attendance_suggestions(db, "2025-05")).suggestions)
    items.push_back({{"user_no", s.user_no}, {"label", s.label}});
  const std::string text = items.dump();
  for (auto _ : state) {
    must(db.exec("BEGIN IMMEDIATE"));
    benchmark::DoNotOptimize(must(vorn::payroll::import_attendance_items(db, "2025-05", text, 1)));
    must(db.exec("ROLLBACK"));
  }
  per_person(state, people);
  state.counters["items"] = static_cast<double>(items.size());
}
BENCHMARK(BM_AttendanceImport)->Arg(2000)->Arg(6000)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::three_runs);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
