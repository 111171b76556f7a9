// The apply worker against a simulated controller on loopback, on a real database file:
//   BM_ApplyPeople/<ms>/<series>  people items carried out per minute when every exchange is answered <ms> late
//                                  (10 or 30), E series (batches of nine after their pre-read) against H series
//                                  (one item at a time), with the committed write transactions per item
//   BM_PlanSyncRun                 plan_sync_run of people for 5,000 people to 20 controllers: the whole call and
//                                  how long it holds the write lock (BEGIN IMMEDIATE to COMMIT)
//   BM_FullRangePurge              a purge of positions 1 to 65,535 of an E controller holding 50 strangers
//   BM_ClearUnreachable            a slot clear against a controller that never answers, while collection stores
//                                  200 events from another controller into the same file: how long the clear
//                                  holds the write lock, the longest collection pass and the passes that waited
//                                  the whole busy time-out (10 s)
//   build/release/bench/bench_apply_worker
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "collection_hooks.h"
#include "controller/device_addresses.h"
#include "controller/user_payload.h"
#include "controller_sim/simulator.h"
#include "core/database.h"
#include "events/collection.h"
#include "slow_controller.h"
#include "sync/clears.h"
#include "sync/creators.h"
#include "sync/plan.h"
#include "sync/worker.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;
using Clock = std::chrono::steady_clock;

// Process-wide total that only grows, so a benchmark reads it before and after its measured part
// and takes the difference. It is atomic because the hooks run on whichever thread uses a
// connection, and BM_ClearUnreachable has two.
std::atomic<long long> g_commits{0};
// Start time of the immediate transaction being timed, or 0 when there is none. on_statement sets
// it; the commit and rollback hooks take it and put 0 back.
std::atomic<long long> g_lock_begin_ns{0};
std::atomic<long long> g_lock_held_ns{0};

long long now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The exchange reads and clears the start in one step, so a transaction's time is added once. A
// commit outside BEGIN IMMEDIATE finds 0 here: it is counted but adds no lock time. The result
// must stay 0, because SQLite turns the commit into a rollback on any other value.
int on_commit(void*) {
  ++g_commits;
  if (const long long begin = g_lock_begin_ns.exchange(0)) g_lock_held_ns += now_ns() - begin;
  return 0;
}
// A rolled-back transaction held the lock too, so its time is added, but it does not count as a
// commit.
void on_rollback(void*) {
  if (const long long begin = g_lock_begin_ns.exchange(0)) g_lock_held_ns += now_ns() - begin;
}
// For SQLITE_TRACE_STMT, SQLite passes the statement text as the last argument. The match is on
// the exact prefix: a plain BEGIN, lower case or leading white space would not start the clock.
int on_statement(unsigned, void*, void*, void* sql) {
  if (std::string_view(static_cast<const char*>(sql)).starts_with("BEGIN IMMEDIATE")) g_lock_begin_ns = now_ns();
  return 0;
}
// Installed on every connection: counts commits and times each immediate transaction.
int install_hooks(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(db, on_commit, nullptr);
  sqlite3_rollback_hook(db, on_rollback, nullptr);
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
  return SQLITE_OK;
}

// Removing the old files first gives each iteration empty tables, so counts over a whole table
// belong to that iteration and fixed ids such as job 1 are free.
vorn::core::Db fresh_database(const std::string& name) {
  const std::string path = (bench_dir() / (name + ".db")).string();
  vorn::bench::remove_database_files(path);
  return must(vorn::core::open_database(path));
}

// The key is the address plus "@1", for node 1. Jobs, plan targets and hand-written items below
// build the same string, so a change of format has to be made in all of them.
void add_controller(vorn::core::Db& db, const std::string& address, const char* model) {
  must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,'門',?3)",
              address + "@1", address, model));
}

// People 1..n in the built-in group (every controller, every door).
void add_people(vorn::core::Db& db, int n) {
  // Card tags are 11 apart and so distinct: person 1 gets 300011, person 2 gets 300022. n must be
  // at least 1, since the recursion yields its first row before it tests the limit.
  must(db.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
              "INSERT INTO users(user_no,card_tag,name) SELECT i,300000+i*11,'人員'||i FROM n",
              n));
  // Both inserts read the whole users table, so this expects to be called once, on a database that
  // has no people yet.
  must(db.exec("INSERT INTO person_identity(user_no) SELECT user_no FROM users;"
               "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,"
               "(SELECT id FROM access_groups WHERE builtin='all') FROM users"));
}

// Calls the worker again for as long as it returns true, so the queue of this address is worked
// off on the calling thread before control returns.
void run_worker(vorn::core::Db& db, const std::string& address) {
  while (must(vorn::sync::run_apply_worker(db, address))) {
  }
}

