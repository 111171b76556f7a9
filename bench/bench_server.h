#pragma once
// The program's HTTP server started in-process for the benchmarks that measure it over loopback, and the raw
// client they measure it with. Only benchmarks that link vorn_app include this.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/routes.h"
#include "app/web_wiring.h"
#include "auth/sessions.h"
#include "bench_support.h"
#include "core/database.h"
#include "core/groups.h"
#include "platform/socket.h"
#include "web/server.h"
#include "web/session.h"
#include "web/socket.h"

namespace vorn::bench {

struct ProgramServer {
  std::string db_path;
  std::uint16_t port = 0;
};

// Creates the database file (bench_dir()/bench.db unless a path is given), lets `prepare` fill it, and serves the
// program's routes on it from a free loopback port, wired as the program wires them at start-up.
inline ProgramServer start_program_server(const std::function<void(core::Db&)>& prepare = {},
                                          const std::string& path = {}) {
  ProgramServer out;
  out.db_path = path.empty() ? (bench_dir() / "bench.db").string() : path;
  core::Db db = must(core::open_database(out.db_path));
  if (prepare) prepare(db);
  web::set_auth_hooks(app::server_auth_hooks());
  app::install_program_routes();
  web::TcpListener listener = must(web::bind_listener(web::loopback_v4(0)));
  out.port = must(listener.local_address()).port;
  must(web::start_accept_thread(std::move(listener), out.db_path, web::listener_generation()));
  return out;
}

// The Cookie and X-CSRF-Token values of a signed-in session.
struct BenchSession {
  std::string cookie;
  std::string csrf;
};

// An account "bench" whose group holds the permission words and a local session of it; outside a transaction.
inline BenchSession sign_in_bench(core::Db& db, const std::vector<std::string>& words) {
  must(db.exec("INSERT INTO auth_accounts(username,password_hash,role) VALUES('bench','-','viewer');"
               "INSERT INTO auth_groups(name) VALUES('bench');"
               "INSERT INTO auth_account_groups SELECT a.id,g.id FROM auth_accounts a,auth_groups g "
               "WHERE a.username='bench' AND g.name='bench'"));
  for (const std::string& w : words)
    must(db.run("INSERT INTO auth_group_permissions SELECT id,?1 FROM auth_groups WHERE name='bench'", w));
  must(core::sync_account_roles(db));
  auto account = must(db.query_int("SELECT id FROM auth_accounts WHERE username='bench'"));
  auto session = must(auth::create_session(db, *account, "bench", "viewer", web::SessionKind::local));
  return {session.cookie.substr(0, session.cookie.find(';')), session.csrf};
}

// A loopback port that was free a moment ago (the system picks it for a socket that is closed again); a failure
// to get one aborts the run.
inline std::uint16_t free_loopback_port() {
  platform::UniqueSocket s(must(platform::open_tcp_socket(false)));
  must(platform::bind_socket(s.get(), platform::loopback_v4(0), false));
  return must(platform::local_socket_address(s.get())).port;
}

// "127.0.0.1:<port>": the Host (and Origin authority) of a loopback client.
inline std::string loopback_host(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// How long loopback_request waits for the rest of a reply before it gives up with what came (0: without end).
inline int& loopback_reply_timeout_ms() {
  static int ms = 0;
  return ms;
}

// Sends `request` on a fresh connection, as the server serves one request per connection, and hands each piece of
// the reply to `got` as it arrives, to its end (nothing when the exchange failed).
inline void loopback_exchange(std::uint16_t port, const std::string& request,
                              const std::function<void(std::string_view)>& got) {
  auto opened = platform::open_tcp_socket(false);
  if (!opened) return;
  platform::UniqueSocket s(*opened);
  if (loopback_reply_timeout_ms() > 0) (void)platform::set_receive_timeout(s.get(), loopback_reply_timeout_ms());
  if (platform::start_connect(s.get(), platform::loopback_v4(port)) && platform::send_all(s.get(), request)) {
    // Large reads: under Wine every receive is a call to its server, and replies run to megabytes.
    constexpr std::size_t kRead = std::size_t{1} << 20;
    const std::unique_ptr<char[]> buf(new char[kRead]);
    for (;;) {
      auto n = platform::receive_some(s.get(), buf.get(), kRead);
      if (!n || *n == 0) break;
      got(std::string_view(buf.get(), *n));
    }
  }
}

// The same, giving every byte received (empty when the exchange failed).
inline std::string loopback_request(std::uint16_t port, const std::string& request) {
  std::string got;
  loopback_exchange(port, request, [&](std::string_view piece) { got.append(piece); });
  return got;
}

// The status code of a reply loopback_request received; 0 when there is none.
inline int reply_status(const std::string& reply) {
  return reply.size() > 12 && reply.starts_with("HTTP/1.1 ") ? std::atoi(reply.c_str() + 9) : 0;
}

inline int loopback_request_status(std::uint16_t port, const std::string& request) {
  return reply_status(loopback_request(port, request));
}

// The body of the reply to `request` (empty when the exchange failed).
inline std::string loopback_request_body(std::uint16_t port, const std::string& request) {
  std::string got = loopback_request(port, request);
  auto end = got.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : got.substr(end + 4);
}

}  // namespace vorn::bench
