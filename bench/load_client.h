#pragma once
// The load the HTTP benchmarks put on a server: `clients` threads, each sending one request per connection (as
// the server serves), with every latency and the CPU the clients themselves spent, so that what the server spent
// can be told apart when it runs in the same process. A background variant keeps clients busy while another
// benchmark measures something else.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "platform/process_usage.h"

namespace vorn::bench {

using platform::process_cpu_seconds;
using platform::thread_cpu_seconds;

struct LoadResult {
  double seconds = 0;            // wall time of the whole load
  long requests = 0;
  long not_ok = 0;               // replies other than 200 (0 counts: the exchange failed)
  std::map<int, long> not_ok_statuses;  // how many of each
  long in_window = 0;            // requests ended within `seconds`, not after it (the slow tail of a server that
                                 // lets some connections wait is outside)
  double client_cpu_seconds = 0; // spent by the client threads themselves
  std::vector<double> latencies_us;

  double percentile_us(double p) const {
    if (latencies_us.empty()) return 0;
    std::size_t i = std::min(latencies_us.size() - 1, static_cast<std::size_t>(p * latencies_us.size()));
    return latencies_us[i];
  }
};

// `clients` threads, each sending `request` on fresh connections to 127.0.0.1:port, one after the other, until
// `seconds` have passed.
inline LoadResult run_load(std::uint16_t port, const std::string& request, int clients, double seconds) {
  using Clock = std::chrono::steady_clock;
  LoadResult out;
  std::mutex m;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Clock::time_point until;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      mine.reserve(4096);
      long bad = 0, in_time = 0;
      std::map<int, long> statuses;
      ready++;
      while (!go.load()) std::this_thread::yield();
      double cpu0 = thread_cpu_seconds();
      while (Clock::now() < until) {
        auto t0 = Clock::now();
        const int status = loopback_request_status(port, request);
        if (status != 200) ++bad, ++statuses[status];
        const auto t1 = Clock::now();
        in_time += t1 <= until;
        mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
      double cpu = thread_cpu_seconds() - cpu0;
      std::lock_guard lock(m);
      out.latencies_us.insert(out.latencies_us.end(), mine.begin(), mine.end());
      out.not_ok += bad;
      out.in_window += in_time;
      for (auto [status, n] : statuses) out.not_ok_statuses[status] += n;
      out.client_cpu_seconds += cpu;
    });
  }
  while (ready.load() < clients) std::this_thread::yield();
  auto start = Clock::now();
  until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (auto& t : threads) t.join();
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.requests = static_cast<long>(out.latencies_us.size());
  std::sort(out.latencies_us.begin(), out.latencies_us.end());
  return out;
}

// Clients that send `request` in a loop until the object is dropped. They stand in for browsers, which on a site
// run on other computers: here they share the server's processors, so they run at the lowest priority and take only
// what the server leaves idle, instead of competing with its workers as no browser does.
class BackgroundLoad {
 public:
  BackgroundLoad(std::uint16_t port, std::string request, int clients) : request_(std::move(request)) {
    for (int c = 0; c < clients; ++c)
      threads_.emplace_back([this, port] {
        platform::run_at_lowest_priority();
        while (!stop_.load()) {
          loopback_request_status(port, request_);
          ++sent_;
        }
      });
  }
  ~BackgroundLoad() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  long sent() const { return sent_.load(); }

 private:
  std::string request_;
  std::atomic<bool> stop_{false};
  std::atomic<long> sent_{0};
  std::vector<std::thread> threads_;
};

// The request closes its connection, as the program's server always does, so that a server which would keep it
// open (nginx) is measured the same way.
inline std::string health_request_text(std::uint16_t port) {
  return "GET /api/health HTTP/1.1\r\nHost: " + loopback_host(port) + "\r\nConnection: close\r\n\r\n";
}

}  // namespace vorn::bench
