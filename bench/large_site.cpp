// The screens of a large site, route by route, at 1,000 and at 16,000 people (bench/large_site.h: 24
// departments, the office plan for everyone, 60 days of punches and about a million access events at 16,000),
// over loopback as the browser asks them: the month review's report and matrix, the day board's first page, the start
// page, 60 days of the access log sorted by name, its people and department options, the whole-site replies of
// the sync state, the lift editor and the payroll setup, and a day's access log read as the CSV export reads
// it. BM_Route reports the reply's time (median of its repetitions) and size; BM_Ratios, run after them, the
// time at 16,000 people over that at 1,000 for each route measured at both sizes. BM_AccessLogLive asks a log page
// right after a batch of events is stored, as on a site that collects events while the log is open.
//   build/release/bench/bench_large_site
//   build/release/bench/bench_large_site --benchmark_filter='people:1000/'   (a quick pass)
//   build/release/bench/bench_large_site --make-site FILE PEOPLE              (the site alone, into FILE)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "controller/event.h"
#include "events/access_events.h"
#include "events/punches.h"
#include "large_site.h"
#include "platform/clock.h"

namespace {

using vorn::bench::must;
namespace core = vorn::core;

const auto& kAdminWords = vorn::bench::kLargeSiteWords;

struct Site {
  std::string file;
  std::uint16_t port = 0;
  vorn::bench::BenchSession session;
};

// Each size's site served on a port of its own, both wired as the program wires them.
const Site& site(int people) {
  static std::map<int, Site> sites;
  auto it = sites.find(people);
  if (it != sites.end()) return it->second;
  std::fprintf(stderr, "building the site of %d people ...\n", people);
  const std::string file = vorn::bench::build_large_site(people);
  Site s;
  s.file = file;
  {
    core::Db db = must(core::open_database(file));
    s.session = vorn::bench::sign_in_bench(db, kAdminWords);
  }
  vorn::web::set_auth_hooks(vorn::app::server_auth_hooks());
  vorn::app::install_program_routes();
  vorn::web::TcpListener listener = must(vorn::web::bind_listener(vorn::web::loopback_v4(0)));
  s.port = must(listener.local_address()).port;
  must(vorn::web::start_accept_thread(std::move(listener), file, vorn::web::listener_generation()));
  return sites.emplace(people, s).first->second;
}

std::string get(const Site& s, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + vorn::bench::loopback_host(s.port) + "\r\nCookie: " +
         s.session.cookie + "\r\nConnection: close\r\n\r\n";
}

using vorn::bench::local_date;
const auto& kRoutes = vorn::bench::kLargeSiteRoutes;
constexpr std::size_t kRouteCount = std::size(vorn::bench::kLargeSiteRoutes);

// The best time of each route at each size, for BM_Ratios.
std::map<std::pair<std::size_t, int>, double>& best_ms() {
  static std::map<std::pair<std::size_t, int>, double> m;
  return m;
}

// Asks the request as one iteration and takes its time as the iteration's (and into *ms); gives the reply's size,
// or stops the benchmark with the reply's head when it is not 200, giving nothing. The reply is counted as it
// arrives, not kept: under Wine this client runs in the server's process, and gathering replies of megabytes
// would add its own copies to the time measured.
std::optional<std::size_t> timed_reply(benchmark::State& state, const Site& s, const std::string& request,
                                       double* ms = nullptr) {
  std::string head;  // the reply's first bytes, for its status
  std::size_t bytes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  vorn::bench::loopback_exchange(s.port, request, [&](std::string_view piece) {
    if (head.size() < 300) head.append(piece.substr(0, 300 - head.size()));
    bytes += piece.size();
  });
  const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  state.SetIterationTime(took / 1e3);
  if (ms) *ms = took;
  if (vorn::bench::reply_status(head) != 200) {
    state.SkipWithError(("not 200: " + head).c_str());
    return std::nullopt;
  }
  return bytes;
}

// Args: route, people.
void BM_Route(benchmark::State& state) {
  const auto route = static_cast<std::size_t>(state.range(0));
  const int people = static_cast<int>(state.range(1));
  const Site& s = site(people);
  const std::string request = get(s, kRoutes[route].target());
  state.SetLabel(kRoutes[route].name);
  std::size_t bytes = 0;
  for (auto _ : state) {
    double ms = 0;
    const auto reply = timed_reply(state, s, request, &ms);
    if (!reply) break;
    bytes = *reply;
    auto& best = best_ms()[{route, people}];
    best = best == 0 ? ms : std::min(best, ms);
  }
  state.counters["reply_kib"] = static_cast<double>(bytes) / 1024.0;
}

void all_routes(benchmark::internal::Benchmark* b) {
  for (int people : {1000, 16000})
    for (std::size_t r = 0; r < kRouteCount; ++r) b->Args({static_cast<std::int64_t>(r), people});
  b->ArgNames({"route", "people"})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3)
      ->ReportAggregatesOnly(true);
}
BENCHMARK(BM_Route)->Apply(all_routes);

