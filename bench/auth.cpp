// The cost of a password login: one hash_password (Argon2id, 19 MiB, 2 passes, as stored for every new
// password) and one POST /api/auth/login over loopback against the in-process server, which verifies one such
// hash and starts a session. Argon2 dominates both by design.
//   build/release/bench/bench_auth
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "app/routes.h"
#include "app/web_wiring.h"
#include "auth/password.h"
#include "auth/setup.h"
#include "core/database.h"
#include "web/server.h"
#include "web/socket.h"

namespace {

constexpr const char* kPassword = "bench-password-123";

struct Server {
  std::string db_path;
  std::uint16_t port = 0;
};

const Server& server() {
  static const Server s = [] {
    Server out;
    char tmpl[] = "/tmp/vorn-bench-auth-XXXXXX";
    out.db_path = std::string(mkdtemp(tmpl)) + "/bench.db";
    auto db = vorn::core::open_database(out.db_path);
    if (!db || !vorn::auth::handle_auth_setup(*db, "bench", kPassword, "bench@example.com")) abort();
    vorn::web::set_auth_hooks(vorn::app::server_auth_hooks());
    vorn::app::install_program_routes();
    auto listener = vorn::web::bind_listener(vorn::web::loopback_v4(0));
    if (!listener) abort();
    out.port = listener->local_address()->port;
    if (!vorn::web::start_accept_thread(std::move(*listener), out.db_path, vorn::web::listener_generation())) abort();
    return out;
  }();
  return s;
}

// One login on a fresh connection; gives the status code (0 when the exchange failed).
int login_request(std::uint16_t port) {
  std::string body = std::string("username=bench&password=") + kPassword;
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  std::string req = "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nOrigin: " + origin + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
    if (got.size() > 12 && got.starts_with("HTTP/1.1 ")) status = std::atoi(got.c_str() + 9);
  }
  ::close(fd);
  return status;
}

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) {
    auto hash = vorn::auth::hash_password(kPassword);
    if (!hash) state.SkipWithError("hashing failed");
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond);

void BM_LoginRequest(benchmark::State& state) {
  const Server& s = server();
  for (auto _ : state) {
    if (login_request(s.port) != 200) state.SkipWithError("login was not answered 200");
  }
}
BENCHMARK(BM_LoginRequest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
