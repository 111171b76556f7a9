// The cost of a password login: one hash_password (Argon2id, 19 MiB, 2 passes, as stored for every new
// password) and one POST /api/auth/login over loopback against the in-process server, which verifies one such
// hash and starts a session. Argon2 dominates both by design.
//   build/release/bench/bench_auth
#include <benchmark/benchmark.h>

#include <string>

#include "auth/password.h"
#include "auth/setup.h"
#include "bench_server.h"
#include "core/database.h"

namespace {

constexpr const char* kPassword = "bench-password-123";

const vorn::bench::ProgramServer& server() {
  static const vorn::bench::ProgramServer s = vorn::bench::start_program_server([](vorn::core::Db& db) {
    vorn::bench::must(vorn::auth::handle_auth_setup(db, "bench", kPassword, "bench@example.com"));
  });
  return s;
}

// One login on a fresh connection; gives the status code (0 when the exchange failed).
int login_request(std::uint16_t port) {
  std::string body = std::string("username=bench&password=") + kPassword;
  std::string host = vorn::bench::loopback_host(port);
  std::string req = "POST /api/auth/login HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                    "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  return vorn::bench::loopback_request_status(port, req);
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
  const vorn::bench::ProgramServer& s = server();
  for (auto _ : state) {
    if (login_request(s.port) != 200) state.SkipWithError("login was not answered 200");
  }
}
BENCHMARK(BM_LoginRequest)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