// Last month's matrix right after a punch of an active person, as at a site whose controllers are collected:
// the punch drops that person's kept rows, and the page is asked again.
void BM_MatrixAfterPunch(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  const Site& s = site(people);
  core::Db db = must(core::open_database(s.file));
  const std::int64_t user_no =
      must(db.query_int("SELECT user_no FROM users WHERE employment_status='active' ORDER BY user_no LIMIT 1")).value();
  const std::string request = get(s, "/api/attendance/month-matrix?month=" + local_date(31).substr(0, 7) + "&q=&page=1");
  // Warm: the month asked once before.
  if (vorn::bench::reply_status(vorn::bench::loopback_request(s.port, request)) != 200) state.SkipWithError("not 200");
  int minute = 0;
  for (auto _ : state) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d", 20 + minute / 60, minute % 60);
    ++minute;
    must(vorn::events::insert_punch(db, user_no, local_date(0), time, "live"));
    if (!timed_reply(state, s, request)) break;
  }
}
BENCHMARK(BM_MatrixAfterPunch)->Arg(1000)->Arg(16000)->ArgName("people")->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// What the CSV export needs of a log page: whether it is ok, its rows and the day's total, read as the text goes by
// rather than built as objects. The readers run in the server's own process, where the allocations of whole parsed
// pages (thousands each) contend with the server's threads for the one heap, as no browser on another computer
// does: under Wine the six readers then spent 17 s of processor time on 306 pages, and the export took 3 to 7 s
// instead of about 1.2 s.
struct PageCount {
  bool ok = false;
  long rows = 0;
  long total = 0;
};

