// The cost of open_database on a current file, which every request, worker pass and thread pays: on a file with
// nothing stored, with a million access events and with 16,000 people, each beside two references measured on
// the same file right after it:
//   vs_floor  against a bare sqlite3_open_v2 plus one read of sqlite_master (what any connection costs)
//   vs_empty  against open_database on the file with nothing stored
// and opens per second from 1, 16 and 64 threads at once on one file; then the same for a connection kept for reuse
// (core/connection_pool.h), which is what requests and collection passes pay.
//   build/release/bench/bench_open_database
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <string>

#include "bench_support.h"
#include "core/connection_pool.h"
#include "core/database.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

// A current database file, filled once by `fill` (a text of SQL), opened once more so that whatever the rows made
// due is done, and checkpointed, so that every file is measured with an empty write-ahead log.
std::string current_file(const std::string& name, const std::string& fill) {
  std::string path = (bench_dir() / (name + ".db")).string();
  {
    vorn::core::Db db = must(vorn::core::open_database(path));
    if (!fill.empty()) must(db.exec("BEGIN;" + fill + "COMMIT;"));
  }
  vorn::core::Db db = must(vorn::core::open_database(path));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return path;
}

const std::string& empty_file() {
  static const std::string path = current_file("empty", "");
  return path;
}

// `events` access events of one controller.
const std::string& events_file(std::int64_t events) {
  static std::map<std::int64_t, std::string> files;
  auto it = files.find(events);
  if (it != files.end()) return it->second;
  std::string n = std::to_string(events);
  std::string path = current_file(
      "events-" + n,
      "INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.5:1621@1','10.0.0.5:1621',1,'大門');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + n + ") "
      "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,name_snapshot,"
      "device_name_snapshot,device_node_snapshot,port,source_device,device_direction_snapshot) "
      "SELECT 1,datetime(1700000000+i*7,'unixepoch'),i%40,'正常通行',i%5000,i%5000,'0:00001','王小明','大門',1,1,"
      "'10.0.0.5:1621@1','single' FROM n WHERE " + n + ">0;");
  return files.emplace(events, path).first->second;
}

// A large site's people, with nothing due: a person identity each, an access row each (none for people who have
// left), one in 97 gone, one in 89 leaving at a date still to come, and a login for every tenth person.
const std::string& people_file() {
  static const std::string path = current_file("people-16000", R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<16000)
INSERT INTO users(user_no,card_tag,card_display,emp_id,name,alias,pin,employment_status,employment_start,
                  employment_end,lift_floors)
SELECT i, 100000+i*7, printf('%d:%05d',(100000+i*7)>>16,(100000+i*7)&65535), 'E'||i, '王小明'||i,
       CASE WHEN i%5=0 THEN 'A'||i ELSE '' END, i%9000,
       CASE WHEN i%97=0 THEN 'inactive' WHEN i%89=0 THEN 'leave_pending' ELSE 'active' END,
       printf('20%02d-01-01',10+i%15), CASE WHEN i%89=0 AND i%97<>0 THEN '2999-12-31' END, '' FROM n;
INSERT INTO person_identity(user_no) SELECT user_no FROM users;
INSERT INTO user_access(user_no,mode,zone,group_id)
  SELECT user_no, CASE WHEN employment_status='inactive' THEN 0 ELSE 1 END, 0, 1 FROM users;
INSERT INTO auth_accounts(username,password_hash,role,enabled,disabled_reason)
  SELECT 'p'||user_no, 'x', 'viewer', employment_status<>'inactive',
         CASE WHEN employment_status='inactive' THEN 'offboarding' END FROM users WHERE user_no%10=0;
INSERT INTO auth_account_people(account_id,user_no)
  SELECT a.id, u.user_no FROM auth_accounts a JOIN users u ON a.username='p'||u.user_no;
)");
  return path;
}

