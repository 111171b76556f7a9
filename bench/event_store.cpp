// The cost of keeping one controller event, as collection pays it: the reply journalled and committed, then
// parsed into its access event, punch and link and committed again, each commit under synchronous=FULL. Beside
// it, the bound the disk sets: the rate of the smallest committing transaction on the same file system.
//
// Every connection goes through a VFS shim that counts the fsyncs SQLite asks for, and a commit hook counts the
// commits, so the figures per event are measured rather than assumed:
//   commits/event   committed transactions per stored event
//   fsyncs/event    xSync calls per stored event (WAL syncs plus checkpoint syncs)
//   kib/event       bytes handed to the file system per stored event (log frames plus checkpoint copies)
//   build/release/bench/bench_event_store
//   VORN_BENCH_DIR=/some/disk build/release/bench/bench_event_store   (another file system)
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "controller/protocol.h"
#include "core/database.h"
#include "events/receipts.h"
#include "events/transport_health.h"
#include "platform/clock.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

// ---- fsync counting VFS ---------------------------------------------------------------------------------------
// The shim opens files with the real VFS into the same file object, then points the file at a copy of the real
// method table whose xSync counts before it forwards. Every other method is the real one, untouched.

std::atomic<long long> g_syncs{0};
std::atomic<long long> g_written{0};
sqlite3_vfs* g_real_vfs = nullptr;
sqlite3_vfs g_counting_vfs;

struct PatchedMethods {
  const sqlite3_io_methods* real = nullptr;
  sqlite3_io_methods patched{};
};
PatchedMethods g_patches[8];

const sqlite3_io_methods* real_methods(sqlite3_file* file) {
  for (const PatchedMethods& p : g_patches)
    if (&p.patched == file->pMethods) return p.real;
  std::abort();
}

int counting_sync(sqlite3_file* file, int flags) {
  ++g_syncs;
  return real_methods(file)->xSync(file, flags);
}

int counting_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  g_written += amount;
  return real_methods(file)->xWrite(file, data, amount, offset);
}

const sqlite3_io_methods* patched_for(const sqlite3_io_methods* real) {
  for (PatchedMethods& p : g_patches) {
    if (p.real == real) return &p.patched;
    if (!p.real) {
      p.real = real;
      p.patched = *real;
      p.patched.xSync = counting_sync;
      p.patched.xWrite = counting_write;
      return &p.patched;
    }
  }
  std::abort();
}

int counting_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  int rc = g_real_vfs->xOpen(g_real_vfs, name, file, flags, out_flags);
  if (file->pMethods) file->pMethods = patched_for(file->pMethods);
  return rc;
}

void register_counting_vfs() {
  g_real_vfs = sqlite3_vfs_find(nullptr);
  g_counting_vfs = *g_real_vfs;
  g_counting_vfs.zName = "vorn_counting";
  g_counting_vfs.pNext = nullptr;
  g_counting_vfs.xOpen = counting_open;
  sqlite3_vfs_register(&g_counting_vfs, 0);
}

// ---- database files -------------------------------------------------------------------------------------------

// A fresh database with one controller and the person whose card passes are stored, opened through the
// counting VFS. A commit hook counts the connection's commits into *commits.
vorn::core::Db fresh_database(const std::string& name, long long* commits) {
  std::string path = (bench_dir() / (name + ".db")).string();
  vorn::bench::remove_database_files(path);
  vorn::core::Db db = must(vorn::core::open_database("file:" + path + "?vfs=vorn_counting"));
  must(db.exec(
      "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('10.0.0.5:1621@1','10.0.0.5:1621',1,"
      "'大門','H');"
      "INSERT INTO users(user_no,card_tag,name) VALUES(7,65537,'王小明');"
      "INSERT INTO person_identity(id,user_no) VALUES(70,7);"
      "INSERT INTO hr_departments(id,name) VALUES(5,'人事部');"
      "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(70,5,'2024-01-01');"));
  sqlite3_commit_hook(
      db.raw(),
      [](void* counter) {
        ++*static_cast<long long*>(counter);
        return 0;
      },
      commits);
  return db;
}

