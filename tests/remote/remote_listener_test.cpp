// The remote listener over real loopback connections: which side each connection reaches by its first 16
// bytes, the two switches, the shared connection slots, the HSTS line of the remote replies, and the stop flag.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "branch/endpoint.h"
#include "cloud/remote_listener.h"
#include "cloud/remote_state.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "support/db_fixture.h"
#include "web/server.h"
#include "web/socket.h"

namespace vorn::cloud {
namespace {

TEST(FirstBytes, TheDispatchTable) {
  struct Row {
    std::string peeked;
    FirstBytes want;
  };
  const std::vector<Row> rows{
      {"GET /branch/v1/link HTTP/1.1", FirstBytes::branch},
      {"GET /branch/v1/l", FirstBytes::branch},
      {"POST /branch/v1/", FirstBytes::branch},
      {"POST /branch/v1/pair", FirstBytes::branch},
      {"get /branch/v1/link", FirstBytes::web},
      {"GET /Branch/v1/link", FirstBytes::web},
      {"GET /branch/v2/link", FirstBytes::web},
      {"POST /branch/v2/pair", FirstBytes::web},
      {"GET /api/health HTTP/1.1", FirstBytes::web},
      {"GET /branch/v1/", FirstBytes::wait},  // 15 bytes: one more may still come
      {"POST", FirstBytes::wait},
      {"", FirstBytes::web},
  };
  for (const Row& r : rows) EXPECT_EQ(classify_first_bytes(r.peeked), r.want) << r.peeked;
}

std::unique_ptr<web::TcpStream> connect_to(std::uint16_t port) {
  auto c = web::connect_with_timeout(web::loopback_v4(port), 10000);
  if (!c) return nullptr;
  (void)(*c)->set_receive_timeout(10000);
  return std::move(*c);
}

// Sends the bytes and reads until the listener's side closes.
std::string ask(std::uint16_t port, const std::string& bytes, bool half_close = true) {
  auto c = connect_to(port);
  if (!c) return "<refused>";
  (void)c->write_all(bytes);
  if (half_close) c->shutdown_send();
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = c->read_some(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string body_of(const std::string& reply) {
  const auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

class RemoteListener : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    set_dispatch_limits({.first_bytes_ms = 300});
    auto l = web::bind_listener(web::loopback_v4(0));
    ASSERT_TRUE(l);
    port_ = l->local_address()->port;
    host_ = "127.0.0.1:" + std::to_string(port_);
    publish_remote_host(host_);
    set_branch_endpoint(branch::serve_branch_endpoint);
    auto socket = std::make_shared<web::TcpListener>(std::move(*l));
    ASSERT_TRUE(platform::spawn_detached(
        [socket, stop = stop_, db = path_] { accept_tunnel_connections(std::move(*socket), stop, db); }));
  }
  void TearDown() override {
    stop_->store(true);
    remote_web_allowed.store(false);
    remote_branch_allowed.store(false);
    publish_remote_host("");
    set_dispatch_limits({});
  }
  std::string get(const std::string& path) {
    return ask(port_, "GET " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  }
  std::string pair_post() {
    const std::string body = R"({"code":"AAAA-AAAA"})";
    return ask(port_, "POST /branch/v1/pair HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::uint16_t port_ = 0;
  std::string host_;
};

TEST_F(RemoteListener, BranchRequestsReachTheEndpointAndTheRestTheWebSide) {
  // Both switches off: the endpoint refuses branch links itself, the web side answers the plain 404.
  const std::string plain_404 = "HTTP/1.1 404 Not Found";
  EXPECT_EQ(body_of(pair_post()), R"({"ok":false,"error":"Not found"})");
  const std::string web_off = get("/api/health");
  EXPECT_EQ(status_line(web_off), plain_404);
  EXPECT_EQ(body_of(web_off), "Not found");

  // Branch links on, web off: the pairing reaches the endpoint, the web UI still does not answer.
  remote_branch_allowed.store(true);
  EXPECT_EQ(body_of(pair_post()), R"({"ok":false,"error":"配對碼錯誤或已過期"})");
  EXPECT_EQ(body_of(get("/api/health")), "Not found");
  // Near misses of the prefix go to the web side.
  for (const std::string first : {"get /branch/v1/link", "GET /branch/v2/link", "GET /Branch/v1/link"}) {
    const std::string r = ask(port_, first + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
    EXPECT_EQ(body_of(r), "Not found") << first;
    EXPECT_EQ(r.find("application/json"), std::string::npos) << first;
  }
  // Exactly the 15-byte prefix and nothing more: the wait runs out and it is the web side's.
  EXPECT_EQ(body_of(ask(port_, "GET /branch/v1/", false)), "Not found");

  // Web on: the remote request handler, whose replies carry HSTS right after the status line, and which
  // refuses what only the site's own network may do.
  remote_web_allowed.store(true);
  const std::string tray = get("/api/tray/status");
  EXPECT_EQ(tray.substr(0, tray.find("\r\n", tray.find("\r\n") + 2)),
            "HTTP/1.1 403 Forbidden\r\nStrict-Transport-Security: max-age=31536000");
  EXPECT_NE(body_of(tray).find("這項功能只能在安裝這套軟體的電腦上使用"), std::string::npos);
  const std::string foreign = ask(port_, "GET /api/health HTTP/1.1\r\nHost: 192.168.1.5\r\n\r\n");
  EXPECT_EQ(status_line(foreign), plain_404);
}

// Sends the bytes, keeps the sending side open and reads until the listener's side ends: the reply, and
// whether it ended with a clean close ("fin") or a reset ("reset", or another error's name).
std::pair<std::string, std::string> ask_to_the_end(std::uint16_t port, const std::string& bytes) {
  auto c = connect_to(port);
  if (!c) return {"", "<refused>"};
  (void)c->write_all(bytes);
  std::string out, end = "<no end>";
  char buf[4096];
  for (;;) {
    auto n = c->read_some(buf, sizeof buf);
    if (n && *n > 0) {
      out.append(buf, *n);
      continue;
    }
    if (n) {
      end = "fin";
    } else if (platform::socket_error_kind(n.error().code) == platform::SocketErrorKind::reset) {
      end = "reset";
    } else if (platform::socket_error_kind(n.error().code) != platform::SocketErrorKind::timed_out) {
      end = n.error().message;
    }
    break;
  }
  return {out, end};
}

TEST_F(RemoteListener, WithTheWebSwitchOffTheRequestIsReadAndTheConnectionClosedCleanly) {
  // A peer that keeps its side open after the request, as a browser or the tunnel connector does; also one with
  // a body behind its head.
  const std::string body(3000, 'x');
  for (const std::string& request :
       {"GET /api/health HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n",
        "POST /api/auth/login HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 3000\r\n\r\n" + body}) {
    const auto [reply, end] = ask_to_the_end(port_, request);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 404 Not Found") << request.substr(0, 20);
    EXPECT_EQ(body_of(reply), "Not found") << request.substr(0, 20);
    EXPECT_EQ(end, "fin") << request.substr(0, 20);
  }
}

TEST_F(RemoteListener, WithEverySlotTakenAWebConnectionIsClosedUnanswered) {
  remote_web_allowed.store(true);
  int taken = 0;
  while (web::try_enter_connection()) ++taken;
  EXPECT_EQ(get("/api/tray/status"), "");
  // Branch links take no slot.
  remote_branch_allowed.store(true);
  EXPECT_EQ(body_of(pair_post()), R"({"ok":false,"error":"配對碼錯誤或已過期"})");
  while (taken-- > 0) web::leave_connection();
  EXPECT_NE(get("/api/tray/status"), "");
}

TEST_F(RemoteListener, TheStopFlagClosesTheListeningSocket) {
  EXPECT_NE(ask(port_, "GET / HTTP/1.1\r\n\r\n"), "<refused>");
  stop_->store(true);
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    if (!connect_to(port_)) break;
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "still listening";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace vorn::cloud
