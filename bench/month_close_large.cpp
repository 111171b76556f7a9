// Closing last month on a large site and downloading its snapshot, at 1,000, 4,000 and 16,000 people: everyone on
// the office plan with four punches (08:00, 12:00, 13:00, 17:00) on every work day, so that every workday is
// complete and nothing keeps the month open. Each size's site is closed once, over loopback on the program's
// HTTP server in this process, as the month review asks it:
// BM_CloseLarge: the close's time, the process's peak resident memory during it (absolute and what the close
//   added to what the process held before), the snapshot's bytes, and whether the peak stayed within the
//   snapshot's size plus 300 MB (within_rule 1).
// BM_SnapshotDownload (after it): GET /api/attendance/period-close/snapshot?id=… read by a client that hashes what
//   it receives and keeps none of it: the time, the bytes, the peak it added (aim: under 100 MB whatever the size)
//   and whether the bytes hash to the stored digest (digest_ok 1).
// The same at 30,000 people (past what a SQLite whose value limit is 1,000,000,000 bytes can store) only when a
// filter asks for it.
//   build/release/bench/bench_month_close_large
//   build/release/bench/bench_month_close_large --benchmark_filter=people:30000
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_server.h"
#include "closable_site.h"
#include "core/sha256.h"
#include "platform/clock.h"

namespace {

using vorn::bench::must;
namespace core = vorn::core;
using vorn::bench::Site;

Site& site(int people) {
  static std::map<int, Site> sites;
  auto it = sites.find(people);
  if (it != sites.end()) return it->second;
  std::fprintf(stderr, "building the site of %d people ...\n", people);
  return sites.emplace(people, vorn::bench::start_closable_site(people, "close")).first->second;
}

// Resets the peak resident size to the current one and gives the current one, in KiB.
long start_peak() {
  vorn::bench::restart_peak_resident();
  return vorn::bench::resident_kib();
}

double mb(long kib) { return static_cast<double>(kib) / 1024.0; }

// Sends the request on a fresh connection and reads the reply to its end, hashing its body and keeping only its
// head; gives the head and the body's length and digest (an empty head when the exchange failed).
struct Received {
  std::string head;
  std::size_t body_bytes = 0;
  std::string digest;
};
Received receive_hashed(std::uint16_t port, const std::string& request) {
  Received out;
  core::Sha256Stream hash;
  bool in_body = false;
  vorn::bench::loopback_exchange(port, request, [&](std::string_view piece) {
    if (!in_body) {
      out.head.append(piece);
      const auto end = out.head.find("\r\n\r\n");
      if (end == std::string::npos) return;
      in_body = true;
      piece = std::string_view(out.head).substr(end + 4);
      hash.update(piece);
      out.body_bytes += piece.size();
      out.head.resize(end + 4);
      return;
    }
    hash.update(piece);
    out.body_bytes += piece.size();
  });
  out.digest = hash.hex();
  return out;
}

void close_month(benchmark::State& state, int people) {
  Site& s = site(people);
  const std::string request = vorn::bench::period_close_request(s);
  for (auto _ : state) {
    if (s.close_id) {
      state.SkipWithError("the month of this size is closed already");
      break;
    }
    const long before_kb = start_peak();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string reply = vorn::bench::loopback_request(s.server.port, request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak_kb = vorn::bench::peak_resident_kib();
    state.SetIterationTime(seconds);
    if (vorn::bench::reply_status(reply) != 200 || reply.find("\"ok\":true") == std::string::npos) {
      state.SkipWithError(("the close failed: " + reply.substr(0, 400)).c_str());
      break;
    }
    vorn::bench::note_close(s);
    const double snapshot_mb = static_cast<double>(s.snapshot_bytes) / (1024.0 * 1024.0);
    state.counters["people"] = people;
    state.counters["close_s"] = seconds;
    state.counters["snapshot_bytes"] = static_cast<double>(s.snapshot_bytes);
    state.counters["snapshot_mib"] = snapshot_mb;
    state.counters["rss_before_mib"] = mb(before_kb);
    state.counters["peak_mib"] = mb(peak_kb);
    state.counters["peak_added_mib"] = mb(peak_kb - before_kb);
    state.counters["peak_over_snapshot"] = mb(peak_kb - before_kb) / snapshot_mb;
    state.counters["within_rule"] = mb(peak_kb) <= snapshot_mb + 300 ? 1 : 0;
  }
}

void download_snapshot(benchmark::State& state, int people) {
  Site& s = site(people);
  if (!s.close_id) {
    state.SkipWithError("the month of this size was not closed in this run");
    return;
  }
  const std::string request = "GET /api/attendance/period-close/snapshot?id=" + std::to_string(s.close_id) +
                              " HTTP/1.1\r\nHost: " + vorn::bench::loopback_host(s.server.port) +
                              "\r\nCookie: " + s.session.cookie + "\r\nConnection: close\r\n\r\n";
  for (auto _ : state) {
    const long before_kb = start_peak();
    const auto t0 = std::chrono::steady_clock::now();
    const Received got = receive_hashed(s.server.port, request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak_kb = vorn::bench::peak_resident_kib();
    state.SetIterationTime(seconds);
    if (vorn::bench::reply_status(got.head) != 200) {
      state.SkipWithError(("the download failed: " + got.head.substr(0, 300)).c_str());
      break;
    }
    state.counters["people"] = people;
    state.counters["download_s"] = seconds;
    state.counters["body_bytes"] = static_cast<double>(got.body_bytes);
    state.counters["peak_added_mib"] = mb(peak_kb - before_kb);
    state.counters["digest_ok"] = got.body_bytes == s.snapshot_bytes && got.digest == s.digest ? 1 : 0;
  }
}

void BM_CloseLarge(benchmark::State& state) { close_month(state, static_cast<int>(state.range(0))); }
void BM_SnapshotDownload(benchmark::State& state) { download_snapshot(state, static_cast<int>(state.range(0))); }
BENCHMARK(BM_CloseLarge)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(30000)->ArgName("people")->Unit(benchmark::kSecond)
    ->Iterations(1)->UseManualTime();
BENCHMARK(BM_SnapshotDownload)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(30000)->ArgName("people")
    ->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

// Without a filter of the caller's, the 30,000-people site (several gigabytes while it closes) is left out.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  bool filtered = false;
  for (int i = 1; i < argc; ++i) filtered = filtered || std::string_view(argv[i]).starts_with("--benchmark_filter");
  std::string leave_out = "--benchmark_filter=-people:30000";
  if (!filtered) args.push_back(leave_out.data());
  int count = static_cast<int>(args.size());
  return vorn::bench::run_benchmarks(count, args.data());
}
