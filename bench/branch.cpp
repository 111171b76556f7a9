// The branch link at the head office: parsing a buffer of 1,000 small frames; 200 linked branch hosts that ping
// every 15 s (the process's CPU and threads while they idle); and exchanges per second spread over the 200 links
// while another thread lists the branches as GET /api/branches does.
#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "branch/endpoint.h"
#include "branch/links.h"
#include "branch/messages.h"
#include "branch/registry.h"
#include "branch/wire.h"
#include "branch/ws.h"
#include "cloud/remote_state.h"
#include "core/base64.h"
#include "core/database.h"
#include "platform/process_usage.h"
#include "platform/socket.h"

namespace vorn::bench {
namespace {

using namespace vorn::branch;

// The wire text is built once, outside the timed loop. Each iteration parses its own copy because
// parse_ws_frame takes finished frames off the front of the buffer it is given, so the cost of
// that copy is part of the figure.
void BM_ParseThousandFrames(benchmark::State& state) {
  std::string wire;
  for (int i = 0; i < 1000; ++i) {
    wire += encode_ws_frame(kWsText, R"({"t":"r","id":)" + std::to_string(i) + R"(,"sent":true,"bytes":"fgQBJA==","end":"done"})",
                            WsMaskKey{1, 2, 3, 4});
  }
  for (auto _ : state) {
    std::string buffer = wire;
    int frames = 0;
    while (auto f = parse_ws_frame(buffer)) {
      // Two levels of result: a false outer value ends the loop on a parse error, an empty inner
      // one when the buffer holds no further whole frame.
      if (!*f) break;
      ++frames;
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ParseThousandFrames);

constexpr int kLinks = 200;

// 200 branch hosts on one polling thread: each upgrades, says hello, pings every 15 s and answers every exchange.
class Site {
 public:
  // The order matters: the branches and their token hashes are stored before any host connects,
  // and the socket listens before the acceptor thread starts. Each host then finishes its upgrade
  // and hello before the next one connects. A failed step aborts the run.
  Site() {
    db_path_ = (bench_dir() / "branch.db").string();
    auto db = must(core::open_database(db_path_));
    cloud::publish_remote_host("hq.example");
    for (int i = 0; i < kLinks; ++i) {
      auto b = must(create_branch(db, "分店" + std::to_string(i)));
      // Adding 1000 keeps the number at four digits, so tokens are 64 characters long and
      // distinct: i = 0 ends in 1000, i = 199 in 1199. The table gets only the hash; the plain
      // token stays in tokens_ for the Authorization header.
      const std::string token = std::string(60, 'a') + std::to_string(1000 + i);
      if (!db.run("UPDATE branches SET token_hash=?1 WHERE id=?2", branch_sha256_hex(token), b.id)) std::abort();
      tokens_.push_back(token);
    }
    listen_fd_ = must(platform::open_tcp_socket(false));
    must(platform::bind_socket(listen_fd_, platform::loopback_v4(0), false));
    must(platform::listen_on_socket(listen_fd_, 256));
    const platform::SocketAddress addr = must(platform::local_socket_address(listen_fd_));
    // Runs until accept fails, which the destructor brings about by shutting the listening socket.
    acceptor_ = std::thread([this] {
      for (;;) {
        auto c = platform::accept_connection(listen_fd_);
        if (!c) return;
        start_branch_endpoint(*c, db_path_, true);
      }
    });
    for (int i = 0; i < kLinks; ++i) {
      const platform::SocketHandle c = must(platform::open_tcp_socket(false));
      if (!platform::start_connect(c, addr)) std::abort();
      // A branch host's small answers leave at once, as the head office's do.
      (void)platform::set_no_delay(c, true);
      const std::string req = "GET /branch/v1/link HTTP/1.1\r\nHost: hq.example\r\nAuthorization: Bearer " + tokens_[i] +
                              "\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
      must(send_all_bytes(c, req));
      (void)must(read_http_head(c));
      // The hello follows the upgrade reply, and one frame is read back before the socket joins
      // hosts_. Frames from the client side must be masked under the WebSocket protocol; a fixed
      // key is enough here.
      must(write_masked_ws_frame(c, kWsText, branch_hello_json("bench"), 0x01020304));
      (void)must(read_ws_frame(c));
      hosts_.push_back(c);
    }
    while (static_cast<int>(lock_live_links()->size()) < kLinks) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Started last, since run_hosts reads hosts_ without a lock and sizes its buffers from it; the
    // vector must not change from here on.
    hosts_thread_ = std::thread([this] { run_hosts(); });
  }
  // The polling thread is joined before its sockets are closed, so it never touches a closed
  // handle. The listener goes down only once the live links have drained, and the acceptor is
  // joined after its accept has been made to fail.
  ~Site() {
    stop_ = true;
    hosts_thread_.join();
    for (platform::SocketHandle c : hosts_) platform::close_socket(c);
    while (live_link_count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    platform::shutdown_both(listen_fd_);
    platform::close_socket(listen_fd_);
    acceptor_.join();
  }
  const std::string& db_path() const { return db_path_; }

 private:
  void run_hosts() {
    // One buffer per link, because a receive may end in the middle of a frame; the rest is
    // appended on a later pass.
    std::vector<std::string> buffers(hosts_.size());
    std::vector<platform::SocketWait> fds;
    for (platform::SocketHandle c : hosts_) fds.push_back({.socket = c, .read = true});
    auto next_ping = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!stop_) {
      // The 50 ms limit bounds how long an idle pass can delay noticing stop_ or a due ping.
      if (platform::wait_for_sockets(fds, 50).value_or(0) > 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
          if (!fds[i].readable) continue;
          char chunk[8192];
          auto n = platform::receive_some(fds[i].socket, chunk, sizeof chunk);
          if (!n || *n == 0) continue;
          buffers[i].append(chunk, *n);
          while (auto f = parse_ws_frame(buffers[i])) {
            if (!*f) break;
            if ((*f)->opcode != kWsText) continue;
            // Exceptions are off, so malformed text gives a discarded value, which fails is_object
            // and is skipped.
            auto x = nlohmann::json::parse((*f)->payload, nullptr, false);
            if (!x.is_object() || x.value("t", "") != "x") continue;
            // The answer repeats the request's id, which ties it to the exchange it belongs to.
            const nlohmann::json r = {{"t", "r"}, {"id", x["id"]}, {"sent", true}, {"bytes", "fgQBJA=="}, {"end", "done"}};
            (void)write_masked_ws_frame(fds[i].socket, kWsText, r.dump(), 0x05060708);
          }
        }
      }
      if (std::chrono::steady_clock::now() >= next_ping) {
        for (platform::SocketHandle c : hosts_) (void)write_masked_ws_frame(c, kWsPing, "hb", 0x05060708);
        // Advancing from the planned time, not from now, keeps lateness from adding up: a ping
        // sent at 15.04 s is still followed by one due at 30 s.
        next_ping += std::chrono::seconds(15);
      }
    }
  }

  std::string db_path_;
  std::vector<std::string> tokens_;
  std::vector<platform::SocketHandle> hosts_;
  platform::SocketHandle listen_fd_ = platform::kNoSocket;
  std::thread acceptor_;
  std::thread hosts_thread_;
  std::atomic<bool> stop_{false};
};

// Built on first use and shared by the benchmarks that need links, so a run of the parsing
// benchmark alone opens none. It is a plain pointer so that main can destroy it at a chosen
// moment.
Site* g_site = nullptr;
Site& site() {
  if (!g_site) g_site = new Site();
  return *g_site;
}

double cpu_seconds() { return platform::process_cpu_seconds(); }

// Two idle seconds of 200 live links: the whole process's CPU share and its threads.
void BM_TwoHundredIdleLinks(benchmark::State& state) {
  site();
  for (auto _ : state) {
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // CPU seconds over the two seconds slept: 0.1 s gives 5 percent. The simulated hosts live in
    // this process, so their share is included, and several busy cores can pass 100.
    state.counters["cpu_percent"] = (cpu_seconds() - before) / 2.0 * 100.0;
  }
  state.counters["threads"] = static_cast<double>(platform::process_thread_count());
  state.counters["links"] = static_cast<double>(lock_live_links()->size());
}
BENCHMARK(BM_TwoHundredIdleLinks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Exchanges round-robin over the 200 links from `threads` callers, while one thread lists the branches in a loop.
void BM_ExchangesWhileListing(benchmark::State& state) {
  // Builds the site before the lister and callers start, as site() has no lock of its own.
  site();
  const int callers = static_cast<int>(state.range(0));
  std::atomic<bool> stop{false};
  std::atomic<long> lists{0};
  std::thread lister([&] {
    auto db = must(core::open_database(site().db_path()));
    while (!stop) {
      benchmark::DoNotOptimize(must(branch_list_json(db, site().db_path())));
      ++lists;
    }
  });
  const controller::Bytes request{0x7E, 0x04, 0x01, 0x24, 0xDA, 0xFF};
  long done = 0;
  for (auto _ : state) {
    std::atomic<long> count{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
      threads.emplace_back([&, t] {
        // The work is split evenly, so the total stays at 2000: 1 caller makes 2000 exchanges, 8
        // make 250 each and 50 make 40 each.
        for (int i = 0; i < 2000 / callers; ++i) {
          // Relies on the new database numbering its branches 1 to 200. The step of 37 starts
          // callers on different links: caller 3 begins at 112, and at i = 100 it reaches (111 +
          // 100) % 200 + 1 = 12.
          const std::uint64_t id = 1 + static_cast<std::uint64_t>((t * 37 + i) % kLinks);
          auto r = branch_exchange(id, "10.0.0.5:1621", request, 3000, controller::ReplyMode::standard());
          if (!r) std::abort();
          ++count;
        }
      });
    }
    for (auto& th : threads) th.join();
    done += count;
  }
  // The lister is joined before its count is read and before its captured locals go out of scope.
  stop = true;
  lister.join();
  state.SetItemsProcessed(done);
  state.counters["exchanges_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  state.counters["lists_per_s"] = benchmark::Counter(static_cast<double>(lists), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExchangesWhileListing)->Arg(1)->Arg(8)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorn::bench

int main(int argc, char** argv) {
  // Passed as the finish step, which runs before the scratch folder is removed, so the site's
  // threads are gone by the time its database is deleted. If no benchmark built the site, deleting
  // the null pointer does nothing.
  return vorn::bench::run_benchmarks(argc, argv, [] {
    delete vorn::bench::g_site;
    vorn::bench::g_site = nullptr;
  });
}
