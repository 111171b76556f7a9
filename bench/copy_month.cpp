// The weekly roster model at the size of a large site: 16,000 people with identities, each assigned one of
// four weekly rosters, a company calendar and a holiday list, and a personal month for the people copied.
//   BM_CopyMonth: the copy of a 31-day month onto a later 31-day month for 200 people (the route's limit), all
//     of it inside the one immediate transaction, so the time is the time the write lock is held;
//   BM_ResolvePersonDay: the roster look-up and the day resolution of one person and date, as the day board
//     and the copy call them, across the whole site (items per second).
//   build/release/bench/bench_copy_month
#include <benchmark/benchmark.h>

#include <string>

#include "attendance/dates.h"
#include "attendance/roster_model.h"
#include "attendance/roster_routes.h"
#include "bench_support.h"
#include "core/database.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;
namespace att = vorn::attendance;

constexpr int kPeople = 16000;

const std::string& site_database() {
  static const std::string file = [] {
    const std::string path = (bench_dir() / "rosters.db").string();
    vorn::core::Db db = must(vorn::core::open_database(path));
    must(db.exec("BEGIN"));
    must(db.run(R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1)
INSERT INTO users(user_no,name) SELECT i,'員工'||i FROM n)",
                kPeople));
    must(db.exec(R"(
INSERT INTO person_identity(user_no) SELECT user_no FROM users u WHERE NOT EXISTS(
  SELECT 1 FROM person_identity p WHERE p.user_no=u.user_no AND p.retired_at IS NULL);
INSERT INTO attendance_shifts(id,name,start_minute,end_minute,break_start_minute,break_end_minute)
  VALUES(1,'日班',480,1020,720,780),(2,'夜班',1320,360,NULL,NULL),(3,'假日班',600,960,NULL,NULL);
INSERT INTO attendance_shift_segments VALUES(2,1,0,240),(2,2,270,480);
INSERT INTO attendance_rosters(id,name) VALUES(1,'A'),(2,'B'),(3,'C'),(4,'D');
WITH RECURSIVE r(id) AS (SELECT 1 UNION ALL SELECT id+1 FROM r WHERE id<4),
  w(d) AS (SELECT 0 UNION ALL SELECT d+1 FROM w WHERE d<6)
INSERT INTO attendance_roster_days SELECT id,d,CASE WHEN d BETWEEN 1 AND 5 THEN 1+(id%2) END,
  CASE id WHEN 3 THEN 'shift' WHEN 4 THEN 'rest' ELSE 'same' END,CASE id WHEN 3 THEN 3 END FROM r,w;
INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on)
  SELECT id,1+(user_no%4),'2020-01-01','2098-12-31' FROM person_identity;
INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on)
  SELECT id,1+((user_no+1)%4),'2099-01-01',NULL FROM person_identity;
WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM d WHERE i<364)
INSERT INTO attendance_calendar(date,kind,shift_id,name) SELECT date('2099-01-01','+'||(i*9)||' days'),
  CASE i%3 WHEN 0 THEN 'rest' WHEN 1 THEN 'workday' ELSE 'shift' END,CASE i%3 WHEN 2 THEN 3 END,'' FROM d
  WHERE i*9<365*4;
WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM d WHERE i<60)
INSERT INTO holiday_dates(date,name) SELECT date('2099-01-01','+'||(i*11)||' days'),'假日' FROM d;
WITH RECURSIVE d(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM d WHERE i<31)
INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name)
  SELECT u.user_no,printf('2099-01-%02d',i),CASE WHEN (u.user_no+i)%5=0 THEN 'rest' ELSE 'shift' END,
         CASE WHEN (u.user_no+i)%5=0 THEN NULL ELSE 2 END,'' FROM users u,d WHERE u.user_no%7=0;
)"));
    must(db.exec("COMMIT"));
    return path;
  }();
  return file;
}

void BM_CopyMonth(benchmark::State& state) {
  vorn::core::Db db = must(vorn::core::open_database(site_database()));
  std::string people;
  // Every 80th position: some with a personal month, most resolved through roster, calendar and holidays.
  for (int i = 0; i < 200; ++i) {
    if (i) people += ',';
    people += std::to_string(1 + i * 80);
  }
  for (auto _ : state) {
    auto msg = must(att::copy_month_schedule(db, 1, people, "2099-01", "2099-03"));
    benchmark::DoNotOptimize(msg);
  }
  state.counters["rows"] = 200 * 31;
}
BENCHMARK(BM_CopyMonth)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::twenty_runs);

void BM_ResolvePersonDay(benchmark::State& state) {
  vorn::core::Db db = must(vorn::core::open_database(site_database()));
  std::uint32_t user = 1;
  int day = 0;
  for (auto _ : state) {
    const vorn::web::CivilDate date = must(att::add_days({2099, 1, 1}, day));
    const std::string ymd = att::format_ymd(date);
    auto roster = must(att::find_roster_for_person(db, user, ymd));
    auto resolved = must(att::resolve_person_day(db, user, *roster, date));
    benchmark::DoNotOptimize(resolved);
    user = user % kPeople + 1;
    day = (day + 1) % 365;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolvePersonDay)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
