// A dispatch batch of 10,000 people to 32 fingerprint controllers (320,000 items): the preflight (32 live
// parameter reads, then 10,000 card and vault reads) and the batch create route (checks, job, items and skips
// in one immediate transaction). Reported: the time of each, the peak memory the create adds, how long the
// create holds the write lock, and the longest wait of an event insert made every 2 ms by another connection.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench_support.h"
#include "controller/address.h"
#include "controller_sim/simulator.h"
#include "core/database.h"
#include "devices/fingerprint_routes.h"
#include "sync/fingerprint_jobs.h"
#include "web/router.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;
using Clock = std::chrono::steady_clock;

// The seeding query in site() writes this number out as a literal 10000, and BM_Preflight expects
// a total derived from it, so all three have to change together.
constexpr int kPeople = 10000;
constexpr int kTargets = 32;

// The write lock is timed on the connection that began it only: the concurrent inserter's own commits must not
// end the measurement.
std::atomic<long long> g_lock_begin_ns{0};
// Nanoseconds summed over the timed transactions since BM_Create last set it to zero.
std::atomic<long long> g_lock_held_ns{0};
// The connection whose BEGIN IMMEDIATE is being timed, or null when none is.
std::atomic<sqlite3*> g_lock_db{nullptr};
long long now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
// Both hooks end up here with their own connection. The compare-exchange succeeds only for the
// connection being timed and clears it in the same step, and taking the start time with
// exchange(0) means one BEGIN is counted at most once.
void lock_ended(void* db) {
  sqlite3* expected = static_cast<sqlite3*>(db);
  if (!g_lock_db.compare_exchange_strong(expected, nullptr)) return;
  if (const long long begin = g_lock_begin_ns.exchange(0)) g_lock_held_ns += now_ns() - begin;
}
// Zero lets the commit go ahead; SQLite turns any other value into a rollback.
int on_commit(void* db) {
  lock_ended(db);
  return 0;
}
// A timed transaction that fails also ends its measurement, so a stale start time is not left for
// a later commit to pick up.
void on_rollback(void* db) { lock_ended(db); }
// For SQLITE_TRACE_STMT the third argument is the prepared statement and the fourth its SQL text.
// Only text that starts exactly with BEGIN IMMEDIATE starts the clock, so plain BEGIN and single
// autocommitted inserts are not timed.
int on_statement(unsigned, void*, void* stmt, void* sql) {
  if (std::string_view(static_cast<const char*>(sql)).starts_with("BEGIN IMMEDIATE")) {
    g_lock_db = sqlite3_db_handle(static_cast<sqlite3_stmt*>(stmt));
    g_lock_begin_ns = now_ns();
  }
  return 0;
}

// One simulator carries all the stations, so the device keys share its address and differ in the
// station number. The two lists are comma-separated, ready to be put into a form body.
struct Site {
  std::unique_ptr<vorn::sim::Simulator> sim;
  std::string path, users, targets;
};

// Built on first use and shared by both benchmarks. The simulator is started before its address is
// read, and the seeding is committed before any benchmark opens its own connection to the file.
Site& site() {
  static Site s = [] {
    Site out;
    out.sim = std::make_unique<vorn::sim::Simulator>();
    for (int n = 1; n <= kTargets; ++n) {
      out.sim->add_station(static_cast<std::uint8_t>(n), vorn::sim::Series::E);
      out.sim->with_station(static_cast<std::uint8_t>(n), [](vorn::sim::Station& st) { st.set_reader_mode(3, 0); });
    }
    must(out.sim->start());
    out.path = (bench_dir() / "fingerprint.db").string();
    auto db = must(vorn::core::open_database(out.path));
    // One transaction around all the seeding avoids a commit for each controller row.
    must(db.exec("BEGIN"));
    for (int n = 1; n <= kTargets; ++n) {
      const std::string key = vorn::controller::format_device_key(out.sim->address(), static_cast<std::uint8_t>(n));
      must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,?3,'指紋機','E')",
                  key, out.sim->address(), n));
      out.targets += (out.targets.empty() ? "" : ",") + key;
    }
    // Every tenth person has no saved template, so the create also marks skips.
    must(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
                 "INSERT INTO users(user_no,card_tag,name) SELECT i,500000+i,'人員'||i FROM n;"
                 "INSERT INTO biometric_vault(user_no,card_tag,source_device,template_blob,record_lengths) "
                 "SELECT user_no,card_tag,'x',randomblob(768),'300,384' FROM users WHERE user_no%10<>0"));
    must(db.exec("COMMIT"));
    for (int p = 1; p <= kPeople; ++p) {
      if (p > 1) out.users += ',';
      out.users += std::to_string(p);
    }
    return out;
  }();
  return s;
}

