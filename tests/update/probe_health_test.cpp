// The updater's health probe against a loopback listener that answers one fixed reply per connection.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/update_apply.h"
#include "support/http_client.h"
#include "web/socket.h"

namespace vorn::app {
namespace {

// Accepts connections until told to stop, records the request and answers the reply.
class OneReplyServer {
 public:
  // Port 0 lets the system pick a free port. It is read back before the thread starts, so port()
  // is valid once the constructor returns.
  explicit OneReplyServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = web::bind_listener(web::loopback_v4(0)).value();
    port_ = listener_.local_address().value().port;
    thread_ = std::thread([this] {
      while (true) {
        auto conn = listener_.accept();
        // The flag is looked at only after accept() returns, so setting it does not wake a waiting
        // thread.
        if (!conn || stop_) return;
        std::string got;
        char buf[1024];
        // The head may come in pieces, so reading goes on to the blank line. An error or an early
        // close ends it with what has arrived.
        while (got.find("\r\n\r\n") == std::string::npos) {
          auto n = (*conn)->read_some(buf, sizeof buf);
          if (!n || *n == 0) break;
          got.append(buf, *n);
        }
        // Stored before the reply goes out, so request() is filled once a probe has its answer.
        // The next connection overwrites it.
        request_ = got;
        (void)(*conn)->write_all(reply_);
      }
    });
  }
  ~OneReplyServer() {
    // The flag must come before the waking connection. The other way round, the thread could serve
    // that connection, wait in accept() again and hang the join.
    stop_ = true;
    (void)test::send_raw(port_, "x", 500);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string request() const { return request_; }

 private:
  std::string reply_;
  web::TcpListener listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::string request_;
  std::thread thread_;
};

TEST(UpdaterProbe, OnlyA200NamingTheVersionIsHealthy) {
  const std::string body = R"({"ok":true,"mode":"continuous","version":"0.2.158"})";
  OneReplyServer good("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body);
  const std::string at = "127.0.0.1:" + std::to_string(good.port());
  EXPECT_TRUE(updater::probe_health(at, "0.2.158"));
  EXPECT_EQ(good.request(), "GET /api/health HTTP/1.1\r\nHost: " + at + "\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(updater::probe_health(at, "0.2.157"));
  EXPECT_FALSE(updater::probe_health(at, "0.2.15"));  // "0.2.15" is not "0.2.158"
  // The unspecified address means this PC.
  EXPECT_TRUE(updater::probe_health("0.0.0.0:" + std::to_string(good.port()), "0.2.158"));
  EXPECT_TRUE(updater::probe_health("[::]:" + std::to_string(good.port()), "0.2.158"));
  // The listener is still up, so the name and the signed port fail for their form and not for want
  // of a server.
  for (const std::string& bad : {std::string("127.0.0.1"), "localhost:" + std::to_string(good.port()),
                                 "127.0.0.1:+" + std::to_string(good.port()), std::string("::1:80"), std::string()})
    EXPECT_FALSE(updater::probe_health(bad, "0.2.158")) << bad;

  // The body names the right version, so the status line alone must turn this down.
  OneReplyServer unavailable("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n" + body);
  EXPECT_FALSE(updater::probe_health("127.0.0.1:" + std::to_string(unavailable.port()), "0.2.158"));
  OneReplyServer older("HTTP/1.0 200 OK\r\n\r\n" + body);
  EXPECT_FALSE(updater::probe_health("127.0.0.1:" + std::to_string(older.port()), "0.2.158"));
  // Nothing listens on a port just freed.
  EXPECT_FALSE(updater::probe_health("127.0.0.1:" + std::to_string(test::free_port()), "0.2.158"));
}

}  // namespace
}  // namespace vorn::app
