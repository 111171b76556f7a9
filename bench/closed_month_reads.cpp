// Reading a closed month on a large site, at 1,000, 4,000 and 16,000 people (the closable site of
// closable_site.h, last month closed once over loopback first). Each size's reads, over loopback on the
// program's HTTP server in this process, as the screens ask them, each with the time and the peak resident
// memory it added to what the process held before:
//   board_cold: GET /api/attendance/day?date=…&page=1 of a weekday of the closed month, with nothing kept from
//     earlier reads (every kept result is dropped first, as after a restore);
//   board_warm: the same board asked again;
//   board_other: the board of another date of the month, not asked before;
//   self_cold: GET /api/attendance/self/month?month=… of one person, with nothing kept;
//   self_warm: the same view asked again.
//   build/release/bench/bench_closed_month_reads
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "bench_server.h"
#include "closable_site.h"
#include "core/change_watch.h"

namespace {

using vorn::bench::must;
namespace core = vorn::core;

vorn::bench::Site& read_site(int people) {
  static std::map<int, vorn::bench::Site> sites;
  auto it = sites.find(people);
  if (it != sites.end()) return it->second;
  std::fprintf(stderr, "building and closing the site of %d people ...\n", people);
  // The bench account is also the employee in the middle of the list, for the own month view.
  vorn::bench::Site s = vorn::bench::start_closable_site(people, "reads", [&](core::Db& db) {
    must(db.run("INSERT INTO auth_account_people(account_id,user_no) SELECT id,?1 FROM auth_accounts "
                "WHERE username='bench'",
                people / 2));
  });
  const std::string request = vorn::bench::period_close_request(s);
  const std::string reply = vorn::bench::loopback_request(s.server.port, request);
  if (vorn::bench::reply_status(reply) == 200 && reply.find("\"ok\":true") != std::string::npos) {
    vorn::bench::note_close(s);
  } else {
    std::fprintf(stderr, "the close failed: %s\n", reply.substr(0, 400).c_str());
  }
  return sites.emplace(people, std::move(s)).first->second;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

struct Timed {
  double ms = 0;
  double peak_added_mib = 0;
  int status = 0;
  std::size_t bytes = 0;
};

Timed timed_get(const vorn::bench::Site& s, const std::string& target) {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + vorn::bench::loopback_host(s.server.port) +
                              "\r\nCookie: " + s.session.cookie + "\r\nConnection: close\r\n\r\n";
  vorn::bench::restart_peak_resident();
  const long before = vorn::bench::resident_kib();
  const auto t0 = std::chrono::steady_clock::now();
  const std::string reply = vorn::bench::loopback_request(s.server.port, request);
  Timed out;
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  out.peak_added_mib = mib(vorn::bench::peak_resident_kib() - before);
  out.status = vorn::bench::reply_status(reply);
  out.bytes = reply.size();
  return out;
}

// Drops everything the server keeps from the file, as a restore does.
void drop_kept(const vorn::bench::Site& s) {
  core::Db db = must(core::open_database(s.server.db_path));
  core::tell_everything_changed(sqlite3_db_filename(db.raw(), "main"));
}

void BM_ClosedMonthReads(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  const vorn::bench::Site& s = read_site(people);
  if (!s.close_id) {
    state.SkipWithError("the month of this size could not be closed");
    return;
  }
  // Weekdays of the closed month: the first Monday on or after the 8th and the day after it.
  std::string date_a, date_b;
  for (int day = 8; day <= 14; ++day) {
    char text[16];
    std::snprintf(text, sizeof text, "%s-%02d", s.month.c_str(), day);
    std::tm t{};
    t.tm_year = std::stoi(s.month.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(s.month.substr(5, 2)) - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    std::mktime(&t);
    if (t.tm_wday == 1) {
      date_a = text;
      std::snprintf(text, sizeof text, "%s-%02d", s.month.c_str(), day + 1);
      date_b = text;
      break;
    }
  }
  const std::string board_a = "/api/attendance/day?date=" + date_a + "&page=1";
  const std::string board_b = "/api/attendance/day?date=" + date_b + "&page=1";
  const std::string self = "/api/attendance/self/month?month=" + s.month;
  for (auto _ : state) {
    drop_kept(s);
    const Timed cold = timed_get(s, board_a);
    const Timed warm = timed_get(s, board_a);
    const Timed other = timed_get(s, board_b);
    drop_kept(s);
    const Timed self_cold = timed_get(s, self);
    const Timed self_warm = timed_get(s, self);
    for (const Timed* t : {&cold, &warm, &other, &self_cold, &self_warm}) {
      if (t->status != 200) {
        state.SkipWithError(("a read failed with status " + std::to_string(t->status)).c_str());
        return;
      }
    }
    state.SetIterationTime(cold.ms / 1000.0);
    state.counters["people"] = people;
    state.counters["snapshot_bytes"] = static_cast<double>(s.snapshot_bytes);
    state.counters["board_cold_ms"] = cold.ms;
    state.counters["board_cold_peak_mib"] = cold.peak_added_mib;
    state.counters["board_warm_ms"] = warm.ms;
    state.counters["board_warm_peak_mib"] = warm.peak_added_mib;
    state.counters["board_other_ms"] = other.ms;
    state.counters["board_other_peak_mib"] = other.peak_added_mib;
    state.counters["self_cold_ms"] = self_cold.ms;
    state.counters["self_cold_peak_mib"] = self_cold.peak_added_mib;
    state.counters["self_warm_ms"] = self_warm.ms;
    state.counters["self_warm_peak_mib"] = self_warm.peak_added_mib;
    state.counters["board_bytes"] = static_cast<double>(cold.bytes);
  }
}
BENCHMARK(BM_ClosedMonthReads)->Arg(1000)->Arg(4000)->Arg(16000)->ArgName("people")->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
