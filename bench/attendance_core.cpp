// The pure core of attendance at the size of a large site, with no database in the loop: 16,000 people's day
// measured against a two-segment shift with a break (five punches each, one a duplicate), then the day row of
// each built and written as text, as a day board of the whole site does it; and the leave quota check of one
// request on a database holding a year of leave for 16,000 people (twelve requests each), which must stay flat
// as the table grows.
//   build/release/bench/bench_attendance_core
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "attendance/dates.h"
#include "attendance/day_row.h"
#include "attendance/leave_rules.h"
#include "attendance/segments.h"
#include "bench_support.h"
#include "core/database.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;
namespace att = vorn::attendance;

att::Shift two_segment_shift() {
  att::Shift s;
  s.name = "日班";
  s.segments = {{480, 720}, {780, 1020}};
  s.breaks = {{600, 615}};
  s.late_grace = 5;
  s.devices = {"192.168.1.10:4370#1", "192.168.1.11:4370#1"};
  return s;
}

std::vector<std::vector<att::DayPunch>> site_punches(int people) {
  std::vector<std::vector<att::DayPunch>> out(static_cast<std::size_t>(people));
  for (int p = 0; p < people; ++p) {
    const std::int64_t jitter = p % 17;
    for (std::int64_t m : {470 + jitter, 471 + jitter, 722 + jitter, 778 + jitter, 1015 + jitter}) {
      att::DayPunch punch;
      punch.minute = m;
      punch.key = "2024-05-02T" + att::minutes_to_hhmm(m);
      punch.device = "192.168.1.10:4370#1";
      out[static_cast<std::size_t>(p)].push_back(std::move(punch));
    }
  }
  return out;
}

void BM_EvaluateSiteDay(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  const att::Shift shift = two_segment_shift();
  const auto punches = site_punches(people);
  const std::vector<att::Span> no_leave;
  const std::set<std::string> none;
  for (auto _ : state) {
    std::int64_t observed = 0;
    for (const auto& day : punches) observed += att::evaluate_shift_segments(shift, day, no_leave, 1100, none).observed_minutes;
    benchmark::DoNotOptimize(observed);
  }
  state.counters["per_person"] = benchmark::Counter(
      static_cast<double>(people), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluateSiteDay)->Arg(16000)->Apply(vorn::bench::twenty_runs);

void BM_EvaluateAndWriteSiteDayRows(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  const att::Shift shift = two_segment_shift();
  const auto punches = site_punches(people);
  const std::vector<att::Span> no_leave;
  const std::set<std::string> none;
  const vorn::web::CivilDate may2{2024, 5, 2};
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (int p = 0; p < people; ++p) {
      const auto& day = punches[static_cast<std::size_t>(p)];
      const att::SegmentEvaluation e = att::evaluate_shift_segments(shift, day, no_leave, 1100, none);
      att::DayRow row;
      row.arrangement = {"work", {shift}, ""};
      row.date = "2024-05-02";
      row.day_type = "work";
      row.user_no = p + 1;
      row.person_id = p + 1;
      row.name = "員工" + std::to_string(p);
      row.pairs = e.pairs;
      row.flags = e.flags;
      row.observed_minutes = e.observed_minutes;
      row.expected_minutes = e.expected_minutes;
      row.late_minutes = e.late_minutes;
      row.early_minutes = e.early_minutes;
      for (const att::DayPunch& dp : day) {
        att::DayRowPunch rp = must(att::row_punch_at(may2, dp.minute));
        rp.key = dp.key;
        rp.device = dp.device;
        rp.source = "live";
        rp.used = std::find(e.used_keys.begin(), e.used_keys.end(), dp.key) != e.used_keys.end();
        row.punches.push_back(std::move(rp));
      }
      const std::vector<att::Shift> evaluated = {shift};
      row.shift = att::summarize_shifts(evaluated);
      row.status = "已打卡";
      bytes += att::write_day_row(row).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["row_bytes"] = static_cast<double>(bytes) / people;
  state.counters["per_person"] = benchmark::Counter(
      static_cast<double>(people), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluateAndWriteSiteDayRows)->Arg(16000)->Apply(vorn::bench::twenty_runs);

// Built once per size: the benchmark functions run several times.
std::string leave_database(int people) {
  static std::map<int, std::string> made;
  if (auto it = made.find(people); it != made.end()) return it->second;
  const std::string file = (bench_dir() / ("leave_" + std::to_string(people) + ".db")).string();
  made[people] = file;
  vorn::core::Db db = must(vorn::core::open_database(file));
  must(db.exec("BEGIN"));
  // Twelve requests a person (sick, menstrual and annual by turns), each of two days, half of them approved.
  must(db.run(R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<?1*12-1)
INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,requested_by)
SELECT i+1, i/12+1, printf('2024-%02d-10',i%12+1), printf('2024-%02d-11',i%12+1),
       CASE i%3 WHEN 0 THEN 'sick' WHEN 1 THEN 'menstrual' ELSE 'annual' END, '',
       CASE i%2 WHEN 0 THEN 'approved' ELSE 'pending' END, 1 FROM n)",
              people));
  must(db.run(R"(
INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units)
SELECT id,user_no,leave_type,start_date,0.5 FROM attendance_leave_requests
UNION ALL SELECT id,user_no,leave_type,end_date,0.5 FROM attendance_leave_requests)"));
  must(db.run(R"(
INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,updated_by)
SELECT DISTINCT user_no,2024,'sick',30,0,1 FROM attendance_leave_requests)"));
  must(db.exec("COMMIT"));
  return file;
}

void BM_MenstrualQuotaCheck(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  vorn::core::Db db = must(vorn::core::open_database(leave_database(people)));
  std::int64_t user = 1;
  for (auto _ : state) {
    // A menstrual request beyond the year's three days: the sick quota is checked first, four sums in all.
    must(att::check_leave_quota(db, user, 2024, "menstrual", 2));
    user = user % people + 1;
  }
}
BENCHMARK(BM_MenstrualQuotaCheck)->Arg(1000)->Arg(16000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
