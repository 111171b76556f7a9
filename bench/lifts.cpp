// The lift routes over loopback for a site of 10,000 people and 4 lift cars of 32 floors each (the same floor
// names in every car): POST /api/lifts/save of one car without renames or entries, with one relay renamed (every
// person's list is read and brought to its normal form), and with an entry for every person (as after an
// import); GET /api/lifts with its reply size; and a full read of positions 1 to 1023 (128 blocks) from an
// H-series simulator that answers every EEPROM read 20 ms late.
//   build/release/bench/bench_lifts
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <fmt/format.h>

#include "auth/sessions.h"
#include "bench_server.h"
#include "controller_sim/simulator.h"
#include "core/groups.h"
#include "web/reply.h"

namespace {

using vorn::bench::must;

constexpr int kPeople = 10000;
constexpr int kCars = 4;

struct Site {
  vorn::bench::ProgramServer server;
  std::string cookie;
  std::string csrf;
};

vorn::sim::Simulator& lift_controller() {
  static std::unique_ptr<vorn::sim::Simulator> sim = [] {
    auto s = std::make_unique<vorn::sim::Simulator>();
    s->add_station(1, vorn::sim::Series::H);
    must(s->start());
    vorn::sim::Fault late;
    late.kind = vorn::sim::FaultKind::Delay;
    late.func = 0x12;
    late.times = -1;
    late.delay_ms = 20;
    s->inject(late);
    return s;
  }();
  return *sim;
}

// Car 1 is on the simulator; cars 2 to 4 on controllers that are never asked. Every person holds four floors.
const Site& site() {
  static const Site s = [] {
    Site out;
    const std::string sim_address = lift_controller().address();
    out.server = vorn::bench::start_program_server([&](vorn::core::Db& db) {
      std::string sql =
          "BEGIN;"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
          std::to_string(kPeople) +
          ") INSERT INTO users(user_no,card_tag,name,lift_floors) SELECT i,100000+i,'人員'||i,"
          "printf('%dF,%dF,%dF,%dF',1+i%32,1+i*7%32,1+i*13%32,5) FROM n;"
          "INSERT INTO person_identity(user_no) SELECT user_no FROM users;"
          "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,"
          "(SELECT id FROM access_groups WHERE builtin='all') FROM users;"
          "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" +
          sim_address + "@1','" + sim_address + "',1,'電梯 1','H');";
      for (int c = 2; c <= kCars; ++c)
        sql += "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('10.0.0." +
               std::to_string(c) + ":1621@1','10.0.0." + std::to_string(c) + ":1621',1,'電梯 " + std::to_string(c) +
               "','H');";
      for (int c = 1; c <= kCars; ++c) {
        const std::string key = c == 1 ? sim_address + "@1" : "10.0.0." + std::to_string(c) + ":1621@1";
        sql += "INSERT INTO lift_cars(id,name,device_key,boards) VALUES(" + std::to_string(c) + ",'梯" +
               std::to_string(c) + "','" + key +
               "',2);"
               "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM r WHERE i<32) "
               "INSERT INTO lift_floors(car_id,seq,name,relay) SELECT " +
               std::to_string(c) + ",i-1,i||'F',i FROM r;";
      }
      sql += "COMMIT;";
      must(db.exec(sql));
      const auto session = vorn::bench::sign_in_bench(db, {"access"});
      out.cookie = session.cookie;
      out.csrf = session.csrf;
    });
    return out;
  }();
  return s;
}

std::string post_request(const Site& s, const std::string& path, const std::string& body) {
  const std::string host = vorn::bench::loopback_host(s.server.port);
  return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host + "\r\nCookie: " + s.cookie +
         "\r\nX-CSRF-Token: " + s.csrf +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The save of car 1 with its 32 floors; relay 5 named `five`; `users` the member text of the entries, or empty.
std::string car_one(const std::string& five, const std::string& users) {
  std::string floors;
  for (int r = 1; r <= 32; ++r) {
    if (r > 1) floors += ',';
    floors += fmt::format("{{\"name\":\"{}\",\"relay\":{}}}", r == 5 ? five : fmt::format("{}F", r), r);
  }
  return "data=" + vorn::web::percent_encode(R"({"id":1,"name":"梯1","device_key":")" + lift_controller().address() +
                                             R"(@1","boards":2,"floors":[)" + floors + "],\"users\":{" + users + "}}");
}

bool saved_ok(const std::string& reply) {
  return vorn::bench::reply_status(reply) == 200 && reply.find("\"ok\":true") != std::string::npos;
}

void BM_LiftSave(benchmark::State& state) {
  const Site& s = site();
  const int variant = static_cast<int>(state.range(0));  // 0 plain, 1 a rename, 2 an entry per person
  std::string entries[2];
  for (int k = 0; k < 2; ++k)
    for (int u = 1; u <= kPeople; ++u) {
      if (u > 1) entries[k] += ',';
      entries[k] += fmt::format("\"{}\":{}", u, k ? "[\"3F\"]" : "[\"1F\",\"2F\"]");
    }
  std::size_t bytes = 0;
  // Each repetition is a run of its own: the turn carries over, so every save renames or changes every person.
  static long turn[3] = {0, 0, 0};
  for (auto _ : state) {
    const bool odd = (turn[variant]++ % 2) == 1;
    std::string body = variant == 1 ? car_one(odd ? "5F" : "5樓", "") : car_one("5F", variant == 2 ? entries[odd] : "");
    bytes = body.size();
    std::string reply = vorn::bench::loopback_request(s.server.port, post_request(s, "/api/lifts/save", body));
    if (!saved_ok(reply)) state.SkipWithError(reply.substr(reply.find("\r\n\r\n") + 4).c_str());
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LiftSave)->ArgName("plain0_rename1_entries2")->Arg(0)->Arg(1)->Arg(2)->Apply(vorn::bench::twenty_runs);

void BM_LiftPage(benchmark::State& state) {
  const Site& s = site();
  const std::string host = vorn::bench::loopback_host(s.server.port);
  const std::string request = "GET /api/lifts HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + s.cookie + "\r\n\r\n";
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string reply = vorn::bench::loopback_request(s.server.port, request);
    if (vorn::bench::reply_status(reply) != 200) state.SkipWithError("GET /api/lifts failed");
    bytes = reply.size() - reply.find("\r\n\r\n") - 4;
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LiftPage)->Apply(vorn::bench::twenty_runs);

void BM_LiftReadAll(benchmark::State& state) {
  const Site& s = site();
  for (auto _ : state) {
    std::string reply = vorn::bench::loopback_request(
        s.server.port, post_request(s, "/api/lifts/read", "id=1&from=1&to=1023&remember=0"));
    if (reply.find("\"read\":128") == std::string::npos) state.SkipWithError(reply.c_str());
  }
}
BENCHMARK(BM_LiftReadAll)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
