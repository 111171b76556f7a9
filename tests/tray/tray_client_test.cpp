// The tray's HTTP client against a real loopback socket that answers bytes of the test's choosing, and the
// strict readers of the status, close and restart replies.
#include "tray/tray_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tray_world.h"

namespace vorn::tray {
namespace {

// Accepts one connection, keeps the request, answers the reply and closes.
class OneShotServer {
 public:
  // Binding with port 0 lets the system choose a free port, which getsockname then reports. The
  // thread starts last, when the socket is already listening, so a client that connects before
  // accept runs waits in the backlog instead of being refused.
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      // Reached when the destructor shuts the listening socket down before any client came.
      if (c < 0) return;
      char buf[4096];
      // TCP may deliver the request in pieces, so reading goes on until the blank line. That ends
      // the whole request here, since the client's requests have no body.
      while (request_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // A client that closes early or fails still gets the reply attempted; the request keeps
        // what had arrived.
        if (n <= 0) break;
        request_.append(buf, static_cast<std::size_t>(n));
      }
      (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  // The order matters: the shutdown wakes a thread still blocked in accept, which the join would
  // otherwise wait for without end, and the descriptor is closed only once the thread no longer
  // uses it.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  TrayAddress address() const { return TrayAddress{"127.0.0.1", port_}; }
  // Joining first makes the thread's writes to request_ visible without a lock. Call it only after
  // a client has connected, or it blocks in accept.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

TEST(TrayClient, RequestsCarryOriginAndLengthOnlyForPost) {
  {
    OneShotServer s("HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}");
    auto reply = tray_http_request(s.address(), "GET", "/api/tray/status");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->find("ok")->is_true());
    // The whole text is compared, so header order and the absence of Origin and Content-Length are
    // checked as well.
    EXPECT_EQ(s.request(), "GET /api/tray/status HTTP/1.1\r\nHost: " + s.address().text() +
                               "\r\nConnection: close\r\n\r\n");
  }
  {
    OneShotServer s("HTTP/1.1 200 OK\r\n\r\n{}");
    ASSERT_TRUE(tray_http_request(s.address(), "POST", "/api/tray/prepare-close"));
    // Host and Origin must name the same address, including the port the system chose.
    const std::string hp = s.address().text();
    EXPECT_EQ(s.request(), "POST /api/tray/prepare-close HTTP/1.1\r\nHost: " + hp + "\r\nOrigin: http://" + hp +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
}

TEST(TrayClient, OnlyAWholeHttp11OkWithAJsonBodyCounts) {
  struct Case {
    std::string reply;
    bool ok;
  };
  // The first case passes with any reason phrase and with blanks around the JSON; honouring its
  // Content-Length of 1 would leave just a space as the body. The others each break one thing:
  // status code, HTTP version, a cut-off status line, text after the JSON, a missing blank line, a
  // byte that is not UTF-8, and no reply at all.
  const Case cases[] = {
      {"HTTP/1.1 200 Whatever\r\nX-A: b\r\nContent-Length: 1\r\n\r\n {\"a\":1}\n\n", true},  // length not used
      {"HTTP/1.1 503 Busy\r\n\r\n{}", false},
      {"HTTP/1.0 200 OK\r\n\r\n{}", false},
      {"HTTP/1.1 20\r\n\r\n{}", false},
      {"HTTP/1.1 200 OK\r\n\r\n{} x", false},
      {"HTTP/1.1 200 OK\r\n{}", false},
      {"HTTP/1.1 200 OK\r\n\r\n\"\xff\"", false},
      {"", false},
  };
  // Every reply goes through the parser alone and then through a real socket, and both must agree.
  for (const Case& c : cases) {
    EXPECT_EQ(read_tray_reply(c.reply).has_value(), c.ok) << c.reply;
    OneShotServer s(c.reply);
    EXPECT_EQ(tray_http_request(s.address(), "GET", "/x").has_value(), c.ok) << c.reply;
  }
  EXPECT_FALSE(tray_http_request(TrayAddress{"127.0.0.1", test::TrayWorld::closed_port()}, "GET", "/x"));
  // A reply past the cap is no reply.
  OneShotServer big("HTTP/1.1 200 OK\r\n\r\n\"" + std::string(kTrayReplyCap, 'a') + "\"");
  // The body is a well-formed JSON string, so size is the only reason to refuse it: its letters
  // alone reach the cap, and the headers and quotes go past it.
  EXPECT_FALSE(tray_http_request(big.address(), "GET", "/x"));
}

// An empty result stands both for text that is not JSON and for JSON that the reader refuses.
std::optional<Status> status_of(const std::string& json) {
  auto v = core::parse_json(json);
  if (!v) return std::nullopt;
  return read_status(*v);
}

TEST(TrayClient, TheStatusReaderIsStrict) {
  auto s = status_of(R"({"version":"1.2.3","counts":{"online":3,"offline":0,"todos":1,"paused":0}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->version, "1.2.3");
  EXPECT_EQ(s->counts, (Counts{3, 0, 1, 0, 0}));
  EXPECT_EQ(s->update, "");
  EXPECT_EQ(s->share, Share{});
  auto full = status_of(R"({"ok":true,"version":"1","update":"2","devices":[],"service_state":"running",
    "counts":{"online":1,"offline":2,"todos":3,"paused":4,"held":5,"disabled":6},
    "share":{"kind":"lan","url":"https://10.0.0.2:7443/","reason":"","qr":1}})");
  ASSERT_TRUE(full);
  // Members the reader does not know, such as disabled, devices and qr, are ignored rather than
  // refused.
  EXPECT_EQ(full->counts, (Counts{1, 2, 3, 4, 5}));
  EXPECT_EQ(full->update, "2");
  EXPECT_EQ(full->share.url, "https://10.0.0.2:7443/");
  // The largest signed 64-bit value must survive exactly, and a negative count is accepted.
  EXPECT_EQ(status_of(R"({"version":"1","counts":{"online":9223372036854775807,"offline":-1,"todos":0,"paused":0}})")
                ->counts.online,
            9223372036854775807);
  // Optional members may be absent but not of the wrong type: a null update, a held of true or a
  // share that is a string refuses the whole status. Required ones must be present and whole
  // numbers in range; 9223372036854775808 is one too many for 64 signed bits.
  for (const char* bad : {
           R"({"version":"1","counts":{"online":3,"offline":0,"todos":1}})",
           R"({"version":"1","update":null,"counts":{"online":3,"offline":0,"todos":1,"paused":0}})",
           R"({"version":"1","counts":{"online":3,"offline":2.5,"todos":1,"paused":0}})",
           R"({"version":"1","counts":{"online":9223372036854775808,"offline":0,"todos":1,"paused":0}})",
           R"({"version":"1","counts":{"online":"3","offline":0,"todos":1,"paused":0}})",
           R"({"version":"1","counts":{"online":3,"offline":0,"todos":1,"paused":0,"held":true}})",
           R"({"version":null,"counts":{"online":3,"offline":0,"todos":1,"paused":0}})",
           R"({"counts":{"online":3,"offline":0,"todos":1,"paused":0}})",
           R"({"version":"1"})",
           R"({"version":"1","counts":{"online":3,"offline":0,"todos":1,"paused":0},"share":{"url":5}})",
           R"({"version":"1","counts":{"online":3,"offline":0,"todos":1,"paused":0},"share":"x"})",
           R"([1])",
       }) {
    EXPECT_FALSE(status_of(bad)) << bad;
  }
}

TEST(TrayClient, CloseAndRestartAnswers) {
  // The parse result is dereferenced unchecked, so the samples must be valid JSON. Unlike the
  // status reader, this one gives an answer for wrong or missing members too, falling back to
  // defaults.
  auto close = [](const std::string& json) { return read_close_answer(*core::parse_json(json)); };
  EXPECT_TRUE(close(R"({"can_close":true,"backup":"/b/close.sqlite"})").can_close);
  EXPECT_EQ(close(R"({"can_close":true,"backup":"/b/close.sqlite"})").backup, "/b/close.sqlite");
  // Only the JSON value true permits closing; the string "true", the number 1 and a missing member
  // all count as no.
  EXPECT_FALSE(close(R"({"can_close":"true"})").can_close);
  EXPECT_FALSE(close(R"({"can_close":1})").can_close);
  EXPECT_FALSE(close(R"({})").can_close);
  EXPECT_EQ(close(R"({"can_close":false})").reason, "工作完成");
  // A reason that is not a string is treated like a missing one and gets the default text.
  EXPECT_EQ(close(R"({"can_close":false,"reason":5})").reason, "工作完成");
  EXPECT_EQ(close(R"({"can_close":false,"reason":"正在寫入卡機"})").reason, "正在寫入卡機");
  EXPECT_EQ(close(R"({"can_close":true,"backup":7})").backup, "");
  auto restart = [](const std::string& json) { return read_restart_answer(*core::parse_json(json)); };
  EXPECT_TRUE(restart(R"({"can_restart":true})").can_restart);
  EXPECT_FALSE(restart(R"({"can_restart":1})").can_restart);
  // Restarting has its own default reason, different from the one for closing.
  EXPECT_EQ(restart(R"({})").reason, "有工作正在進行");
  EXPECT_EQ(restart(R"({"reason":"正在更新"})").reason, "正在更新");
}

}  // namespace
}  // namespace vorn::tray
