// Copying a person to a range and the enrolment poll, over loopback through the program's routes:
// - POST /api/user/copy-range for 5,000 positions (card, name, access, zone, group and expiry), the preview and
//   the apply; each apply round first empties the range again, outside the timing, so every round creates 5,000
//   people (the worst case: an identity, a users row and an access row each);
// - GET /api/enroll with since near the end of 1,000,000 access events, as the enrolment screen polls it every
//   1.5 seconds.
//   build/release/bench/bench_copy_range
#include <benchmark/benchmark.h>

#include <string>

#include "bench_server.h"

namespace {

using vorn::bench::must;

constexpr int kEvents = 1000000;
constexpr const char* kDevice = "10.0.0.2:1621@1";

struct Site {
  vorn::bench::ProgramServer server;
  std::string cookie, csrf;
  std::int64_t last_event = 0;
};

void fill(vorn::core::Db& db) {
  must(db.exec(
      "BEGIN;"
      "INSERT INTO app_settings(key,value) VALUES('user_capacity','16000') "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value;"
      "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + std::string(kDevice) +
      "','10.0.0.2:1621',1,'大門','E');"
      "INSERT INTO users(user_no,name,alias,emp_id,card_tag,card_display) VALUES(1,'樣板','樣','A0001',65536,'1:00000');"
      "INSERT INTO person_identity(user_no) VALUES(1);"
      "INSERT INTO user_access(user_no,mode,zone,group_id,expire_enable,expire_y,expire_m,expire_d) "
      "SELECT 1,1,0,id,1,30,12,31 FROM access_groups WHERE builtin='all';"
      // 10,000 other people far from the range, so the card and emp_id lookups search a full table.
      "WITH RECURSIVE n(i) AS (SELECT 6001 UNION ALL SELECT i+1 FROM n WHERE i<16000) "
      "INSERT INTO users(user_no,name,emp_id,card_tag,card_display) SELECT i,'人員'||i,'E'||i,200000+i,'3:'||i FROM n;"
      "INSERT INTO person_identity(user_no) SELECT user_no FROM users WHERE user_no>1;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kEvents) + ") "
      "INSERT INTO access_events(node,event_time,card_tag,card_display,event_name,source_device) "
      "SELECT 1,'2026-01-01 08:00:00',300000+i%5000,'4:'||(i%5000),'允許｜刷卡',CASE WHEN i%4=0 THEN '" +
      std::string(kDevice) + "' ELSE '10.0.0.'||(3+i%4)||':1621@1' END FROM n;"
      "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"));
}

const Site& site() {
  static const Site s = [] {
    Site out;
    out.server = vorn::bench::start_program_server([&](vorn::core::Db& db) {
      fill(db);
      const auto session = vorn::bench::sign_in_bench(db, {"people", "access"});
      out.cookie = session.cookie;
      out.csrf = session.csrf;
      out.last_event = must(db.query_int("SELECT MAX(id) FROM access_events")).value_or(0);
    });
    return out;
  }();
  return s;
}

std::string copy_request(const Site& s, bool apply) {
  const std::string host = vorn::bench::loopback_host(s.server.port);
  const std::string body = std::string("source=1&from=2&to=5001&items=card,name,access,zone,group,expire") +
                           (apply ? "&apply=1" : "");
  return "POST /api/user/copy-range HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host + "\r\nCookie: " +
         s.cookie + "\r\nX-CSRF-Token: " + s.csrf +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Empties positions 2 to 5001 again (the people, their access rows and identities).
void empty_range(const Site& s) {
  auto db = must(vorn::core::open_database(s.server.db_path));
  must(db.exec("BEGIN; DELETE FROM user_access WHERE user_no BETWEEN 2 AND 5001;"
               "DELETE FROM users WHERE user_no BETWEEN 2 AND 5001;"
               "DELETE FROM person_identity WHERE user_no BETWEEN 2 AND 5001; COMMIT"));
}

void BM_CopyRangePreview5000(benchmark::State& state) {
  const Site& s = site();
  empty_range(s);
  const std::string request = copy_request(s, false);
  for (auto _ : state) {
    std::string body = vorn::bench::loopback_request_body(s.server.port, request);
    if (body.find("\"ok\":true") == std::string::npos || body.find("\"targets\":5000") == std::string::npos)
      return state.SkipWithError(body.c_str());
  }
}
BENCHMARK(BM_CopyRangePreview5000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CopyRangeApply5000(benchmark::State& state) {
  const Site& s = site();
  const std::string request = copy_request(s, true);
  for (auto _ : state) {
    state.PauseTiming();
    empty_range(s);
    state.ResumeTiming();
    std::string body = vorn::bench::loopback_request_body(s.server.port, request);
    if (body.find("\"create\":5000") == std::string::npos || body.find("\"ok\":true") == std::string::npos)
      return state.SkipWithError(body.c_str());
  }
}
BENCHMARK(BM_CopyRangeApply5000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_EnrollPollNearTheEnd(benchmark::State& state) {
  const Site& s = site();
  const std::string request = "GET /api/enroll?device=" + std::string("10.0.0.2%3A1621%401") +
                              "&since=" + std::to_string(s.last_event - 400) + " HTTP/1.1\r\nHost: " +
                              vorn::bench::loopback_host(s.server.port) + "\r\nCookie: " + s.cookie + "\r\n\r\n";
  for (auto _ : state) {
    std::string body = vorn::bench::loopback_request_body(s.server.port, request);
    if (body.find("\"cards\":[{") == std::string::npos) return state.SkipWithError(body.c_str());
  }
}
BENCHMARK(BM_EnrollPollNearTheEnd)->Unit(benchmark::kMillisecond)->Apply(vorn::bench::twenty_runs);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
