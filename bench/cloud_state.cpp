// The cloud link record: load_cloud_state of a full record (every member set, a custom host record, notification
// rules, the dealer branding and a 4 KB connector manifest), and GET /api/health over loopback on a registered
// site against an unregistered one, at 1 and 16 clients (the health route and the brand replies read cloud.json
// on every request). For the load: time per call; for health: requests per second, median and p99 latency.
//   build/release/bench/bench_cloud_state
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_server.h"
#include "cloud/cloud_state.h"
#include "cloud/pushed_settings.h"
#include "load_client.h"

namespace {

using vorn::bench::LoadResult;
using vorn::bench::must;
using vorn::cloud::CloudState;

// Times reading the cloud link record and its effect on health requests. One program server is
// started on first use and shared by the benchmarks, and the registered and unregistered cases
// differ only in whether the record's file exists for that server's database. The load and health
// benchmarks put the file into the state they need before their timed loop, so they do not depend
// on the order they run in. The text benchmark parses a string kept in memory and needs no file.
constexpr double kLoadSeconds = 3.0;

// Meant for the literals below: text that does not parse aborts the program, so a typing slip in
// one cannot yield a partly filled record.
vorn::core::JsonValue json(std::string_view text) {
  auto v = vorn::core::parse_json(text);
  if (!v) std::abort();
  return *v;
}

CloudState full_record() {
  CloudState s;
  s.site_id = "site-4f2a9c";
  s.secret = std::string(64, 'k');
  s.slug = "main-office";
  s.name = "總公司大樓";
  s.contact = "王小明";
  s.email = "it@example.com";
  s.email_verified = true;
  s.phone = "02-2345-6789";
  s.status = "active";
  s.heartbeat_hours = 6;
  s.last_ok = s.last_try = 1'798'000'000;
  s.remote_enabled = s.branch_enabled = s.tunnel_ready = true;
  s.remote_port = 8443;
  s.remote_bound = s.tunnel_port = 8443;
  s.remote_host = "main-office.tunnel.example";
  s.remote_custom = vorn::cloud::custom_host_record(
      json(R"({"host":"door.example.com","status":"active","ssl_status":"active","active":true,"target":"t.example"})"));
  s.tunnel_token = std::string(200, 't');
  // The manifest is held as JSON text, not as a parsed value: 64 bytes before the notes, 4000 in
  // them and 2 after make 4066 bytes.
  s.connector_manifest = "{\"version\":\"2026.11.1\",\"url\":\"https://x.example/c.exe\",\"notes\":\"" +
                         std::string(4000, 'n') + "\"}";
  s.connector_sig = std::string(128, 'a');
  s.backup_enabled = true;
  s.backup_keep = 14;
  s.backup_day = "2026-12-26";
  s.backup_size = 123'456'789;
  s.notify = json(R"({"enabled":true,"rules":[{"kind":"offline","minutes":10},{"kind":"alarm"},{"kind":"cloud_backup"}],)"
                  R"("recipients":["a@example.com","b@example.com"]})");
  s.brand = vorn::cloud::normalize_brand(json(R"({"name":"好安全經銷","phone":"02-1111","email":"d@example.com",)"
                                              R"("line":"@dealer","logo":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})"));
  return s;
}

struct Site {
  vorn::bench::ProgramServer server;
  std::string cloud_json;
};

// The static is built once, on the first call, and its server then lives until the program exits.
// The JSON text comes from the same full_record() that set_registered saves.
const Site& site() {
  static const Site s = [] {
    Site out;
    out.server = vorn::bench::start_program_server();
    out.cloud_json = vorn::cloud::cloud_state_json(full_record());
    return out;
  }();
  return s;
}

// Works on the file beside the running server, without a restart. Removing a file that is already
// gone is no error, so unregistering twice is harmless.
void set_registered(bool registered) {
  const std::string& db = site().server.db_path;
  if (registered)
    must(vorn::cloud::save_cloud_state(db, full_record()));
  else
    std::filesystem::remove(vorn::cloud::cloud_state_path(db));
}

void BM_LoadCloudState(benchmark::State& state) {
  set_registered(true);
  const std::string& db = site().server.db_path;
  for (auto _ : state) {
    auto loaded = vorn::cloud::load_cloud_state(db);
    if (!loaded) state.SkipWithError("the record did not load");
    benchmark::DoNotOptimize(loaded);
  }
  // The size is that of the text in memory, not measured on the disk.
  state.counters["file_bytes"] = static_cast<double>(site().cloud_json.size());
}
BENCHMARK(BM_LoadCloudState)->Unit(benchmark::kMicrosecond);

// Reading the text alone, without the file, to tell the parse from the read.
void BM_ReadCloudStateText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vorn::cloud::read_cloud_state(site().cloud_json));
}
BENCHMARK(BM_ReadCloudStateText)->Unit(benchmark::kMicrosecond);

// The single iteration is a whole load run of about kLoadSeconds, and the rate divides by the
// seconds the run reports: 30,000 requests in 3.0 s give 10,000 req_per_s.
void health(benchmark::State& state, bool registered) {
  set_registered(registered);
  const int clients = static_cast<int>(state.range(0));
  const std::uint16_t port = site().server.port;
  for (auto _ : state) {
    LoadResult r = vorn::bench::run_load(port, vorn::bench::health_request_text(port), clients, kLoadSeconds);
    state.SetIterationTime(r.seconds);
    state.counters["req_per_s"] = static_cast<double>(r.requests) / r.seconds;
    state.counters["median_us"] = r.percentile_us(0.50);
    state.counters["p99_us"] = r.percentile_us(0.99);
    // Replies other than 200 do not fail the benchmark, so this counter must be read along with
    // the rate.
    state.counters["not_200"] = static_cast<double>(r.not_ok);
  }
}

void BM_HealthRegistered(benchmark::State& state) { health(state, true); }
void BM_HealthUnregistered(benchmark::State& state) { health(state, false); }
// Arg is the number of clients. The manual time is the load's own duration, so the results to
// compare are the counters, not the time column.
BENCHMARK(BM_HealthRegistered)->Arg(1)->Arg(16)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HealthUnregistered)->Arg(1)->Arg(16)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
