// The payroll month sheet (GET /api/payroll/setup) for 2,000, 6,000 and 16,000 employed people, each with two pay
// settings versions (one dated inside the month, so the version choice has to pass over it) and three items of
// the month, 200 people who left before the month, and seven active official tables of 2 MiB each, so every
// load hashes 14 MiB to re-check them. The time per load and per person; the per-person figure must stay flat.
//   build/release/bench/bench_payroll_setup
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/database.h"
#include "payroll/payroll_setup.h"
#include "payroll/payroll_sources.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

constexpr std::size_t kPayloadBytes = 2 * 1024 * 1024;

// Built once per size: the benchmark functions run several times.
std::string database(int people) {
  static std::map<int, std::string> made;
  if (auto it = made.find(people); it != made.end()) return it->second;
  const std::string file = (bench_dir() / ("payroll_" + std::to_string(people) + ".db")).string();
  made[people] = file;
  vorn::core::Db db = must(vorn::core::open_database(file));
  must(db.exec("BEGIN"));
  must(db.run(R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1+200)
INSERT INTO users(user_no,name,emp_id,employment_status,employment_start,employment_end)
SELECT i,'員工'||(i*7919%?1),'E'||i,CASE WHEN i>?1 THEN 'inactive' ELSE 'active' END,'2020-01-01',
       CASE WHEN i>?1 THEN '2025-03-31' ELSE NULL END FROM n)",
              people));
  must(db.run(R"(
INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,
  monthly_withholding_method,tax_residency,employer_pension_rate,disaster_rate_bp,included,created_by)
SELECT user_no,d.day,45800,45800,45800,45800,'table','resident',6.5,21,1,1
FROM users, (SELECT '2025-01-01' AS day UNION ALL SELECT '2025-05-15') d)"));
  must(db.run(R"(
INSERT INTO payroll_items(month,user_no,kind,label,amount,note,payment_date,withholding_method,created_by)
SELECT '2025-05',user_no,k.kind,k.label,1000,'五月份調整項目','2025-05-31',k.method,1
FROM users, (SELECT 'earning' AS kind,'交通津貼' AS label,'monthly_table' AS method
             UNION ALL SELECT 'bonus','績效獎金','nonmonthly_5' UNION ALL SELECT 'deduction','借支扣回','none') k
WHERE user_no<=?1)",
              people));
  for (const vorn::payroll::OfficialSourceSpec& spec : vorn::payroll::official_sources()) {
    std::vector<std::uint8_t> payload(kPayloadBytes);
    for (std::size_t i = 0; i < payload.size(); ++i)
      payload[i] = static_cast<std::uint8_t>('0' + (i * 31 + spec.dataset_id) % 10);
    must(
        db.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,"
               "status,applicable_from,reviewed_by) VALUES(?1,?2,'https://example.invalid',?3,?4,100,'active',"
               "'2025-01-01',1)",
               spec.key, spec.title, payload, vorn::payroll::payload_sha256(payload)));
  }
  must(db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"));
  return file;
}

void BM_PayrollSetup(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  vorn::core::Db db = must(vorn::core::open_database(database(people)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string sheet = must(vorn::payroll::payroll_setup(db, "2025-05"));
    bytes = sheet.size();
    benchmark::DoNotOptimize(sheet);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  // Seconds per person of one load (shown in the unit of the run).
  state.counters["per_person"] = benchmark::Counter(
      static_cast<double>(people), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PayrollSetup)->Arg(2000)->Arg(6000)->Arg(16000)->Apply(vorn::bench::twenty_runs);

// The part of every load that does not depend on the people: reading and re-hashing the seven 2 MiB tables (a
// sheet of a month with no one employed: 200 people who left).
void BM_SevenSourceChecks(benchmark::State& state) {
  vorn::core::Db db = must(vorn::core::open_database(database(0)));
  for (auto _ : state) benchmark::DoNotOptimize(must(vorn::payroll::payroll_setup(db, "2025-05")));
}
BENCHMARK(BM_SevenSourceChecks)->Apply(vorn::bench::twenty_runs);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
