// The organisation and the people list's batch changes at site size:
// - GET /api/hr/organization's reply with 5,000 people in 40 departments (time and reply bytes);
// - a batch access change of 65,535 entries (16,000 people, repeated), which holds the write lock for the whole
//   call, so its time is the lock time;
// - 500 and 5,000 scheduled deletions of 16,000 people carried out by one worker pass, 50 controllers and 200,000
//   events (time per person: each deletion queues a clear on all 50 controllers).
//   build/release/bench/bench_hr
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "core/database.h"
#include "people/batch_changes.h"
#include "people/hr_directory.h"
#include "people/person_deletes.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

// Expects a database without people, since user numbers start at 1. The assignments count on
// departments having ids 1 to 40 and positions 1 to 3: user 85 gets department 1 + 85 % 40 = 6 and
// position 1 + 85 % 3 = 2. Everyone is put in access group 2, which BM_WorkerDeletes relies on.
void fill_people(vorn::core::Db& db, int people) {
  must(db.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
               std::to_string(people) +
               ") INSERT INTO users(user_no,emp_id,name) SELECT i,'E'||i,'人員'||i FROM n;"
               "INSERT INTO person_identity(user_no) SELECT user_no FROM users;"
               "INSERT INTO access_groups(id,name) VALUES(2,'大門');"
               "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,2 FROM users;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40) "
               "INSERT INTO hr_departments(name,sort_order) SELECT '部門'||i,i FROM n;"
               "INSERT INTO hr_positions(name) VALUES('工程師'),('經理'),('助理');"
               "INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from) "
               "SELECT id,1+user_no%40,1+user_no%3,'2024-01-01' FROM person_identity;"
               "INSERT INTO hr_assignment_history(person_id,user_no,department,position,effective_from,changed_by) "
               "SELECT id,user_no,'部門','工程師','2024-01-01','admin' FROM person_identity; COMMIT;"));
}

// A database of the given people, made once per run.
vorn::core::Db site(const char* name, int people) {
  const std::string file = (bench_dir() / name).string();
  // Asked before opening, because SQLite creates a missing file and the check would then find it.
  // Filling a file twice would insert the same user numbers again.
  const bool fresh = !std::filesystem::exists(file);
  vorn::core::Db db = must(vorn::core::open_database(file));
  if (fresh) fill_people(db, people);
  return db;
}

void BM_Organization(benchmark::State& state) {
  vorn::core::Db db = site("org.db", 5000);
  std::size_t bytes = 0;
  // Keeping the size uses the reply, so the call cannot be optimised away, and gives the counter
  // its value.
  for (auto _ : state) bytes = must(vorn::people::hr_organization_json(db, "", 1)).size();
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_BatchAccess(benchmark::State& state) {
  vorn::core::Db db = site("access.db", 16000);
  std::string list;
  // The numbers run from 1 to 16,000 and start over. 65,535 is four full rounds and 1,535 more, so
  // users 1 to 1,535 appear five times and the others four.
  for (int i = 0; i < 65535; ++i) list += std::to_string(1 + i % 16000) + ",";
  int mode = 0;
  for (auto _ : state) {
    const vorn::web::FormFields f{{"user_nos", list}, {"mode", std::to_string(1 + mode++ % 3)}};
    benchmark::DoNotOptimize(must(vorn::people::batch_set_access(db, f, 1)));
  }
}

void BM_WorkerDeletes(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = (bench_dir() / "deletes.db").string();
    // The pass uses up the queued deletions, so each run builds its database from nothing, also
    // after the run with the other argument.
    vorn::bench::remove_database_files(file);
    {
      // The inner scope closes the seeding connection before the measured one is opened.
      vorn::core::Db db = must(vorn::core::open_database(file));
      fill_people(db, 16000);
      // All 50 controllers are linked to group 2, the group fill_people gives everyone, so each
      // person has access on each controller. The events are spread evenly, 12 or 13 a person:
      // event 16,050 belongs to user 51 and the first controller. A due_at of 0 lies in the past,
      // so the queued deletions are due at once.
      must(db.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50) "
                   "INSERT INTO configured_devices(device_key,address,node,name) "
                   "SELECT '10.0.0.'||i||'@1','10.0.0.'||i,1,'卡機'||i FROM n;"
                   "INSERT INTO access_group_devices(group_id,device_key) SELECT 2,device_key FROM configured_devices;"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200000) "
                   "INSERT INTO access_events(node,event_time,user_no,source_device,func_code) "
                   "SELECT 1,'2026-01-01 08:00:00',1+i%16000,'10.0.0.'||(1+i%50)||'@1',i FROM n;"
                   "INSERT INTO pending_user_deletes(user_no,token,due_at) SELECT user_no,'t',0 FROM users WHERE "
                   "user_no<=" + std::to_string(people) + "; COMMIT;"));
    }
    vorn::core::Db db = must(vorn::core::open_database(file));
    std::ostringstream err;
    state.ResumeTiming();
    vorn::people::run_pending_delete_pass(db, err);
    state.PauseTiming();
    // Messages from the pass are printed with the timer paused; they do not fail the run.
    if (!err.str().empty()) std::fprintf(stderr, "%s", err.str().c_str());
    state.ResumeTiming();
  }
  // The rate is people times iterations over the elapsed time, and kInvert turns it into seconds
  // per person: 500 people in 10 s is 50 a second, shown as 0.02 s.
  state.counters["per_person"] =
      benchmark::Counter(static_cast<double>(people), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

BENCHMARK(BM_Organization)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::twenty_runs);
BENCHMARK(BM_BatchAccess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
// UseRealTime bases the per-person figure on wall time too, so waiting for the disk is included.
BENCHMARK(BM_WorkerDeletes)->Arg(500)->Arg(5000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