// The head-event reply of a card pass of user 7 at a moment n minutes after 2025-01-01 00:00:00, so every n is a
// new event and a new punch.
std::vector<std::uint8_t> card_pass_reply(long long n) {
  const std::tm tm = vorn::platform::utc_tm(1'735'689'600 + n * 60);
  std::vector<std::uint8_t> d(21, 0);
  d[0] = 1;
  d[1] = static_cast<std::uint8_t>(tm.tm_sec);
  d[2] = static_cast<std::uint8_t>(tm.tm_min);
  d[3] = static_cast<std::uint8_t>(tm.tm_hour);
  d[4] = static_cast<std::uint8_t>(tm.tm_wday);
  d[5] = static_cast<std::uint8_t>(tm.tm_mday);
  d[6] = static_cast<std::uint8_t>(tm.tm_mon + 1);
  d[7] = static_cast<std::uint8_t>(tm.tm_year - 100);
  d[8] = 1;
  d[10] = 7;
  d[16] = 1;
  d[20] = 1;
  return vorn::controller::encode_frame(0, 11, d);
}

struct Io {
  long long syncs = g_syncs;
  long long written = g_written;
};

void report(benchmark::State& state, long long commits, const Io& before) {
  long long syncs = g_syncs - before.syncs;
  state.SetItemsProcessed(state.iterations());
  state.counters["commits/event"] =
      benchmark::Counter(static_cast<double>(commits), benchmark::Counter::kAvgIterations);
  state.counters["fsyncs/event"] = benchmark::Counter(static_cast<double>(syncs), benchmark::Counter::kAvgIterations);
  state.counters["kib/event"] = benchmark::Counter(static_cast<double>(g_written - before.written) / 1024,
                                                   benchmark::Counter::kAvgIterations);
}

// ---- benchmarks -----------------------------------------------------------------------------------------------

// The physical bound: one write transaction of one small row, committed with synchronous=FULL.
void BM_OneRowCommit(benchmark::State& state) {
  long long commits = 0;
  vorn::core::Db db = fresh_database("one_row", &commits);
  std::int64_t n = 0;
  commits = 0;
  Io before;
  for (auto _ : state) {
    auto tx = vorn::core::Transaction::begin(db);
    if (!tx) state.SkipWithError(tx.error().message.c_str());
    auto written = db.run("INSERT INTO app_settings(key,value) VALUES('bench',?1) ON CONFLICT(key) DO UPDATE SET "
                          "value=excluded.value",
                          ++n);
    if (!written) state.SkipWithError(written.error().message.c_str());
    must(tx->commit());
  }
  report(state, commits, before);
}
BENCHMARK(BM_OneRowCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A transaction that writes nothing: SQLite appends nothing to the log and syncs nothing, so this is the cost of
// the locking alone, not a bound the disk sets.
void BM_EmptyTransaction(benchmark::State& state) {
  long long commits = 0;
  vorn::core::Db db = fresh_database("empty", &commits);
  commits = 0;
  Io before;
  for (auto _ : state) {
    auto tx = vorn::core::Transaction::begin(db);
    if (!tx) state.SkipWithError(tx.error().message.c_str());
    must(tx->commit());
  }
  report(state, commits, before);
}
BENCHMARK(BM_EmptyTransaction)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One new event stored as collection stores it: receipt, then access event, punch, link and receipt state.
// Arg 1: synchronous=FULL, as the system runs. Arg 0: synchronous=OFF, to show the part that is not the disk.
void BM_StoreNewEvent(benchmark::State& state) {
  long long commits = 0;
  vorn::core::Db db = fresh_database(state.range(0) ? "store_full" : "store_off", &commits);
  if (!state.range(0)) must(db.exec("PRAGMA synchronous=OFF"));
  long long n = 0;
  commits = 0;
  Io before;
  for (auto _ : state) {
    auto stored = vorn::events::store_event_receipt(db, "10.0.0.5:1621", 1, card_pass_reply(n++));
    if (!stored || !*stored) state.SkipWithError("event not stored");
  }
  report(state, commits, before);
}
BENCHMARK(BM_StoreNewEvent)->ArgName("sync_full")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One collection pass that finds a new event: the event stored and the poll recorded in the link health.
void BM_StoreNewEventAndHealth(benchmark::State& state) {
  long long commits = 0;
  vorn::core::Db db = fresh_database("store_health", &commits);
  long long n = 0;
  commits = 0;
  Io before;
  for (auto _ : state) {
    auto stored = vorn::events::store_event_receipt(db, "10.0.0.5:1621", 1, card_pass_reply(n++));
    if (!stored || !*stored) state.SkipWithError("event not stored");
    must(vorn::events::record_poll_failure(db, "10.0.0.5:1621@1", true));
  }
  report(state, commits, before);
}
BENCHMARK(BM_StoreNewEventAndHealth)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The head event read again before it has left the controller's queue: seen_count is raised, nothing parsed.
void BM_StoreRepeatedReply(benchmark::State& state) {
  long long commits = 0;
  vorn::core::Db db = fresh_database("repeat", &commits);
  std::vector<std::uint8_t> reply = card_pass_reply(0);
  (void)vorn::events::store_event_receipt(db, "10.0.0.5:1621", 1, reply);
  commits = 0;
  Io before;
  for (auto _ : state) {
    auto stored = vorn::events::store_event_receipt(db, "10.0.0.5:1621", 1, reply);
    if (!stored || *stored) state.SkipWithError("repeat stored as new");
  }
  report(state, commits, before);
}
BENCHMARK(BM_StoreRepeatedReply)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  register_counting_vfs();
  return vorn::bench::run_benchmarks(argc, argv);
}
