// The people list for 16,000 people and 50 controllers: one page of 100 for each sort key, and the unsynced
// filter (which ranks every person from the latest upload attempt of each person at each controller, 800,000
// attempts). The caller holds the people and access rights, so the other keys rank the shown page only.
//   build/release/bench/bench_people_list
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/database.h"
#include "people/people_list.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

// Names drawn from common surnames and given-name characters, so the stroke collation has real work.
const std::string& database() {
  static std::string path = [] {
    std::string file = (bench_dir() / "people.db").string();
    vorn::core::Db db = must(vorn::core::open_database(file));
    must(db.exec(R"(
BEGIN;
CREATE TEMP TABLE surnames(i INTEGER PRIMARY KEY, s TEXT);
INSERT INTO surnames(s) VALUES('陳'),('林'),('黃'),('張'),('李'),('王'),('吳'),('劉'),('蔡'),('楊'),('許'),('鄭'),
  ('謝'),('郭'),('洪'),('曾'),('邱'),('廖'),('賴'),('周');
CREATE TEMP TABLE given(i INTEGER PRIMARY KEY, g TEXT);
INSERT INTO given(g) VALUES('志'),('明'),('美'),('玲'),('家'),('豪'),('俊'),('宏'),('淑'),('芬'),('雅'),('婷'),
  ('怡'),('君'),('建'),('國'),('文'),('華'),('欣'),('穎');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<16000)
INSERT INTO users(user_no,card_tag,card_display,emp_id,name,alias,pin,employment_status,employment_start,lift_floors)
SELECT i, 100000+i*7, printf('%d:%05d',(100000+i*7)>>16,(100000+i*7)&65535), 'E'||(i*37%16000),
       (SELECT s FROM surnames WHERE surnames.i=1+i%20)||(SELECT g FROM given WHERE given.i=1+i*7%20)||
       (SELECT g FROM given WHERE given.i=1+i*13%20),
       CASE WHEN i%5=0 THEN 'A'||i ELSE '' END, i%9000,
       CASE WHEN i%97=0 THEN 'inactive' WHEN i%89=0 THEN 'leave_pending' ELSE 'active' END,
       printf('20%02d-01-01',10+i%15), CASE WHEN i%11=0 THEN '1-5' ELSE '' END FROM n;
INSERT INTO person_identity(user_no) SELECT user_no FROM users;
INSERT INTO access_groups(name) VALUES('大門'),('辦公室'),('倉庫');
INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no, user_no%4, 0, 1+user_no%3 FROM users
  WHERE user_no%10<>0;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40)
INSERT INTO hr_departments(name) SELECT '部門'||i FROM n;
INSERT INTO hr_positions(name) VALUES('工程師'),('經理'),('助理');
INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from)
  SELECT id, 1+user_no%40, 1+user_no%3, '2024-01-01' FROM person_identity WHERE user_no%7<>0;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50)
INSERT INTO configured_devices(device_key,address,node,name)
  SELECT '10.0.'||(i/10)||'.'||(i%10+1)||':1621@1', '10.0.'||(i/10)||'.'||(i%10+1)||':1621', 1, '卡機 '||i FROM n;
INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,person_id,fingerprint)
  SELECT d.device_key, p.user_no, 't', 1, 65535,
         CASE WHEN (p.user_no+d.rowid)%251=0 THEN 'unverified' WHEN (p.user_no*d.rowid)%173=0 THEN 'pending'
              ELSE 'verified' END,
         p.id, 'f'
  FROM person_identity p CROSS JOIN configured_devices d;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
)"));
    return file;
  }();
  return path;
}

// The same data with an index on the attempts by person, which the schema does not have yet: how much of the
// page's cost is the scan of every upload attempt.
const std::string& indexed_database() {
  static std::string path = [] {
    std::string file = (bench_dir() / "people-indexed.db").string();
    std::filesystem::copy_file(database(), file);
    vorn::core::Db db = must(vorn::core::open_database(file));
    must(db.exec("CREATE INDEX bench_attempts_person ON device_upload_attempts(person_id,device_key,id)"));
    return file;
  }();
  return path;
}

const char* const kSortKeys[] = {"user_no", "name",  "department", "title", "group", "alias", "emp_id",
                                 "card",    "access", "reminder",  "start", "lift"};

void BM_PeopleListSort(benchmark::State& state) {
  auto db = vorn::core::open_database(state.range(1) ? indexed_database() : database());
  if (!db) return state.SkipWithError(db.error().message.c_str());
  vorn::people::PeopleListSort sort;
  sort.key = kSortKeys[state.range(0)];
  sort.caller_has_access_right = true;
  state.SetLabel(std::string(sort.key) + (state.range(1) ? " (attempts indexed)" : ""));
  for (auto _ : state) {
    auto page = vorn::people::people_list_json(*db, true, {}, sort, vorn::people::PeopleListPage{1, 100});
    if (!page) return state.SkipWithError(page.error().message.c_str());
    benchmark::DoNotOptimize(page);
  }
}

// The same page for a caller without the access right: no sync state is computed at all.
void BM_PeopleListWithoutAccessRight(benchmark::State& state) {
  auto db = vorn::core::open_database(database());
  if (!db) return state.SkipWithError(db.error().message.c_str());
  vorn::people::PeopleListSort sort;
  sort.key = kSortKeys[state.range(0)];
  state.SetLabel(sort.key);
  for (auto _ : state) {
    auto page = vorn::people::people_list_json(*db, false, {}, sort, vorn::people::PeopleListPage{1, 100});
    if (!page) return state.SkipWithError(page.error().message.c_str());
    benchmark::DoNotOptimize(page);
  }
}

void BM_PeopleListUnsynced(benchmark::State& state) {
  auto db = vorn::core::open_database(database());
  if (!db) return state.SkipWithError(db.error().message.c_str());
  vorn::people::PeopleListFilter filter;
  filter.access = "unsynced";
  vorn::people::PeopleListSort sort;
  sort.caller_has_access_right = true;
  for (auto _ : state) {
    auto page = vorn::people::people_list_json(*db, true, filter, sort, vorn::people::PeopleListPage{1, 100});
    if (!page) return state.SkipWithError(page.error().message.c_str());
    benchmark::DoNotOptimize(page);
  }
}

BENCHMARK(BM_PeopleListSort)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {0}})
    ->Args({0, 1})
    ->Apply(vorn::bench::twenty_runs);
BENCHMARK(BM_PeopleListWithoutAccessRight)
    ->Arg(0)
    ->Arg(1)
    ->Apply(vorn::bench::twenty_runs);
BENCHMARK(BM_PeopleListUnsynced)
    ->Apply(vorn::bench::twenty_runs);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