// Calls the handler directly, with no socket or HTTP parsing in the measured time. The result has
// two layers, an error and a possibly absent reply, and either one aborts the run.
vorn::web::HttpReply call_route(vorn::core::Db& db, const std::string& path, vorn::web::RouteHandler h,
                                const std::string& body) {
  vorn::web::HttpRequest request;
  // Copied from strings: MinGW's g++ 12 at -O3 warns, wrongly, that a short literal assigned here reads an
  // uninitialised byte.
  const std::string method = "POST", target = "/x";
  request.method = method;
  request.target = request.path = target;
  request.body = request.body_text = body;
  // Accepts and drops whatever the handler streams; only the returned reply is looked at.
  vorn::web::Writer writer = [](std::string_view) -> vorn::Result<void> { return {}; };
  std::vector<vorn::controller::DeviceAddressNode> none;
  vorn::web::RouteCall rc{request, vorn::web::ListenerKind::local, path, db, nullptr, false, false, false, writer,
                          &none};
  auto out = h(rc);
  if (!out || !*out) std::abort();
  return **out;
}

void BM_Preflight(benchmark::State& state) {
  Site& s = site();
  auto db = must(vorn::core::open_database(s.path));
  const std::string body = "users=" + s.users + "&targets=" + s.targets;
  for (auto _ : state) {
    auto reply = call_route(db, s.path, vorn::devices::handle_fingerprint_batch_preflight, body);
    // Of 10,000 people 1,000 have no template, so 9,000 x 32 = 288,000 items must be ready.
    // Another figure means that the wrong work was timed.
    if (reply.body.find("\"ready\":288000") == std::string::npos) std::abort();
  }
}

void BM_Create(benchmark::State& state) {
  Site& s = site();
  auto db = must(vorn::core::open_database(s.path));
  const std::string body = "users=" + s.users + "&targets=" + s.targets;
  double held_ms = 0, worst_insert_ms = 0, peak_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each run has to insert the whole batch again, so the last run's rows are removed while the
    // timer is paused.
    must(db.exec("DELETE FROM fingerprint_job_items; DELETE FROM fingerprint_jobs"));
    std::atomic<bool> stop{false};
    std::atomic<long long> worst_ns{0};
    std::thread writer([&] {
      // The thread opens a connection of its own, so its inserts compete with the create for the
      // write lock.
      auto events = must(vorn::core::open_database(s.path));
      // Static, so the numbers keep rising across repetitions and no two inserts carry the same
      // user_no.
      static std::int64_t seq = 0;
      while (!stop) {
        const auto t0 = Clock::now();
        ++seq;
        must(events.run("INSERT INTO access_events(node,event_time,func_code,user_no,card_tag) "
                        "VALUES(1,'2026-01-01 08:00:00',11,?1,1)",
                        seq));
        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        // A separate load and store is enough, because this thread is the only one that writes the
        // value.
        if (ns > worst_ns) worst_ns = ns;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    g_lock_held_ns = 0;
    const long before = vorn::bench::resident_kib();
    {
      // The baseline is read first, then the recorded peak is restarted, so that memory used in
      // seeding or in an earlier run does not count as the create's.
      vorn::bench::restart_peak_resident();
    }
    state.ResumeTiming();
    auto reply = call_route(db, s.path, vorn::devices::handle_fingerprint_batch_create, body);
    state.PauseTiming();
    if (reply.body.find("\"ok\":true") == std::string::npos) {
      std::fprintf(stderr, "%s\n", reply.body.c_str());
      std::abort();
    }
    peak_mib = std::max(peak_mib, static_cast<double>(vorn::bench::peak_resident_kib() - before) / 1024.0);
    // The thread uses this frame's variables by reference, so it must be joined before they go out
    // of scope. After the join its worst time is final.
    stop = true;
    writer.join();
    held_ms = std::max(held_ms, static_cast<double>(g_lock_held_ns) / 1e6);
    worst_insert_ms = std::max(worst_insert_ms, static_cast<double>(worst_ns) / 1e6);
    // Google Benchmark stops the timer itself when the loop ends, so it must be running again by
    // then.
    state.ResumeTiming();
  }
  state.counters["items"] = static_cast<double>(kPeople * kTargets);
  state.counters["lock_held_ms"] = held_ms;
  state.counters["worst_event_insert_ms"] = worst_insert_ms;
  state.counters["peak_extra_MiB"] = peak_mib;
}

}  // namespace

BENCHMARK(BM_Preflight)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_Create)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

int main(int argc, char** argv) {
  // Registered before anything opens a database, since SQLite runs an auto extension only on
  // connections opened afterwards. The hooks get the connection as their argument, which is how
  // lock_ended tells them apart. The unary plus turns the lambda into a function pointer, which
  // the cast needs.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(+[](sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_commit_hook(db, on_commit, db);
    sqlite3_rollback_hook(db, on_rollback, db);
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
    return SQLITE_OK;
  }));
  return vorn::bench::run_benchmarks(argc, argv, [] { site().sim.reset(); });
}
