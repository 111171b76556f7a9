// The time-zone editor at 1,000, 10,000 and 65,535 user_access rows, on a site of 40 slots in 20 two-slot rules
// (plain chains, adopted as documents on every load) with every person on one of them:
//   BM_WorkspaceRead: GET /api/timezones/workspace (one deferred read transaction; no write lock).
//   BM_SavePreview: a save preview of one rule. It holds the write lock (BEGIN IMMEDIATE) for the whole call and
//     rolls back, so the time is the time the lock is held.
//   BM_SaveCommit: the same save committed, alternating between two documents so that every commit changes the
//     rule; the workspace token is read beforehand, outside the timing. The lock is held from the first read to
//     the commit, that is the whole call but the retired-number refresh after it, which returns at once here
//     (no number is blocked).
// Collection writers wait up to the 10-second busy time-out for that lock.
//   build/release/bench/bench_timezone_editor
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "access/time_zone_slots.h"
#include "access/timezone_editor.h"
#include "bench_support.h"
#include "core/database.h"
#include "core/json_reader.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

std::string fixture(int people) {
  static std::map<int, std::string> paths;
  if (auto it = paths.find(people); it != paths.end()) return it->second;
  const std::string path = (bench_dir() / ("tz" + std::to_string(people) + ".db")).string();
  vorn::core::Db db = must(vorn::core::open_database(path));
  must(db.exec("BEGIN"));
  for (int rule = 0; rule < 20; ++rule) {
    vorn::controller::TimeZone first, second;
    first.link = static_cast<std::uint8_t>(2 * rule + 2);
    second.link = 127;
    for (int d = 1; d <= 5; ++d) {
      first.days[d] = {480, 720};
      second.days[d] = {780, static_cast<std::uint16_t>(1000 + rule)};
    }
    must(vorn::access::save_time_zones(db, static_cast<std::uint8_t>(2 * rule + 1), "班別" + std::to_string(rule), first));
    must(vorn::access::save_time_zones(db, static_cast<std::uint8_t>(2 * rule + 2),
                                       "班別" + std::to_string(rule) + " · 2", second));
  }
  must(db.run(R"(
WITH RECURSIVE p(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM p WHERE i<?1)
INSERT INTO users(user_no,card_tag,name) SELECT i, 100000+i, '人員'||i FROM p)",
              people));
  must(db.exec("INSERT INTO user_access(user_no,mode,zone,group_id,zone2) SELECT user_no,1,1+2*(user_no%20),0,"
               "CASE WHEN user_no%7=0 THEN 3 ELSE 0 END FROM users"));
  must(db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"));
  paths[people] = path;
  return path;
}

std::string save_payload(const std::string& token, bool preview, int variant) {
  const std::string second = variant % 2 ? "1020" : "1050";
  std::string days = "[[]";
  for (int d = 1; d <= 5; ++d)
    days += R"(,[{"start":480,"end":720},{"start":780,"end":)" + second + "}]";
  days += ",[]]";
  return R"({"op":"save","token":")" + token + R"(","preview":)" + (preview ? "true" : "false") +
         R"(,"doc":{"root":1,"name":"班別0","holiday_pass":false,"level":0,"end":127,"days":)" + days + "}}";
}

std::string workspace_token(vorn::core::Db& db) { return must(vorn::access::timezone_workspace_token(db)); }

void BM_WorkspaceRead(benchmark::State& state) {
  auto db = must(vorn::core::open_database(fixture(static_cast<int>(state.range(0)))));
  std::size_t size = 0;
  for (auto _ : state) {
    std::string body = must(vorn::access::timezones_workspace_json(db));
    size = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["reply_bytes"] = static_cast<double>(size);
}

void BM_SavePreview(benchmark::State& state) {
  auto db = must(vorn::core::open_database(fixture(static_cast<int>(state.range(0)))));
  const auto payload = must([&]() -> vorn::Result<vorn::core::JsonValue> {
    auto v = vorn::core::parse_json(save_payload(workspace_token(db), true, 0));
    if (!v) return vorn::fail(vorn::core::json_fault_text(v.error()));
    return *v;
  }());
  for (auto _ : state) {
    auto reply = vorn::access::timezone_editor_op(db, payload);
    if (!reply || reply->find("\"ok\":true") == std::string::npos)
      return state.SkipWithError(reply ? reply->c_str() : reply.error().message.c_str());
    benchmark::DoNotOptimize(reply);
  }
}

void BM_SaveCommit(benchmark::State& state) {
  auto db = must(vorn::core::open_database(fixture(static_cast<int>(state.range(0)))));
  int variant = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto payload = vorn::core::parse_json(save_payload(workspace_token(db), false, ++variant));
    state.ResumeTiming();
    auto reply = vorn::access::timezone_editor_op(db, *payload);
    if (!reply || reply->find("\"ok\":true") == std::string::npos)
      return state.SkipWithError(reply ? reply->c_str() : reply.error().message.c_str());
  }
}

void people(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_WorkspaceRead)->Apply(people);
BENCHMARK(BM_SavePreview)->Apply(people);
BENCHMARK(BM_SaveCommit)->Apply(people);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
