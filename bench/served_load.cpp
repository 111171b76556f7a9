// The program's server as a program of its own (`serve`; the Windows build under Wine, or the Linux build), on the
// large site of bench_large_site, under load from this program's clients over loopback only, one request per
// connection. The server's processor time is read by its process id, so it is the server's alone.
//
// Two uses:
//   measure (the default): GET /api/health, a signed-in page (/api/devices), a day of the access log, the day
//     board's first page and the two largest replies (sync, payroll setup), each at 1 and at 16 clients for --seconds: requests per second, p50 and p99, replies
//     other than 200, and the server's processor time per request. Each route gets a server of its own, so that
//     replies still in the works when one measurement ends cost the next nothing.
//   --soak MINUTES: every large-site route, mixed, at --clients clients (each goes round the routes from its own
//     starting point) until the minutes or --max-requests run out, whichever is first; every minute a line of
//     progress. Ends early when the server ends. Reports each route's replies, failures and latencies, and whether
//     the server was still running at the end (its last standard error lines when it was not).
//
//   build/release/bench/bench_served_load [options] -- PROGRAM [WORDS ...]
//   --csv: the CSV export of a day as the screen reads it, page by page, by 1 and by 6 readers, beside single pages.
// PROGRAM with WORDS is how the server is started; `serve FILE 127.0.0.1:PORT` follows them. Under Wine:
//   WINEPREFIX=$PWD/build/windows/wine TZ=CST-8 build/release/bench/bench_served_load --soak 30 --
//     /usr/lib/wine/wine64 build/windows/vorn_access.exe   (one line)
// Options: --people N (16000), --site FILE (a site made by bench_large_site --make-site, copied, instead of a new
// one), --seconds S (20), --clients N (16), --max-requests N (1,000,000), --timeout-ms MS (120,000: a reply not
// complete by then counts as failed), --only TEXT (measure: only the requests whose name holds TEXT, as
// "day board").
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "large_site.h"
#include "load_client.h"
#include "platform/process.h"
#include "platform/process_usage.h"

