// The person record at site size (16,000 stored people):
// - one person save (what POST /api/user/save does: the checks and writes in one immediate transaction, then the
//   enrolment record of the reply), a new position each time; median and p99 over 200 saves;
// - the directory workbook of GET /api/people/export?type=directory&format=xlsx for all 16,000 people, built and
//   Base64-encoded as the reply carries it (time, reply bytes, and the peak resident memory it added);
// - the enrolment batch apply of 5,000 card restores over 8 controllers, each person written to all of them before,
//   which holds the write lock for the whole call, so its time is the lock time.
//   build/release/bench/bench_person_record
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <fmt/format.h>

#include "bench_support.h"
#include "core/base64.h"
#include "core/database.h"
#include "people/enrolment.h"
#include "people/people_export.h"
#include "people/person_save.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

constexpr int kPeople = 16000;

// 16,000 people with cards, PINs, access rows, identities, 40 departments and an assignment each.
void fill_site(vorn::core::Db& db) {
  must(db.exec("BEGIN; INSERT INTO app_settings(key,value) VALUES('user_capacity','16000') "
               "ON CONFLICT(key) DO UPDATE SET value=excluded.value;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
               std::to_string(kPeople) +
               ") INSERT INTO users(user_no,card_tag,card_display,emp_id,name,alias,pin,employment_start) "
               "SELECT i,100000+i,'1:'||i,'E'||i,'人員'||i,'A'||i,1000+i%9000,'2024-01-02' FROM n;"
               "INSERT INTO person_identity(user_no) SELECT user_no FROM users;"
               "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,"
               "(SELECT id FROM access_groups WHERE builtin='all') FROM users;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40) "
               "INSERT INTO hr_departments(name,sort_order) SELECT '部門'||i,i FROM n;"
               "INSERT INTO hr_positions(name) VALUES('工程師'),('經理');"
               "INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from) "
               "SELECT id,1+user_no%40,1+user_no%2,'2024-01-01' FROM person_identity; COMMIT;"));
}

vorn::core::Db site(const char* name) {
  const std::string file = (bench_dir() / name).string();
  const bool fresh = !std::filesystem::exists(file);
  vorn::core::Db db = must(vorn::core::open_database(file));
  if (fresh) fill_site(db);
  return db;
}

void BM_SavePerson(benchmark::State& state) {
  vorn::core::Db db = site("save.db");
  const std::string group = *must(db.query_text("SELECT id FROM access_groups WHERE builtin='all'"));
  static int n = 0;  // across repetitions: a new person each time
  for (auto _ : state) {
    ++n;
    // A new person without a position: the position choice, every uniqueness test and every write.
    vorn::web::FormFields f{{"name", fmt::format("新人{}", n)}, {"emp_id", fmt::format("N{}", n)},
                            {"card", std::to_string(900000 + n)}, {"pin_action", "set"},
                            {"pin", std::to_string(1000 + (n * 7) % 9000)}, {"access_mode", "2"},
                            {"zone", "0"}, {"group_id", group}, {"profile", ""}, {"phone", "0912345678"}};
    if (f["pin"] == "1234" || f["pin"] == "4321") f["pin"] = "5555";
    auto saved = vorn::people::save_person(db, f, "bench");
    if (!saved) {
      // A PIN another person already holds: the refusal costs the same checks, so it still counts.
      benchmark::DoNotOptimize(saved.error().message);
      continue;
    }
    benchmark::DoNotOptimize(must(vorn::people::handle_enroll_person(db, saved->user_no)));
  }
}

void BM_ExportDirectoryXlsx(benchmark::State& state) {
  vorn::core::Db db = site("export.db");
  const long before = vorn::bench::peak_resident_kib();
  std::size_t bytes = 0, count = 0;
  for (auto _ : state) {
    auto book = must(vorn::people::export_people_xlsx(
        db, {{"type", "directory"}, {"cols", "position,name,emp_id,department,card,access,reminder,alias,title,group,"
                                             "lift,start"}},
        true, "company"));
    count = book.count;
    bytes = vorn::core::base64_encode(book.bytes).size();
  }
  state.counters["people"] = static_cast<double>(count);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_added_MiB"] = static_cast<double>(vorn::bench::peak_resident_kib() - before) / 1024.0;
}

void BM_EnrolmentRestores(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = (bench_dir() / "enrol.db").string();
    vorn::bench::remove_database_files(file);
    vorn::core::Db db = must(vorn::core::open_database(file));
    fill_site(db);
    must(db.exec("BEGIN; UPDATE users SET card_tag=0,card_display='' WHERE user_no<=5000;"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<8) "
                 "INSERT INTO configured_devices(device_key,address,node,name,model) "
                 "SELECT '10.0.0.'||i||':1621@1','10.0.0.'||i||':1621',1,'門'||i,'E' FROM n;"
                 "INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
                 "person_id) SELECT d.device_key,p.user_no,'t',1,1,'verified',p.id FROM person_identity p "
                 "CROSS JOIN configured_devices d WHERE p.user_no<=5000; COMMIT;"));
    std::string entries = "[";
    for (int u = 1; u <= 5000; ++u) {
      if (u > 1) entries += ',';
      entries += fmt::format("{{\"user_no\":{},\"person_id\":{},\"expected\":0,\"card\":{}}}", u, u, 100000 + u);
    }
    entries += "]";
    const std::string token =
        must(vorn::people::apply_card_enrollment(db, std::nullopt, entries, std::nullopt))["token"];
    state.ResumeTiming();
    auto applied = must(vorn::people::apply_card_enrollment(db, std::nullopt, entries, token));
    state.counters["queued"] = applied["queued"].get<double>();
  }
}

}  // namespace

// One save per repetition, so the median and p99 are those of single saves.
double p99(const std::vector<double>& v) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(s.size())))];
}
BENCHMARK(BM_SavePerson)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(200)->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportDirectoryXlsx)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EnrolmentRestores)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
