// The monthly payroll calculation and its approval for 2,000 and 6,000 included people, each with three items in
// the month (an allowance, a bonus counted for the supplementary premium, a deduction) and five years of history
// before it (the same three items in each of the 60 earlier months, so the year's earlier bonuses are a real
// search), over official tables of a realistic size (a withholding table of 517 ranges with 12 dependant
// columns). Each run happens in the immediate transaction the route opens, and is rolled back so every
// repetition sees the same database: the wall time is the time the write lock is held. The counters give the
// time per person (its ratio between the sizes must stay near 1), the official payloads parsed per calculation
// (one per table read) and the SQL statements per person.
// Both also at 16,000 people, with the peak resident memory each adds and the size of the run's stored snapshot.
// BM_PayrollRunsList: GET /api/payroll/runs of a month with 20 runs of 2,000 people, and with one run of 16,000
// (what the calculation screen reads): time and the peak resident memory it adds.
//   build/release/bench/bench_payroll
//   build/release/bench/bench_payroll --make-site FILE PEOPLE   (the database of one run of 2025-05 alone, into FILE)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "attendance/period_close.h"
#include "bench_support.h"
#include "core/database.h"
#include "core/sha256.h"
#include "payroll/payroll_calculation.h"
#include "payroll/payroll_runs.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

// The seven tables: grades, shares and pension ranges in steps of 1,000 from 27,000 to 219,000, the health
// tables with all dependant columns, the withholding table in ranges of 1,000 from 84,001.
std::vector<std::pair<std::string, std::string>> official_tables() {
  std::string grades = "[", shares = "[", pension = "[", disaster = "[";
  std::string health_grade = "投保等級,月投保金額,實際薪資月額\n";
  std::string health_share =
      "投保金額等級,月投保金額,本人負擔金額,本人+1眷口負擔金額,本人+2眷口負擔金額,本人+3眷口負擔金額,投保單位負擔金額\n";
  for (int i = 0; i <= 192; ++i) {
    const int wage = 27000 + i * 1000;
    const char* sep = i ? "," : "";
    grades += fmt::format(R"({}{{"序號":"{}","適用起日":"114/01/01","月投保薪資":"{}"}})", sep, i + 1, wage);
    shares += fmt::format(R"({}{{"序號":"{}","投保薪資":"{}","勞工應負擔保費金額":"{}","單位應負擔保費金額":"{}"}})", sep,
                          i + 1, wage, wage / 40, wage * 7 / 40);
    pension += fmt::format(R"({}{{"等級":"{}","實際工資/執行業務所得":"{}至{}","月提繳工資金額/月提繳執行業務所得金額":"{}"}})",
                           sep, i + 1, wage - 999, wage, wage);
    health_grade += fmt::format("{},\"{}\",\"{}~{}\"\n", i + 1, wage, wage - 999, wage);
    health_share += fmt::format("{},\"{}\",{},{},{},{},{}\n", i + 1, wage, wage / 60, wage / 30, wage / 20, wage / 15,
                                wage / 19);
  }
  pension += R"(,{"等級":"194","實際工資/執行業務所得":"219,001以上","月提繳工資金額/月提繳執行業務所得金額":"219,000"}])";
  grades += "]";
  shares += "]";
  for (int i = 1; i <= 60; ++i)
    disaster += fmt::format(R"({}{{"序號":"{}","費率編號":"{:02}","行業類別":"業別{}","災保費率%":"0.21"}})", i > 1 ? "," : "",
                            i, i, i);
  disaster += "]";
  std::string withholding = "每月薪資所得";
  for (int d = 0; d <= 11; ++d) withholding += fmt::format(",配偶及受扶養親屬計{}人", d);
  withholding += "\n";
  for (int i = 0; i < 517; ++i) {
    const int low = 84001 + i * 1000;
    withholding += fmt::format("\"{}~{}\"", low, low + 999);
    for (int d = 0; d <= 11; ++d) withholding += fmt::format(",{}", std::max(0, 2010 + i * 50 - d * 1500));
    withholding += "\n";
  }
  return {{"labor_grade", grades},          {"labor_share", shares},   {"labor_disaster_rate", disaster},
          {"labor_pension_grade", pension}, {"health_grade", health_grade}, {"health_share", health_share},
          {"withholding_table", withholding}};
}