namespace {

using vorn::bench::must;
namespace bench = vorn::bench;
namespace core = vorn::core;
namespace platform = vorn::platform;
using Clock = std::chrono::steady_clock;

struct Options {
  int people = 16000;
  std::string site;
  double seconds = 20;
  int clients = 16;
  double soak_minutes = 0;
  bool csv = false;
  long max_requests = 1'000'000;
  int timeout_ms = 120'000;
  std::string only;                 // measure: only the requests whose name holds this
  std::vector<std::string> server;  // the program and its words
};

// The server started on a copy of the site; its standard error is kept (the last 64 KiB) by a reader thread.
class Server {
 public:
  Server(const Options& o, const std::string& file) : port_(bench::free_loopback_port()) {
    std::vector<std::string> words(o.server.begin() + 1, o.server.end());
    for (const std::string& w : {std::string("serve"), file, "127.0.0.1:" + std::to_string(port_)}) words.push_back(w);
    child_.emplace(must(platform::WatchedProcess::start(o.server[0], words, platform::WatchedProcess::Watch::error)));
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        auto n = child_->read_some(buf, sizeof buf, 1000);
        if (n && *n == 0) return;
        if (!n) {
          if (stop_) return;
          continue;
        }
        std::lock_guard lock(m_);
        err_.append(buf, *n);
        if (err_.size() > 65536) err_.erase(0, err_.size() - 65536);
      }
    });
    const std::string health = bench::health_request_text(port_);
    const auto until = Clock::now() + std::chrono::minutes(3);
    while (bench::loopback_request_status(port_, health) != 200) {
      if (Clock::now() > until || child_->ended_within(0)) {
        std::fprintf(stderr, "the server did not start:\n%s\n", error_tail().c_str());
        std::exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  ~Server() {
    stop_ = true;
    child_->kill();
    reader_.join();
  }
  std::uint16_t port() const { return port_; }
  bool running() { return !child_->ended_within(0); }
  std::optional<int> exit_code() const { return child_->exit_code(); }
  double cpu_seconds() const { return platform::process_cpu_seconds_of(child_->id()).value_or(0); }
  std::string error_tail() {
    std::lock_guard lock(m_);
    return err_;
  }

 private:
  std::uint16_t port_;
  std::optional<platform::WatchedProcess> child_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string err_;
};

// A fresh copy of the site with the signed-in account in it: the server writes to its file.
struct Site {
  std::string made;  // the site as built or given, never served
  bench::BenchSession session;
  int copies = 0;
};

std::string served_copy(Site& site) {
  const std::string file = (bench::bench_dir() / ("served-" + std::to_string(++site.copies) + ".db")).string();
  std::filesystem::copy_file(site.made, file);
  core::Db db = must(core::open_database(file));
  site.session = bench::sign_in_bench(db, bench::kLargeSiteWords);
  // The site's controllers stand at addresses of another network, which the server's workers would try to reach:
  // here they are a loopback port nothing listens on, so every connection stays on this machine and is refused.
  const std::int64_t controllers = must(db.query_int("SELECT count(*) FROM configured_devices")).value_or(0);
  for (std::int64_t i = 1; i <= controllers; ++i)
    must(db.run("UPDATE configured_devices SET address='127.0.0.1:'||?1 WHERE rowid=(SELECT rowid FROM configured_devices "
                "WHERE address NOT LIKE '127.%' LIMIT 1)",
                static_cast<int>(bench::free_loopback_port())));
  return file;
}

std::string get(std::uint16_t port, const bench::BenchSession& session, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + bench::loopback_host(port) + "\r\nCookie: " + session.cookie +
         "\r\nConnection: close\r\n\r\n";
}

void measure(const Options& o, Site& site) {
  struct Asked {
    const char* name;
    std::string target;  // empty: /api/health, asked without a session
  };
  const std::string today = bench::local_date(0);
  const std::vector<Asked> asked = {
      {"health", ""},
      {"devices (signed in)", "/api/devices"},
      {"access log, a day", "/api/access/log?from=" + today + "&to=" + today + "&page=1"},
      {"day board, page 1", "/api/attendance/workbench/daily?date=" + today + "&q=&department=&filter=all&page=1"},
      // The two largest replies of the large site, served alone.
      {"sync", bench::large_site_route("sync").target()},
      {"payroll setup", bench::large_site_route("payroll_setup").target()},
  };
  // req/s counts the requests that ended within the seconds; the server's processor time is per request ended.
  std::printf("%-22s %7s %9s %9s %10s %10s %10s %16s  %s\n", "request", "clients", "requests", "req/s", "p50 ms",
              "p99 ms", "max ms", "server CPU ms/req", "not 200 (status×n, 0: no reply)");
  for (const Asked& a : asked) {
    if (!o.only.empty() && std::string_view(a.name).find(o.only) == std::string_view::npos) continue;
    const std::string file = served_copy(site);
    Server server(o, file);
    const std::string request =
        a.target.empty() ? bench::health_request_text(server.port()) : get(server.port(), site.session, a.target);
    (void)bench::loopback_request_status(server.port(), request);  // the first reply warms what is kept
    for (int clients : {1, 16}) {
      const double cpu0 = server.cpu_seconds();
      const bench::LoadResult r = bench::run_load(server.port(), request, clients, o.seconds);
      const double cpu = server.cpu_seconds() - cpu0;
      std::string failures;
      for (auto [status, n] : r.not_ok_statuses) failures += std::to_string(status) + "×" + std::to_string(n) + " ";
      std::printf("%-22s %7d %9ld %9.1f %10.1f %10.1f %10.1f %16.2f  %s\n", a.name, clients, r.requests,
                  static_cast<double>(r.in_window) / o.seconds, r.percentile_us(0.5) / 1e3, r.percentile_us(0.99) / 1e3,
                  r.percentile_us(1.0) / 1e3, r.requests ? cpu * 1e3 / static_cast<double>(r.requests) : 0.0,
                  failures.c_str());
      std::fflush(stdout);
    }
    if (!server.running()) std::printf("the server ended during \"%s\":\n%s\n", a.name, server.error_tail().c_str());
  }
}

// The CSV export of the last whole work day as the screen reads it: every page of 100 rows, by 1 and by 6 readers
// at once (the screen's count), with the time of the first and the last pages alone, so that what a page costs
// apart from the others can be told from what readers at once cost each other.
void csv_export(const Options& o, Site& site) {
  int back = 1;
  for (;; ++back) {
    const std::tm t = platform::local_tm(platform::unix_ms() / 1000 - std::int64_t{86400} * back);
    if (t.tm_wday != 0 && t.tm_wday != 6) break;
  }
  const std::string day = bench::local_date(back);
  const std::string file = served_copy(site);
  Server server(o, file);
  auto page = [&](std::uint64_t p) {
    return get(server.port(), site.session, "/api/access/log?from=" + day + "&to=" + day + "&page=" + std::to_string(p));
  };
  auto timed_ms = [&](std::uint64_t p) {
    const auto t0 = Clock::now();
    const int status = bench::loopback_request_status(server.port(), page(p));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return status == 200 ? ms : -1.0;
  };
  const std::string first = bench::loopback_request_body(server.port(), page(1));
  const auto at = first.find("\"total\":");
  const std::uint64_t total = at == std::string::npos ? 0 : std::stoull(first.substr(at + 8));
  const std::uint64_t pages = std::max<std::uint64_t>((total + 99) / 100, 1);
  std::printf("%ju rows of %s in %ju pages\n", static_cast<std::uintmax_t>(total), day.c_str(),
              static_cast<std::uintmax_t>(pages));
  for (std::uint64_t p : {std::uint64_t{1}, pages / 4, pages / 2, pages}) {
    std::vector<double> ms;
    for (int i = 0; i < 3; ++i) ms.push_back(timed_ms(p));
    std::sort(ms.begin(), ms.end());
    std::printf("page %ju alone: %.1f ms (median of 3)\n", static_cast<std::uintmax_t>(p), ms[1]);
  }
  for (int readers : {1, 6}) {
    for (int round = 0; round < 3; ++round) {
      std::atomic<std::uint64_t> next{1};
      std::atomic<long> failed{0};
      const double cpu0 = server.cpu_seconds();
      const auto t0 = Clock::now();
      std::vector<std::thread> threads;
      for (int r = 0; r < readers; ++r)
        threads.emplace_back([&] {
          for (std::uint64_t p = next++; p <= pages; p = next++)
            if (timed_ms(p) < 0) ++failed;
        });
      for (auto& t : threads) t.join();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      std::printf("every page, %d reader(s): %.0f ms, server CPU %.0f ms, %ld failed\n", readers, ms,
                  (server.cpu_seconds() - cpu0) * 1e3, failed.load());
      std::fflush(stdout);
    }
  }
}

int soak(const Options& o, Site& site) {
  const std::string file = served_copy(site);
  Server server(o, file);
  const std::size_t routes = std::size(bench::kLargeSiteRoutes);
  std::vector<std::string> requests;
  for (const auto& r : bench::kLargeSiteRoutes) requests.push_back(get(server.port(), site.session, r.target()));
  struct Tally {
    long ok = 0;
    long failed = 0;  // another status, or no complete reply (a connection refused or reset, a time-out)
    std::map<int, long> statuses;
    std::vector<double> ms;
  };
  std::vector<Tally> tallies(routes);
  std::mutex m;
  std::atomic<long> sent{0}, failed{0};
  std::atomic<bool> stop{false};
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.soak_minutes * 60));
  std::vector<std::thread> clients;
  for (int c = 0; c < o.clients; ++c)
    clients.emplace_back([&, c] {
      for (std::size_t i = static_cast<std::size_t>(c) % routes; !stop && Clock::now() < until; i = (i + 1) % routes) {
        if (sent.fetch_add(1) >= o.max_requests) break;
        const auto t0 = Clock::now();
        const int status = bench::loopback_request_status(server.port(), requests[i]);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (status != 200) ++failed;
        std::lock_guard lock(m);
        Tally& t = tallies[i];
        (status == 200 ? t.ok : t.failed)++;
        if (status != 200) t.statuses[status]++;
        t.ms.push_back(ms);
      }
    });
  bool ended = false;
  for (int minute = 1; Clock::now() < until && sent.load() < o.max_requests; ++minute) {
    for (int s = 0; s < 60 && Clock::now() < until && sent.load() < o.max_requests; ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (!server.running()) {
        ended = true;
        break;
      }
    }
    if (ended) break;
    std::printf("minute %d: %ld requests sent, %ld failed, server CPU %.0f s\n", minute, sent.load(), failed.load(),
                server.cpu_seconds());
    std::fflush(stdout);
  }
  stop = true;
  for (auto& t : clients) t.join();
  ended = ended || !server.running();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("\n%-26s %8s %8s %10s %10s %10s  %s\n", "route", "ok", "failed", "p50 ms", "p99 ms", "max ms", "statuses");
  long ok_all = 0, failed_all = 0;
  for (std::size_t i = 0; i < routes; ++i) {
    Tally& t = tallies[i];
    std::sort(t.ms.begin(), t.ms.end());
    auto at = [&](double q) {
      return t.ms.empty() ? 0.0 : t.ms[std::min(t.ms.size() - 1, static_cast<std::size_t>(q * t.ms.size()))];
    };
    std::string statuses;
    for (auto [status, n] : t.statuses) statuses += std::to_string(status) + "×" + std::to_string(n) + " ";
    std::printf("%-26s %8ld %8ld %10.1f %10.1f %10.1f  %s\n", bench::kLargeSiteRoutes[i].name, t.ok, t.failed, at(0.5),
                at(0.99), t.ms.empty() ? 0.0 : t.ms.back(), statuses.c_str());
    ok_all += t.ok;
    failed_all += t.failed;
  }
  std::printf("\n%.1f minutes at %d clients: %ld requests answered 200, %ld failed; server CPU %.0f s; the server %s\n",
              took / 60, o.clients, ok_all, failed_all, server.cpu_seconds(),
              ended ? "ENDED during the load" : "was still running at the end");
  if (ended) {
    const auto code = server.exit_code();
    std::printf("exit code: %s\nits last standard error:\n%s\n", code ? std::to_string(*code).c_str() : "none",
                server.error_tail().c_str());
  }
  return ended ? 1 : 0;
}

