// The head office's link endpoint over real loopback connections: the answers before the upgrade with their exact
// heads, a slow peer cut at the intake deadline, the live-link table's replacement rule, and a branch host written
// with an independent websocket implementation that pairs, links, pings, answers exchanges and is cut off.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "branch/endpoint.h"
#include "branch/links.h"
#include "branch/messages.h"
#include "branch/registry.h"
#include "branch/wire.h"
#include "branch/ws.h"
#include "cloud/remote_state.h"
#include "controller/link_error.h"
#include "core/base64.h"
#include "endpoint_server.h"
#include "support/db_fixture.h"

extern char** environ;

namespace vorn::branch {
namespace {

using controller::LinkKind;
using controller::ReplyMode;
using testkit::Endpoint;

constexpr const char* kHost = "hq.example";

std::string reply_text(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

class BranchEndpoint : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    cloud::publish_remote_host(kHost);
    testing::set_branch_endpoint_limits({});
  }
  void TearDown() override {
    testing::set_branch_endpoint_limits({});
    cloud::publish_remote_host("");
  }
  std::string link_request(const std::string& token, bool upgrade = true) {
    return std::string("GET /branch/v1/link HTTP/1.1\r\nHost: ") + kHost + "\r\nAuthorization: Bearer " + token +
           "\r\n" + (upgrade ? "Upgrade: WebSocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" : "") + "\r\n";
  }
  std::string pair_request(const std::string& body, std::size_t length) {
    return std::string("POST /branch/v1/pair HTTP/1.1\r\nHost: HQ.Example\r\nContent-Length: ") +
           std::to_string(length) + "\r\n\r\n" + body;
  }
  // Pairs the branch with its code straight through the endpoint and gives the token.
  std::string pair(Endpoint& e, const std::string& code) {
    const std::string body = "{\"code\":\"" + code + "\"}";
    std::string r = e.ask(pair_request(body, body.size()));
    auto j = nlohmann::json::parse(r.substr(r.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_EQ(j["ok"], true) << r;
    return j.value("token", "");
  }
};

TEST_F(BranchEndpoint, AnswersBeforeTheUpgrade) {
  auto made = create_branch(db(), "台中店");
  ASSERT_TRUE(made);
  {
    Endpoint off(path_, false);
    const std::string body = "{\"code\":\"" + made->code + "\"}";
    EXPECT_EQ(off.ask(pair_request(body, body.size())), reply_text("404 Not Found", R"({"ok":false,"error":"Not found"})"));
  }
  Endpoint e(path_, true);
  EXPECT_EQ(e.ask("POST /branch/v1/pair HTTP/1.1\r\nHost: 192.168.1.5\r\nContent-Length: 2\r\n\r\n{}"),
            reply_text("404 Not Found", R"({"ok":false,"error":"Not found"})"));
  EXPECT_EQ(e.ask(pair_request("{\"code\":\"AAAA-AAAA\"}", 20)),
            reply_text("403 Forbidden", R"({"ok":false,"error":"配對碼錯誤或已過期"})"));
  EXPECT_EQ(e.ask(pair_request("", 4097)), reply_text("413 Payload Too Large", R"({"ok":false,"error":"too large"})"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit WHERE action='branch_pair' AND outcome='failed'"), "1");
  EXPECT_EQ(e.ask(link_request(std::string(64, 'a'))),
            reply_text("401 Unauthorized", R"({"ok":false,"error":"分店權杖無效，請重新配對"})"));

  // The code typed in lower case without its hyphen pairs once; the token then passes admission.
  std::string lower;
  for (char c : made->code)
    if (c != '-') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string token = pair(e, lower);
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(one("SELECT token_hash FROM branches"), branch_sha256_hex(token));
  EXPECT_EQ(one("SELECT pair_hash||'|'||pair_expires FROM branches"), "|0");
  const std::string again = "{\"code\":\"" + lower + "\"}";
  EXPECT_NE(e.ask(pair_request(again, again.size())).find("配對碼錯誤或已過期"), std::string::npos);
  EXPECT_EQ(e.ask(link_request(token, false)), reply_text("400 Bad Request", R"({"ok":false,"error":"需要 WebSocket"})"));
  EXPECT_EQ(e.ask("GET /branch/v1/link HTTP/1.1\r\nHost: hq.example\r\nAuthorization: bearer " + token + "\r\n\r\n"),
            reply_text("401 Unauthorized", R"({"ok":false,"error":"分店權杖無效，請重新配對"})"));
  testing::set_branch_endpoint_limits({.max_links = 0});
  EXPECT_EQ(e.ask(link_request(token)),
            reply_text("503 Service Unavailable", R"({"ok":false,"error":"分店連線數已達上限"})"));
  EXPECT_EQ(live_link_count(), 0);
}

TEST_F(BranchEndpoint, APeerThatTricklesItsHeadIsCutAtTheDeadline) {
  testing::set_branch_endpoint_limits({.intake_ms = 300});
  Endpoint e(path_, true);
  int c = e.connect_to();
  const std::string head = "POST /branch/v1/pair HTTP/1.1\r\nHost: hq.example\r\n";
  const auto start = std::chrono::steady_clock::now();
  std::size_t at = 0;
  std::string answer;
  for (;;) {
    if (at < head.size()) ::send(c, head.data() + at++, 1, MSG_NOSIGNAL);
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[256];
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "never cut";
  }
  ::close(c);
  EXPECT_EQ(answer, "");  // closed without a word
}

bool online(std::int64_t id) { return lock_live_links()->contains(id); }

// Waits (at most 5 s) until the link's own thread has done what the test looks at next.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 250 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return pred();
}

// A branch host scripted frame by frame: upgrades with the token and hands back the connection after the 101.
int upgraded(const Endpoint& e, const std::string& request, std::string& head) {
  int c = e.connect_to();
  ::send(c, request.data(), request.size(), MSG_NOSIGNAL);
  auto h = read_http_head(c);
  head = h ? h->head : "";
  return c;
}

TEST_F(BranchEndpoint, AnOtherProtocolIsRejectedAndACloseIsEchoedThenClosedWith1000) {
  auto made = create_branch(db(), "台南店");
  ASSERT_TRUE(made);
  Endpoint e(path_, true);
  const std::string token = pair(e, made->code);
  std::string head;
  int old = upgraded(e, link_request(token), head);
  EXPECT_EQ(head, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  ASSERT_TRUE(write_masked_ws_frame(old, kWsText, R"({"t":"hello","proto":2,"app":"2.0"})", 0x01020304));
  auto reject = read_ws_frame(old);
  ASSERT_TRUE(reject);
  EXPECT_EQ(reject->payload, branch_reject_json());
  auto closing = read_ws_frame(old);
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->opcode, kWsClose);
  EXPECT_EQ(closing->payload, std::string("\x03\xF0", 2));
  ::close(old);
  EXPECT_FALSE(online(1));
  EXPECT_EQ(one("SELECT app_version FROM branches"), "2.0");

  int c = upgraded(e, link_request(token), head);
  ASSERT_TRUE(write_masked_ws_frame(c, kWsText, branch_hello_json("3.0"), 0x0A0B0C0D));
  auto welcome = read_ws_frame(c);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->payload, branch_welcome_json(1, "台南店"));
  ASSERT_TRUE(eventually([] { return online(1); }));
  ASSERT_TRUE(write_masked_ws_frame(c, kWsPing, "", 0x0A0B0C0D));
  auto pong = read_ws_frame(c);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, kWsPong);
  EXPECT_EQ(pong->payload, "");
  ASSERT_TRUE(write_masked_ws_frame(c, kWsClose, std::string("\x03\xE8", 2), 0x0A0B0C0D));
  for (int i = 0; i < 2; ++i) {
    auto f = read_ws_frame(c);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, kWsClose);
    EXPECT_EQ(f->payload, std::string("\x03\xE8", 2));
  }
  EXPECT_EQ(Endpoint::read_to_end(c), "");
  ::close(c);
  EXPECT_TRUE(eventually([] { return !online(1) && live_link_count() == 0; }));
}

TEST(LiveLinks, ANewerLinkReplacesTheEntryAndTheOlderOnesLateEndLeavesIt) {
  BranchLink first;
  first.serial = next_link_serial();
  BranchLink second;
  second.serial = next_link_serial();
  EXPECT_GT(second.serial, first.serial);
  close_branch_link(901);  // no entry: nothing happens
  register_branch_link(901, first);
  register_branch_link(901, second);
  EXPECT_TRUE(first.close_requested->load());
  EXPECT_FALSE(second.close_requested->load());
  remove_branch_link(901, first.serial);
  EXPECT_EQ(lock_live_links()->at(901).serial, second.serial);
  close_branch_link(901);
  EXPECT_TRUE(second.close_requested->load());
  remove_branch_link(901, second.serial);
  EXPECT_FALSE(lock_live_links()->contains(901));
}

// The python branch host, its standard input and output on pipes.
class Peer {
 public:
  Peer(std::uint16_t port, const std::string& code, const std::string& answer_b64, const std::string& mode) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> words{"/usr/bin/python3", VORN_BRANCH_PEER, std::to_string(port), kHost, code,
                                   answer_b64, mode};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Peer() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  void say(const std::string& line) { (void)!::write(in_, (line + "\n").data(), line.size() + 1); }
  // The next line the peer printed (empty after 10 s or at its end).
  std::string line() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char buf[1024];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

TEST_F(BranchEndpoint, APythonBranchHostPairsLinksAndAnswersExchanges) {
  auto made = create_branch(db(), "台中店");
  ASSERT_TRUE(made);
  Endpoint e(path_, true);
  const std::string reply = core::base64_encode(std::string("\x7E\x04\x01\x24", 4));
  Peer peer(e.port(), made->code, reply, "answer");
  const std::string paired = peer.line();
  EXPECT_TRUE(paired.starts_with("paired 200 ")) << paired;
  EXPECT_EQ(peer.line(), R"(welcome {"branch_id":1,"heartbeat_secs":15,"name":"台中店","proto":1,"t":"welcome"})");
  ASSERT_TRUE(eventually([] { return online(1); }));
  EXPECT_EQ(lock_live_links()->at(1).app, "peer-1.0");
  EXPECT_TRUE(eventually([&] { return one("SELECT app_version FROM branches WHERE id=1") == "peer-1.0"; }));

  auto r = branch_exchange(1, "127.0.0.1:1621", controller::Bytes{0x7E, 0x04, 0x01, 0x24, 0xDA, 0xFF}, 3000,
                           ReplyMode::standard());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->bytes, (controller::Bytes{0x7E, 0x04, 0x01, 0x24}));
  EXPECT_EQ(r->end, controller::ExchangeEnd::done);
  EXPECT_EQ(peer.line(), "answered 127.0.0.1:1621 std");
  peer.say("ping");
  EXPECT_EQ(peer.line(), "pong");