PageCount count_page(const std::string& body) {
  struct Counter : nlohmann::json_sax<nlohmann::json> {
    PageCount count;
    int depth = 0;         // objects and arrays open
    int rows_depth = -1;   // the depth inside the top-level "rows" array, while in it
    std::string last_key;  // the last key at the top level
    bool top(int d) const { return d == 1; }
    bool null() override { return scalar(); }
    bool boolean(bool v) override {
      if (top(depth) && last_key == "ok") count.ok = v;
      return scalar();
    }
    bool number_integer(number_integer_t v) override {
      if (top(depth) && last_key == "total") count.total = static_cast<long>(v);
      return scalar();
    }
    bool number_unsigned(number_unsigned_t v) override {
      if (top(depth) && last_key == "total") count.total = static_cast<long>(v);
      return scalar();
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
      const bool rows_start = top(depth) && last_key == "rows";
      open();
      if (rows_start) rows_depth = depth;
      return true;
    }
    bool end_array() override {
      if (depth == rows_depth) rows_depth = -1;
      return close();
    }
    bool key(string_t& k) override {
      if (top(depth)) last_key = k;
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    // A value straight inside the rows array is one row.
    bool scalar() {
      if (depth == rows_depth) ++count.rows;
      return true;
    }
    bool open() {
      if (depth == rows_depth) ++count.rows;
      ++depth;
      return true;
    }
    bool close() {
      --depth;
      return true;
    }
  } counter;
  if (!nlohmann::json::sax_parse(body, &counter)) return {};
  return counter.count;
}

// A day's access log as the CSV export reads it: the first page, then every other page of the day's rows by six
// readers at once, as the screen asks them; reports the requests it took, the rows read and the time of the Excel
// export of the same rows (xlsx_ms).
void BM_CsvExportDay(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  const Site& s = site(people);
  // The last whole work day.
  int back = 1;
  while (true) {
    const std::tm t = vorn::platform::local_tm(vorn::platform::unix_ms() / 1000 - std::int64_t{86400} * back);
    if (t.tm_wday != 0 && t.tm_wday != 6) break;
    ++back;
  }
  const std::string day = local_date(back);
  // The rows of one page, or -1 when it failed.
  auto read = [&](std::uint64_t page) -> std::pair<long, long> {
    const std::string body = vorn::bench::loopback_request_body(
        s.port, get(s, "/api/access/log?from=" + day + "&to=" + day + "&page=" + std::to_string(page)));
    const PageCount count = count_page(body);
    if (!count.ok) return {-1, 0};
    return {count.rows, count.total};
  };
  constexpr std::uint64_t kReaders = 6;  // the screen's LGX_CSV_READS
  long requests = 0, rows = 0;
  // The processor time of the whole process and of the readers' threads: the server's share is the rest.
  double process_cpu = 0, client_cpu = 0;
  std::mutex cpu_mutex;
  for (auto _ : state) {
    const double process_cpu0 = vorn::platform::process_cpu_seconds();
    const double main_cpu0 = vorn::platform::thread_cpu_seconds();
    const auto [first, total] = read(1);
    client_cpu += vorn::platform::thread_cpu_seconds() - main_cpu0;
    if (first < 0) {
      state.SkipWithError("the log page failed");
      break;
    }
    const std::uint64_t pages = std::max<std::uint64_t>((static_cast<std::uint64_t>(total) + 99) / 100, 1);
    std::atomic<std::uint64_t> next{2};
    std::atomic<long> read_rows{first}, read_requests{1};
    std::atomic<bool> failed{false};
    std::vector<std::thread> readers;
    for (std::uint64_t r = 0; r < std::min<std::uint64_t>(kReaders, pages - 1); ++r)
      readers.emplace_back([&] {
        const double cpu0 = vorn::platform::thread_cpu_seconds();
        for (std::uint64_t p = next++; p <= pages && !failed; p = next++) {
          const long got = read(p).first;
          ++read_requests;
          if (got < 0) failed = true;
          else read_rows += got;
        }
        const double cpu = vorn::platform::thread_cpu_seconds() - cpu0;
        std::lock_guard lock(cpu_mutex);
        client_cpu += cpu;
      });
    for (auto& t : readers) t.join();
    process_cpu += vorn::platform::process_cpu_seconds() - process_cpu0;
    if (failed) {
      state.SkipWithError("the log page failed");
      break;
    }
    requests = read_requests;
    rows = read_rows;
  }
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["client_cpu_ms"] = client_cpu * 1e3;
  state.counters["server_cpu_ms"] = (process_cpu - client_cpu) * 1e3;
  // Beside it, the Excel export of the same rows, which the CSV export should take about as long as.
  const auto t0 = std::chrono::steady_clock::now();
  const std::string xlsx =
      vorn::bench::loopback_request(s.port, get(s, "/api/access/log/xlsx?from=" + day + "&to=" + day));
  state.counters["xlsx_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (vorn::bench::reply_status(xlsx) != 200) state.SkipWithError("the Excel export failed");
}
BENCHMARK(BM_CsvExportDay)->Arg(1000)->Arg(16000)->ArgName("people")->Unit(benchmark::kMillisecond)->Iterations(1)
    ->UseRealTime();

// A log page asked right after a batch of events is stored, as the collection stores them (one transaction per
// batch, on a connection of the server's process), after the same page was asked once before the batch. Args:
// route (the log routes of kRoutes), people.
void BM_AccessLogLive(benchmark::State& state) {
  constexpr int kBatch = 20;
  const auto route = static_cast<std::size_t>(state.range(0));
  const int people = static_cast<int>(state.range(1));
  const Site& s = site(people);
  const std::string request = get(s, kRoutes[route].target());
  state.SetLabel(kRoutes[route].name);
  static std::map<int, core::Db> writers;
  auto writer = writers.find(people);
  if (writer == writers.end()) writer = writers.emplace(people, must(core::open_database(s.file))).first;
  core::Db& db = writer->second;
  static int stored = 0;  // events stored by this benchmark so far: each one unique
  const std::tm today = vorn::platform::local_tm(vorn::platform::unix_ms() / 1000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The page as the screen had it before the batch.
    if (vorn::bench::reply_status(vorn::bench::loopback_request(s.port, request)) != 200) {
      state.SkipWithError("the log page failed");
      break;
    }
    must(db.exec("BEGIN IMMEDIATE"));
    for (int i = 0; i < kBatch; ++i, ++stored) {
      vorn::controller::EventRecord e;
      e.node = 1;
      e.year = static_cast<std::uint8_t>(today.tm_year % 100);
      e.month = static_cast<std::uint8_t>(today.tm_mon + 1);
      e.day = static_cast<std::uint8_t>(today.tm_mday);
      e.hour = static_cast<std::uint8_t>(stored / 3600 % 24);
      e.minute = static_cast<std::uint8_t>(stored / 60 % 60);
      e.second = static_cast<std::uint8_t>(stored % 60);
      e.port = 1;
      e.user_no = static_cast<std::uint16_t>(1 + stored % people);
      e.card_tag = static_cast<std::uint32_t>(100000 + e.user_no * 7);
      e.func_code = vorn::events::kFuncCardPass;
      must(vorn::events::insert_access_event(db, e, std::string_view("10.0.0.1:1621@1"), "live"));
    }
    must(db.exec("COMMIT"));
    const auto reply = timed_reply(state, s, request);
    if (!reply) break;
    bytes = *reply;
  }
  state.counters["reply_kib"] = static_cast<double>(bytes) / 1024.0;
}
void live_routes(benchmark::internal::Benchmark* b) {
  for (int people : {1000, 16000})
    for (std::size_t r = 0; r < kRouteCount; ++r)
      if (const std::string_view name = kRoutes[r].name; name == "access_log_by_name" || name == "access_log_day")
        b->Args({static_cast<std::int64_t>(r), people});
  b->ArgNames({"route", "people"})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)
      ->ReportAggregatesOnly(true);
}
BENCHMARK(BM_AccessLogLive)->Apply(live_routes);

// The 16,000 / 1,000 ratio of every route measured at both sizes in this run.
void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  for (std::size_t r = 0; r < kRouteCount; ++r) {
    const auto small = best_ms().find({r, 1000}), large = best_ms().find({r, 16000});
    if (small == best_ms().end() || large == best_ms().end() || small->second <= 0) continue;
    state.counters[std::string(kRoutes[r].name) + "_ratio"] = large->second / small->second;
  }
}
BENCHMARK(BM_Ratios)->Iterations(1);

}  // namespace

// --make-site FILE PEOPLE writes the site to FILE instead (for the browser timing of tests/ui/large_site_timing.mjs).
int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--make-site") {
    const std::string made = vorn::bench::build_large_site(std::atoi(argv[3]));
    std::filesystem::copy_file(made, argv[2], std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove_all(vorn::bench::bench_dir());
    return 0;
  }
  return vorn::bench::run_benchmarks(argc, argv);
}
