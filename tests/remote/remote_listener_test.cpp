// The remote listener over real loopback connections: which side each connection reaches by its first 16
// bytes, the two switches, the shared connection slots, the HSTS line of the remote replies, and the stop flag.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "branch/endpoint.h"
#include "cloud/remote_listener.h"
#include "cloud/remote_state.h"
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

int connect_to(std::uint16_t port) {
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(c);
    return -1;
  }
  return c;
}

// Sends the bytes and reads until the listener's side closes.
std::string ask(std::uint16_t port, const std::string& bytes, bool half_close = true) {
  int c = connect_to(port);
  if (c < 0) return "<refused>";
  ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (half_close) ::shutdown(c, SHUT_WR);
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(c);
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
  int c = connect_to(port);
  if (c < 0) return {"", "<refused>"};
  ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out, end = "<no end>";
  char buf[4096];
  for (;;) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    end = n == 0 ? "fin" : errno == ECONNRESET ? "reset" : std::strerror(errno);
    break;
  }
  ::close(c);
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
    int c = connect_to(port_);
    if (c < 0) break;
    ::close(c);
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "still listening";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace vorn::cloud