  // Unpairing closes the link: the peer sees the head office's close code 1000.
  ASSERT_TRUE(db().exec("UPDATE branches SET token_hash='' WHERE id=1"));
  close_branch_link(1);
  EXPECT_EQ(peer.line(), "closed 1000");
  EXPECT_TRUE(eventually([] { return !online(1) && live_link_count() == 0; }));
}

TEST_F(BranchEndpoint, ALinkThatDropsAnswersItsWaitingExchangeAtOnce) {
  auto made = create_branch(db(), "高雄店");
  ASSERT_TRUE(made);
  Endpoint e(path_, true);
  Peer peer(e.port(), made->code, "", "drop");
  EXPECT_TRUE(peer.line().starts_with("paired 200 "));
  EXPECT_TRUE(peer.line().starts_with("welcome "));
  ASSERT_TRUE(eventually([] { return online(1); }));
  const auto start = std::chrono::steady_clock::now();
  auto r = branch_exchange(1, "127.0.0.1:1621", controller::Bytes{0x7E}, 30000, ReplyMode::standard());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "和分店主機的連線中斷；結果不明，不可自動重送");
  EXPECT_EQ(controller::link_kind(r.error()), LinkKind::aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(eventually([] { return !online(1) && live_link_count() == 0; }));
}

}  // namespace
}  // namespace vorn::branch