void BM_ApplyPeople(benchmark::State& state) {
  const int delay = static_cast<int>(state.range(0));
  const bool h_series = state.range(1) == 1;
  // 27 people make three full batches of nine on the E series; nine are enough for the H series,
  // which goes one at a time.
  const int people = h_series ? 9 : 27;
  long long items = 0, commits = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sim = vorn::bench::slow_controller(h_series ? vorn::sim::Series::H : vorn::sim::Series::E, delay);
    vorn::core::Db db = fresh_database("apply-people");
    add_controller(db, sim->address(), h_series ? "H" : "E");
    add_people(db, people);
    auto users = std::vector<std::uint32_t>();
    for (int p = 1; p <= people; ++p) users.push_back(static_cast<std::uint32_t>(p));
    must(vorn::sync::create_person_apply_job(db, std::nullopt, sim->address() + "@1", users, "bench"));
    // Taken after the set-up, so that the commits made while filling the database and creating the
    // job are left out.
    const long long commits_before = g_commits;
    state.ResumeTiming();
    // A separate clock around the worker alone supplies the divisor for items/min.
    const auto start = Clock::now();
    run_worker(db, sim->address());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    commits += g_commits - commits_before;
    // Only items that reached 'verified' count, so a failed item lowers the rate instead of
    // raising it.
    items += must(db.query_int("SELECT COUNT(*) FROM apply_items WHERE state='verified'")).value_or(0);
    state.ResumeTiming();
  }
  // For example, 27 verified items in 9 seconds give 27 * 60 / 9 = 180 items a minute.
  state.counters["items/min"] = benchmark::Counter(static_cast<double>(items) * 60.0 / seconds);
  state.counters["commits/item"] = benchmark::Counter(static_cast<double>(commits) / static_cast<double>(items));
}
// The product gives four runs: 10 and 30 ms, each for E (0) and H (1). Real time is used because
// waiting for a late answer costs hardly any CPU time.
BENCHMARK(BM_ApplyPeople)
    ->ArgsProduct({{10, 30}, {0, 1}})
    ->ArgNames({"ms", "h"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_PlanSyncRun(benchmark::State& state) {
  vorn::core::Db db = fresh_database("plan");
  std::vector<std::string> targets;
  for (int c = 1; c <= 20; ++c) {
    const std::string address = "10.0.0." + std::to_string(c) + ":4001";
    add_controller(db, address, "E");
    targets.push_back(address + "@1");
  }
  add_people(db, 5000);
  double held_ms = 0;
  long long items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Empties the result of the previous iteration, so each call plans from the same state. The
    // lock total is cleared after this, just before the measured call.
    must(db.exec("DELETE FROM apply_items; DELETE FROM apply_run_devices; DELETE FROM apply_jobs"));
    g_lock_held_ns = 0;
    state.ResumeTiming();
    must(vorn::sync::plan_sync_run(db, std::nullopt, {false, false, false, true, false}, {}, std::nullopt, targets));
    state.PauseTiming();
    // Nanoseconds to milliseconds: 2,500,000 ns adds 2.5. The sum is divided by the iterations at
    // the end, while items is overwritten and shows the last plan.
    held_ms += static_cast<double>(g_lock_held_ns) / 1e6;
    items = must(db.query_int("SELECT COUNT(*) FROM apply_items")).value_or(0);
    state.ResumeTiming();
  }
  state.counters["lock_ms"] = benchmark::Counter(held_ms / static_cast<double>(state.iterations()));
  state.counters["items"] = benchmark::Counter(static_cast<double>(items));
}
BENCHMARK(BM_PlanSyncRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FullRangePurge(benchmark::State& state) {
  long long cleared = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sim = vorn::bench::slow_controller(vorn::sim::Series::E);
    sim->with_station(1, [](vorn::sim::Station& s) {
      for (int i = 0; i < 50; ++i) {
        vorn::controller::CtrlUser u;
        // Spreads the strangers over the range: 1, 1301, 2601 and so on up to 1 + 49 * 1300 =
        // 63701, which still fits 16 bits.
        u.user_addr = static_cast<std::uint16_t>(1 + i * 1300);
        u.card_tag = 700000u + static_cast<std::uint32_t>(i);
        u.access_mode = 1;
        const auto bytes = vorn::controller::encode_ctrl_user(u);  // position, then the 24 stored bytes
        // The first two bytes are skipped because the station keeps the position as the index of
        // the record, not inside it.
        std::copy(bytes.begin() + 2, bytes.end(), s.users[u.user_addr].begin());
      }
    });
    vorn::core::Db db = fresh_database("purge");
    add_controller(db, sim->address(), "E");
    must(db.exec("INSERT INTO apply_jobs(id,label) VALUES(1,'bench')"));
    // The item is written straight into the table, with user_no 1 as the first position and
    // lift_to 65535 as the last.
    must(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,kind,lift_to) "
                "VALUES(1,1,?1,'purge','purge',65535)",
                sim->address() + "@1"));
    state.ResumeTiming();
    run_worker(db, sim->address());
    state.PauseTiming();
    // The table holds a single item, so this one row is the outcome. Anything but 'verified' marks
    // the run as failed, with the item's state and message as the reason.
    const std::string msg = must(db.query_text("SELECT state||' '||msg FROM apply_items")).value_or("");
    if (!msg.starts_with("verified")) state.SkipWithError(msg.c_str());
    cleared += 50;
    state.ResumeTiming();
  }
  state.counters["cleared"] = benchmark::Counter(static_cast<double>(cleared) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FullRangePurge)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ClearUnreachable(benchmark::State& state) {
  double held_ms = 0, longest_pass_ms = 0;
  long long timed_out = 0, stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto silent = vorn::bench::slow_controller(vorn::sim::Series::E);
    vorn::sim::Fault never;
    never.kind = vorn::sim::FaultKind::Silence;
    never.times = -1;
    silent->inject(never);
    auto busy = vorn::bench::slow_controller(vorn::sim::Series::E);
    busy->with_station(1, [](vorn::sim::Station& s) {
      for (int i = 0; i < 200; ++i) {
        vorn::sim::SimEvent e;
        e.user_no = 7;
        // One event a minute, from 08:00 for i = 0 to 11:19 for i = 199, so all 200 have different
        // times.
        e.year = 25, e.month = 1, e.day = 2, e.hour = static_cast<std::uint8_t>(8 + i / 60);
        e.minute = static_cast<std::uint8_t>(i % 60);
        s.record_event(e);
      }
    });
    vorn::core::Db db = fresh_database("clear-unreachable");
    add_controller(db, silent->address(), "E");
    add_controller(db, busy->address(), "E");
    must(db.exec("INSERT INTO apply_jobs(id,label) VALUES(1,'bench')"));
    must(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,kind) VALUES(1,5,?1,'clear','clear')",
                silent->address() + "@1"));
    // Must name the file that fresh_database made above, since the collector is given a path and
    // not the open connection.
    const std::string path = (bench_dir() / "clear-unreachable.db").string();
    std::atomic<bool> stop{false};
    std::atomic<long long> longest_ns{0}, late{0};
    state.ResumeTiming();
    std::thread collection([&] {
      vorn::events::AddressCollector collector(path, busy->address(), vorn::bench::hooks());
      while (!stop) {
        const long long start = now_ns();
        const bool more = collector.run_pass().more_pending;
        const long long took = now_ns() - start;
        // Only the collection thread writes this value, so a separate compare and store is enough.
        if (took > longest_ns) longest_ns = took;
        // 10,000,000,000 ns is the 10 s busy time-out.
        if (took >= 10'000'000'000LL) ++late;
        // Sleeps only when nothing is pending, so a backlog is read without gaps and an idle queue
        // is not polled in a tight loop.
        if (!more) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    g_lock_held_ns = 0;
    run_worker(db, silent->address());
    held_ms += static_cast<double>(g_lock_held_ns) / 1e6;
    // Let collection finish the controller's queue.
    const auto until = Clock::now() + std::chrono::seconds(30);
    // The 30-second limit ends the run even if events fail to arrive; the events counter then
    // shows fewer than 200. This wait is part of the reported time, but not of clear_lock_ms.
    while (Clock::now() < until &&
           must(db.query_int("SELECT COUNT(*) FROM access_events")).value_or(0) < 200)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    // The thread uses locals of this iteration by reference, so it must end before they are read
    // for the last time and destroyed.
    collection.join();
    state.PauseTiming();
    stored += must(db.query_int("SELECT COUNT(*) FROM access_events")).value_or(0);
    longest_pass_ms = std::max(longest_pass_ms, static_cast<double>(longest_ns) / 1e6);
    timed_out += late;
    state.ResumeTiming();
  }
  state.counters["clear_lock_ms"] = benchmark::Counter(held_ms);
  state.counters["longest_pass_ms"] = benchmark::Counter(longest_pass_ms);
  state.counters["busy_timeouts"] = benchmark::Counter(static_cast<double>(timed_out));
  state.counters["events"] = benchmark::Counter(static_cast<double>(stored));
}
BENCHMARK(BM_ClearUnreachable)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Must come before the first connection is opened, because SQLite runs automatic extensions only
  // as a connection opens. The cast fits the declared parameter type; SQLite calls the function
  // with its three real arguments.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_hooks));
  return vorn::bench::run_benchmarks(argc, argv);
}
