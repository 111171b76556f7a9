// The LAN listener against the plain local listener, in-process over loopback: TLS handshakes per second (ECDSA
// P-256, TLS 1.3 and 1.2), GET /api/health requests per second over HTTPS against plain HTTP (one request per
// connection, as the server serves), and the memory held by 1,000 idle connections (connected, nothing sent).
//   build/release/bench/bench_lan_tls
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <chrono>
#include <thread>

#include "bench_server.h"
#include "core/settings.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/process_usage.h"
#include "platform/socket.h"
#include "service/lan_listener.h"

namespace {

using vorn::bench::must;

struct Servers {
  vorn::bench::ProgramServer local;
  std::uint16_t lan_port = 0;
};

std::uint16_t free_port() {
  vorn::web::TcpListener l = must(vorn::web::bind_listener(vorn::web::loopback_v4(0)));
  return must(l.local_address()).port;
}

const Servers& servers() {
  static const Servers s = [] {
    Servers out;
    out.lan_port = free_port();
    out.local = vorn::bench::start_program_server([&](vorn::core::Db& db) {
      must(vorn::core::set_setting(db, "lan_https_enabled", "1"));
      must(vorn::core::set_setting(db, "lan_https_port", std::to_string(out.lan_port)));
    });
    vorn::platform::set_environment_variable("VORN_FIREWALL_DIR", (vorn::bench::bench_dir() / "firewall").string());
    vorn::service::LanListenerPolicy policy;
    policy.bind_host = "127.0.0.1";
    vorn::service::set_lan_listener_policy(policy);
    vorn::service::run_lan_controller_pass(out.local.db_path, vorn::web::serve_lan_connection);
    if (!vorn::service::lan_state_snapshot().running) std::abort();
    return out;
  }();
  return s;
}

// A connected socket, or kNoSocket when the connection failed.
vorn::platform::SocketHandle connect_loopback(std::uint16_t port) {
  auto fd = vorn::platform::open_tcp_socket(false);
  if (!fd) return vorn::platform::kNoSocket;
  if (!vorn::platform::start_connect(*fd, vorn::platform::loopback_v4(port))) {
    vorn::platform::close_socket(*fd);
    return vorn::platform::kNoSocket;
  }
  return *fd;
}

SSL_CTX* client_ctx(int version) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);  // every handshake a full one
  return ctx;
}

// One TLS connection; with a request, the reply is read to its end. Gives the status code, or 1 for a
// completed handshake without a request, 0 on failure.
int tls_exchange(SSL_CTX* ctx, std::uint16_t port, const std::string& request) {
  const vorn::platform::SocketHandle fd = connect_loopback(port);
  if (fd == vorn::platform::kNoSocket) return 0;
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, static_cast<int>(fd));
  SSL_set_tlsext_host_name(ssl, "localhost");
  int status = 0;
  if (SSL_connect(ssl) == 1) {
    status = 1;
    if (!request.empty()) {
      status = 0;
      std::string got;
      char buf[4096];
      if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
        int n;
        while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
      }
      if (got.size() > 12 && got.starts_with("HTTP/1.1 ")) status = std::atoi(got.c_str() + 9);
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  vorn::platform::close_socket(fd);
  return status;
}

std::string health_request(std::uint16_t port) {
  return "GET /api/health HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n";
}

void BM_TlsHandshake(benchmark::State& state) {
  const Servers& s = servers();
  SSL_CTX* ctx = client_ctx(static_cast<int>(state.range(0)));
  long failed = 0;
  for (auto _ : state)
    if (tls_exchange(ctx, s.lan_port, "") != 1) ++failed;
  SSL_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
  state.SetLabel(state.range(0) == TLS1_3_VERSION ? "TLS 1.3" : "TLS 1.2");
}
BENCHMARK(BM_TlsHandshake)->Arg(TLS1_3_VERSION)->Arg(TLS1_2_VERSION)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HealthOverLan(benchmark::State& state) {
  const Servers& s = servers();
  static SSL_CTX* ctx = client_ctx(TLS1_3_VERSION);
  const std::string request = health_request(s.lan_port);
  long failed = 0;
  for (auto _ : state)
    if (tls_exchange(ctx, s.lan_port, request) != 200) ++failed;
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_HealthOverLan)->Threads(1)->Threads(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HealthOverLocal(benchmark::State& state) {
  const Servers& s = servers();
  const std::string request =
      "GET /api/health HTTP/1.1\r\nHost: " + vorn::bench::loopback_host(s.local.port) + "\r\n\r\n";
  long failed = 0;
  for (auto _ : state)
    if (vorn::bench::loopback_request_status(s.local.port, request) != 200) ++failed;
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_HealthOverLocal)->Threads(1)->Threads(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

long rss_kib() { return vorn::bench::resident_kib(); }

// 1,000 connections that send nothing: the listener holds at most its pending cap (each waits out its
// 5-second peek) and closes the rest at once, so the memory stays bounded.
void BM_IdleConnections(benchmark::State& state) {
  const Servers& s = servers();
  vorn::platform::raise_open_file_limit();
  for (auto _ : state) {
    const long before = rss_kib();
    std::vector<vorn::platform::SocketHandle> fds;
    for (int i = 0; i < 1000; ++i) fds.push_back(connect_loopback(s.lan_port));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = rss_kib();
    int held = 0;
    for (vorn::platform::SocketHandle fd : fds) {
      if (fd == vorn::platform::kNoSocket) continue;
      char c;
      (void)vorn::platform::set_socket_nonblocking(fd, true);
      auto n = vorn::platform::receive_some(fd, &c, 1, true);
      if (!n && vorn::platform::socket_timed_out(n.error())) ++held;  // still open on the server's side
    }
    for (vorn::platform::SocketHandle fd : fds) vorn::platform::close_socket(fd);
    state.counters["held"] = held;
    state.counters["closed_at_once"] = 1000 - held;
    state.counters["rss_delta_kib"] = static_cast<double>(after - before);
    state.counters["kib_per_held"] = held ? static_cast<double>(after - before) / held : 0;
    // Let the held ones time out before the next figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  }
}
BENCHMARK(BM_IdleConnections)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // As in the program: a peer that went away is a write error, not the end of the process.
  vorn::platform::ignore_broken_pipes();
  return vorn::bench::run_benchmarks(argc, argv);
}