// One bare open plus one read of sqlite_master, closed again.
void bare_open(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, vorn::core::kOpenFlags, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master", -1, &stmt, nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

template <typename F>
double timed_us(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The open of `path`, and the two references, measured in turn round after round so that a busy machine weighs on
// all three alike.
void measure(benchmark::State& state, const std::string& path) {
  const std::string& empty = empty_file();
  for (auto _ : state) {
    auto db = vorn::core::open_database(path);
    if (!db) state.SkipWithError(db.error().message.c_str());
    benchmark::DoNotOptimize(db);
  }
  constexpr int kRounds = 300;
  double mine = 0, floor = 0, base = 0;
  for (int i = 0; i < kRounds; ++i) {
    mine += timed_us([&] { benchmark::DoNotOptimize(vorn::core::open_database(path)); });
    floor += timed_us([&] { bare_open(path); });
    base += timed_us([&] { benchmark::DoNotOptimize(vorn::core::open_database(empty)); });
  }
  state.counters["open_us"] = mine / kRounds;
  state.counters["floor_us"] = floor / kRounds;
  state.counters["vs_floor"] = mine / floor;
  state.counters["vs_empty"] = mine / base;
}

void BM_BareOpen(benchmark::State& state) {
  const std::string& path = empty_file();
  for (auto _ : state) bare_open(path);
}
BENCHMARK(BM_BareOpen)->Unit(benchmark::kMillisecond);

void BM_OpenDatabase(benchmark::State& state) { measure(state, events_file(state.range(0))); }
BENCHMARK(BM_OpenDatabase)->Arg(0)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_OpenDatabasePeople(benchmark::State& state) { measure(state, people_file()); }
BENCHMARK(BM_OpenDatabasePeople)->Arg(16'000)->Unit(benchmark::kMillisecond);

// Opens per second with many threads opening the same file at once, as requests and workers do.
void BM_OpenDatabaseThreads(benchmark::State& state) {
  static const std::string& path = empty_file();
  for (auto _ : state) {
    auto db = vorn::core::open_database(path);
    if (!db) state.SkipWithError(db.error().message.c_str());
    benchmark::DoNotOptimize(db);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenDatabaseThreads)->Threads(1)->Threads(16)->Threads(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// Closes every connection kept for path, so that nothing of a row holds its file into the next. Under Wine every
// handle closed on a file while another handle of it holds a lock (a connection in WAL mode always does) keeps its
// descriptor open in Wine's server until the file's last lock goes: a row that checks a kept connection thousands
// of times would otherwise leave them all open, and a whole run reached the server's limit of descriptors, after
// which no file opened ("unable to open database file").
void let_go_of(const std::string& path) {
  while (vorn::core::kept_connections(path) > 0) (void)vorn::core::take_database(path);
}

// A kept connection taken and given back (what a request or a collection pass pays once the process has served
// before): the open's proof and the per-connection settings, no schema read; beside the open of the same file.
void BM_TakeKeptConnection(benchmark::State& state) {
  const std::string& path = state.range(0) == 0 ? empty_file() : people_file();
  vorn::core::give_back_database(path, must(vorn::core::open_database(path)));
  for (auto _ : state) {
    auto db = vorn::core::take_database(path);
    if (!db) state.SkipWithError(db.error().message.c_str());
    vorn::core::give_back_database(path, std::move(*db));
  }
  constexpr int kRounds = 300;
  double kept = 0, open = 0;
  for (int i = 0; i < kRounds; ++i) {
    kept += timed_us([&] { vorn::core::give_back_database(path, must(vorn::core::take_database(path))); });
    open += timed_us([&] { benchmark::DoNotOptimize(vorn::core::open_database(path)); });
  }
  let_go_of(path);
  state.counters["take_us"] = kept / kRounds;
  state.counters["open_us"] = open / kRounds;
  state.counters["vs_open"] = kept / open;
}
BENCHMARK(BM_TakeKeptConnection)->Arg(0)->Arg(16'000)->Unit(benchmark::kMicrosecond);

// Takes per second from 1, 16 and 64 threads at once on one file.
void BM_TakeKeptConnectionThreads(benchmark::State& state) {
  static const std::string& path = empty_file();
  for (auto _ : state) {
    auto db = vorn::core::take_database(path);
    if (!db) state.SkipWithError(db.error().message.c_str());
    vorn::core::give_back_database(path, std::move(*db));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) let_go_of(path);
}
BENCHMARK(BM_TakeKeptConnectionThreads)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