Options parse(int argc, char** argv) {
  Options o;
  int i = 1;
  auto value = [&](const char* name) -> std::string {
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", name);
      std::exit(2);
    }
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      o.server.assign(argv + i + 1, argv + argc);
      break;
    }
    if (a == "--people") o.people = std::stoi(value("--people"));
    else if (a == "--site") o.site = value("--site");
    else if (a == "--seconds") o.seconds = std::stod(value("--seconds"));
    else if (a == "--clients") o.clients = std::stoi(value("--clients"));
    else if (a == "--soak") o.soak_minutes = std::stod(value("--soak"));
    else if (a == "--csv") o.csv = true;
    else if (a == "--max-requests") o.max_requests = std::stol(value("--max-requests"));
    else if (a == "--timeout-ms") o.timeout_ms = std::stoi(value("--timeout-ms"));
    else if (a == "--only") o.only = value("--only");
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      std::exit(2);
    }
  }
  if (o.server.empty()) {
    std::fprintf(stderr, "usage: bench_served_load [options] -- PROGRAM [WORDS ...]\n");
    std::exit(2);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  bench::loopback_reply_timeout_ms() = o.timeout_ms;
  Site site;
  if (o.site.empty()) {
    std::fprintf(stderr, "building the site of %d people ...\n", o.people);
    site.made = bench::build_large_site(o.people);
  } else {
    site.made = o.site;
  }
  int code = 0;
  if (o.soak_minutes > 0) code = soak(o, site);
  else if (o.csv) csv_export(o, site);
  else measure(o, site);
  std::error_code ec;
  std::filesystem::remove_all(bench::bench_dir(), ec);
  return code;
}