// Built once per size. runs: calculations stored for the month (the list benchmark).
std::string database(int people, int runs) {
  static std::map<std::pair<int, int>, std::string> made;
  if (auto it = made.find({people, runs}); it != made.end()) return it->second;
  const std::string file = (bench_dir() / fmt::format("payroll_{}_{}.db", people, runs)).string();
  made[{people, runs}] = file;
  vorn::core::Db db = must(vorn::core::open_database(file));
  must(db.exec("BEGIN"));
  must(db.run(R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1)
INSERT INTO users(user_no,name,emp_id,employment_status,employment_start)
SELECT i,'員工'||i,'E'||i,'active','2019-01-01' FROM n)",
              people));
  // Insured amounts on the grades; salaries from 40,000 to 138,000.
  must(db.exec(R"(
INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,health_dependents,
  tax_dependents,monthly_withholding_method,tax_residency,employer_pension_rate,voluntary_pension_rate,
  disaster_rate_bp,included,created_by)
SELECT user_no,'2020-01-01',40000+(user_no%50)*2000,45000,40000+(user_no%50)*2000,40000+(user_no%50)*2000,
  user_no%4,user_no%3,CASE WHEN user_no%7=0 THEN 'five_percent' ELSE 'table' END,'resident',6.5,user_no%2*3,21,1,1
FROM users)"));
  // The month and the 60 months before it, three items each.
  must(db.exec(R"(
WITH RECURSIVE m(k) AS (SELECT 0 UNION ALL SELECT k+1 FROM m WHERE k<60),
  months(month) AS (SELECT strftime('%Y-%m',date('2025-05-01',printf('-%d months',k))) FROM m)
INSERT INTO payroll_items(month,user_no,kind,label,amount,note,payment_date,withholding_method,nhi_company_salary,
  nhi_employee_bonus,created_by)
SELECT months.month,user_no,k.kind,k.label,k.amount,'每月例行調整項目',months.month||k.day,k.method,k.company,k.bonus,1
FROM months, users, (SELECT 'earning' AS kind,'交通津貼' AS label,3000 AS amount,'-28' AS day,'monthly_table' AS method,
                      1 AS company,0 AS bonus
             UNION ALL SELECT 'bonus','績效獎金',60000,'-20','nonmonthly_5',0,1
             UNION ALL SELECT 'deduction','借支扣回',1000,'-28','none',0,0) k)"));
  for (const auto& [key, payload] : official_tables()) {
    const std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    must(db.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,"
                "status,applicable_from,reviewed_by) VALUES(?1,?1,'https://example.invalid',?2,?3,100,'active',"
                "'2025-01-01',1)",
                key, bytes, vorn::core::sha256_hex(payload)));
  }
  vorn::attendance::PeriodSnapshot s{"2025-05", "2025-05-01", "2025-05-31", "2025-06-01T09:00:00+08:00", "04:00", 480,
                                     {}, {}};
  const std::string text = vorn::attendance::write_period_snapshot(s);
  must(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
              "VALUES('2025-05',1,'closed',?1,?2,1)",
              text, vorn::attendance::snapshot_digest(text)));
  must(db.exec("COMMIT"));
  for (int r = 0; r < runs; ++r) {
    must(db.exec("BEGIN IMMEDIATE"));
    must(vorn::payroll::run_payroll_calculation(db, "2025-05", 1));
    must(db.exec("COMMIT"));
  }
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return file;
}

int count_statement(unsigned, void* counter, void*, void*) {
  ++*static_cast<long*>(counter);
  return 0;
}

