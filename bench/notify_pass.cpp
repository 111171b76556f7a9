// One notification pass on a large site: 100,000 access events stored since the last pass (one in a thousand an
// alarm), 50 controllers with a day of link-log rows each (the newest offline for half of them), and the sender
// posting its 20 to the fake cloud service in-process. Reports the pass's time and the statements it ran
// (counted on every connection, its own open included).
#include <sqlite3.h>

#include <atomic>
#include <mutex>

#include "bench_support.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "core/database.h"
#include "core/settings.h"
#include "core/text.h"
#include "dashboard/notify_pass.h"
#include "fake_cloud/fake_cloud.h"

namespace {

using vorn::bench::must;

std::atomic<long long> g_statements{0};

int on_statement(unsigned, void*, void*, void*) {
  ++g_statements;
  return 0;
}
int install_hooks(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
  return SQLITE_OK;
}

constexpr std::int64_t kNow = 1'798'336'800;  // 2026-12-27 10:00 in Taipei

void BM_NotifyPass(benchmark::State& state) {
  vorn::fake_cloud::FakeCloud fake;
  const std::string path = (vorn::bench::bench_dir() / "notify.db").string();
  vorn::bench::remove_database_files(path);
  auto db = must(vorn::core::open_database(path));
  must(db.exec("BEGIN"));
  for (int d = 1; d <= 50; ++d) {
    const std::string key = "10.0.0." + std::to_string(d) + "@1";
    must(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,?3)", key,
                "10.0.0." + std::to_string(d), "卡機" + std::to_string(d)));
    // A day of link changes, one an hour; the newest is offline for the even controllers.
    for (int h = 24; h >= 1; --h)
      must(db.run("INSERT INTO device_link_log(source_device,state,at) VALUES(?1,?2,?3)", key,
                  (h + d) % 2 == 0 ? "offline" : "online", vorn::core::format_local_datetime(kNow - h * 3600)));
  }
  must(db.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
              "INSERT INTO access_events(source_device,node,event_time,func_code,user_no,card_tag,"
              "device_name_snapshot) SELECT '10.0.0.'||(1+i%50)||'@1',1,"
              "strftime('%Y-%m-%d %H:%M:%S',?1-540+i*500/100000,'unixepoch','localtime'),"
              "CASE WHEN i%1000=0 THEN 9 ELSE 1 END,i,0,'卡機' FROM n",
              kNow));
  must(db.exec("COMMIT"));
  must(vorn::core::set_setting(db, "notify_enabled", "1"));
  const auto site = fake.add_site("owner@example.com");
  vorn::cloud::CloudState cs;
  cs.site_id = site.site_id;
  cs.secret = site.secret;
  cs.email = site.email;
  {
    std::lock_guard lock(vorn::cloud::cloud_state_lock());
    must(vorn::cloud::save_cloud_state(path, cs));
  }
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_hooks));
  long long statements = 0;
  for (auto _ : state) {
    state.PauseTiming();
    must(vorn::core::set_setting(db, "notify_event_cursor", "0"));
    must(db.exec("DELETE FROM notify_outbox"));
    g_statements = 0;
    state.ResumeTiming();
    vorn::dashboard::notify_tick(path, fake.base(), kNow);
    statements = g_statements;
  }
  sqlite3_reset_auto_extension();
  state.counters["queries"] = static_cast<double>(statements);
  state.counters["queued"] = static_cast<double>(must(db.query_int("SELECT COUNT(*) FROM notify_outbox")).value_or(0));
  state.counters["posted"] = static_cast<double>(fake.requests_to("/api/v1/notify").size()) /
                             static_cast<double>(state.iterations());
}
BENCHMARK(BM_NotifyPass)->Apply(vorn::bench::twenty_runs);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