// One calculation's parses and statements, outside the timed runs.
void count_work(benchmark::State& state, vorn::core::Db& db, int people) {
  vorn::payroll::CalculationStats stats;
  long statements = 0;
  sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, count_statement, &statements);
  must(vorn::payroll::calculate_payroll(db, "2025-05", &stats));
  sqlite3_trace_v2(db.raw(), 0, nullptr, nullptr);
  state.counters["payload_parses"] = stats.payload_parses;
  state.counters["statements_per_person"] = static_cast<double>(statements) / people;
  state.counters["per_person"] = benchmark::Counter(
      static_cast<double>(people), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The peak resident memory a step adds to what the process held before it, in MiB, and the stored run's snapshot
// size beside it, for the rule that a step's peak stays within the snapshot's size plus 300 MB.
struct Peak {
  long before_kb = 0;
  Peak() {
    vorn::bench::restart_peak_resident();
    before_kb = vorn::bench::resident_kib();
  }
  double added_mib() const { return static_cast<double>(vorn::bench::peak_resident_kib() - before_kb) / 1024.0; }
};
// The largest of the repetitions, beside their mean and median: the memory rule holds for each step, the largest
// included.
double largest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void memory_counters(benchmark::State& state, vorn::core::Db& db, double peak_added_mib) {
  const double snapshot_mib =
      static_cast<double>(must(db.query_int("SELECT COALESCE(MAX(length(CAST(snapshot_json AS BLOB))),0) FROM "
                                            "payroll_runs"))
                              .value_or(0)) /
      (1024.0 * 1024.0);
  state.counters["peak_added_mib"] = peak_added_mib;
  state.counters["run_snapshot_mib"] = snapshot_mib;
  state.counters["peak_mib"] = static_cast<double>(vorn::bench::peak_resident_kib()) / 1024.0;
}

void BM_PayrollCalculate(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  vorn::core::Db db = must(vorn::core::open_database(database(people, 0)));
  double peak = 0;
  for (auto _ : state) {
    const Peak p;
    must(db.exec("BEGIN IMMEDIATE"));
    benchmark::DoNotOptimize(must(vorn::payroll::run_payroll_calculation(db, "2025-05", 1)));
    peak = std::max(peak, p.added_mib());
    memory_counters(state, db, peak);
    must(db.exec("ROLLBACK"));
  }
  count_work(state, db, people);
}
BENCHMARK(BM_PayrollCalculate)->Arg(2000)->Arg(6000)->Arg(16000)->Unit(benchmark::kMillisecond)
    ->Apply(vorn::bench::three_runs)->ComputeStatistics("max", largest);

void BM_PayrollApprove(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  vorn::core::Db db = must(vorn::core::open_database(database(people, 1)));
  double peak = 0;
  for (auto _ : state) {
    const Peak p;
    must(db.exec("BEGIN IMMEDIATE"));
    must(vorn::payroll::approve_payroll_run(db, 1, 2));
    peak = std::max(peak, p.added_mib());
    must(db.exec("ROLLBACK"));
  }
  memory_counters(state, db, peak);
  count_work(state, db, people);
}
BENCHMARK(BM_PayrollApprove)->Arg(2000)->Arg(6000)->Arg(16000)->Unit(benchmark::kMillisecond)
    ->Apply(vorn::bench::three_runs)->ComputeStatistics("max", largest);

// Args: people, runs.
void BM_PayrollRunsList(benchmark::State& state) {
  vorn::core::Db db = must(vorn::core::open_database(
      database(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))));
  long peak_kb = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    vorn::bench::restart_peak_resident();  // resets the peak resident size to the current one
    const long before = vorn::bench::resident_kib();
    std::string body = must(vorn::payroll::list_payroll_runs(db, "2025-05"));
    bytes = body.size();
    benchmark::DoNotOptimize(body);
    peak_kb = std::max(peak_kb, vorn::bench::peak_resident_kib() - before);
  }
  state.counters["reply_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["peak_added_mb"] = static_cast<double>(peak_kb) / 1024.0;
}
BENCHMARK(BM_PayrollRunsList)->Args({2000, 20})->Args({16000, 1})->ArgNames({"people", "runs"})
    ->Apply(vorn::bench::twenty_runs)->ComputeStatistics("max", largest);

}  // namespace

// --make-site FILE PEOPLE writes the database of one calculated run instead (for the browser timing of
// tests/ui/large_site_timing.mjs).
int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--make-site") {
    const std::string made = database(std::atoi(argv[3]), 1);
    std::filesystem::copy_file(made, argv[2], std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove_all(vorn::bench::bench_dir());
    return 0;
  }
  return vorn::bench::run_benchmarks(argc, argv);
}
