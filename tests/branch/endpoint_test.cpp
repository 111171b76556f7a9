// The head office's link endpoint over real loopback connections: the answers before the upgrade with their exact
// heads, a slow peer cut at the intake deadline, a link scripted frame by frame, and the live-link table's
// replacement rule. A branch host of an independent websocket implementation is in endpoint_peer_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>

#include "branch/endpoint.h"
#include "branch/links.h"
#include "branch/messages.h"
#include "branch/registry.h"
#include "branch/ws.h"
#include "endpoint_fixture.h"
#include "platform/socket.h"

namespace vorn::branch {
namespace {

using namespace testkit;

// Speaks to the endpoint in raw bytes and compares its answers whole. Requests settled before the
// upgrade go through ask(), which sends them and reads until the endpoint closes; upgraded() keeps
// the socket open after the 101 so that single frames can be exchanged on it. The token that
// admits a link comes from pairing first. The last test leaves the network out and works on the
// live-link table directly, under the branch id 901.
TEST_F(BranchEndpoint, AnswersBeforeTheUpgrade) {
  auto made = create_branch(db(), "台中店");
  ASSERT_TRUE(made);
  {
    // The code is right here, yet it must not be used up: the same code still pairs further down.
    Endpoint off(path_, false);
    const std::string body = "{\"code\":\"" + made->code + "\"}";
    EXPECT_EQ(off.ask(pair_request(body, body.size())), reply_text("404 Not Found", R"({"ok":false,"error":"Not found"})"));
  }
  Endpoint e(path_, true);
  // A Host other than the published one gets the same 404 as an endpoint that is switched off.
  EXPECT_EQ(e.ask("POST /branch/v1/pair HTTP/1.1\r\nHost: 192.168.1.5\r\nContent-Length: 2\r\n\r\n{}"),
            reply_text("404 Not Found", R"({"ok":false,"error":"Not found"})"));
  EXPECT_EQ(e.ask(pair_request("{\"code\":\"AAAA-AAAA\"}", 20)),
            reply_text("403 Forbidden", R"({"ok":false,"error":"配對碼錯誤或已過期"})"));
  // No body follows the announced 4097 bytes, so the 413 has to come from the length alone.
  EXPECT_EQ(e.ask(pair_request("", 4097)), reply_text("413 Payload Too Large", R"({"ok":false,"error":"too large"})"));
  // The one row is from the wrong code; the two 404 answers and the 413 leave none.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit WHERE action='branch_pair' AND outcome='failed'"), "1");
  EXPECT_EQ(e.ask(link_request(std::string(64, 'a'))),
            reply_text("401 Unauthorized", R"({"ok":false,"error":"分店權杖無效，請重新配對"})"));

  // The code typed in lower case without its hyphen pairs once; the token then passes admission.
  std::string lower;
  // tolower() is undefined for a negative char, hence the cast to unsigned char.
  for (char c : made->code)
    if (c != '-') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string token = pair(e, lower);
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(one("SELECT token_hash FROM branches"), branch_sha256_hex(token));
  // The empty hash and the zero expiry are what makes the code good for one pairing; a second try
  // gets the same text as a wrong code.
  EXPECT_EQ(one("SELECT pair_hash||'|'||pair_expires FROM branches"), "|0");
  const std::string again = "{\"code\":\"" + lower + "\"}";
  EXPECT_NE(e.ask(pair_request(again, again.size())).find("配對碼錯誤或已過期"), std::string::npos);
  EXPECT_EQ(e.ask(link_request(token, false)), reply_text("400 Bad Request", R"({"ok":false,"error":"需要 WebSocket"})"));
  // The scheme is matched by case. This request also lacks the upgrade, and the 401 instead of the
  // 400 above shows that the token is checked first.
  EXPECT_EQ(e.ask("GET /branch/v1/link HTTP/1.1\r\nHost: hq.example\r\nAuthorization: bearer " + token + "\r\n\r\n"),
            reply_text("401 Unauthorized", R"({"ok":false,"error":"分店權杖無效，請重新配對"})"));
  // A limit of 0 makes the first link one too many, without opening others. TearDown puts the
  // defaults back.
  testing::set_branch_endpoint_limits({.max_links = 0});
  EXPECT_EQ(e.ask(link_request(token)),
            reply_text("503 Service Unavailable", R"({"ok":false,"error":"分店連線數已達上限"})"));
  EXPECT_EQ(live_link_count(), 0);
}

TEST_F(BranchEndpoint, APeerThatTricklesItsHeadIsCutAtTheDeadline) {
  // The head below is 49 bytes and lacks the blank line that would complete it. At one byte per
  // turn of up to 50 ms it takes about 2.5 s to send, so the 300 ms run out midway.
  testing::set_branch_endpoint_limits({.intake_ms = 300});
  Endpoint e(path_, true);
  platform::SocketHandle c = e.connect_to();
  const std::string head = "POST /branch/v1/pair HTTP/1.1\r\nHost: hq.example\r\n";
  const auto start = std::chrono::steady_clock::now();
  std::size_t at = 0;
  std::string answer;
  for (;;) {
    if (at < head.size()) (void)platform::send_all(c, head.substr(at++, 1));
    platform::SocketWait p{.socket = c, .read = true};
    auto ready = platform::wait_for_sockets(std::span(&p, 1), 50);
    if (ready && *ready > 0) {
      char buf[256];
      auto n = platform::receive_some(c, buf, sizeof buf);
      // A receive error counts as the cut too, since a closed connection may show up as a reset.
      if (!n || *n == 0) break;
      answer.append(buf, *n);
    }
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "never cut";
  }
  platform::close_socket(c);
  EXPECT_EQ(answer, "");  // closed without a word
}

// A branch host scripted frame by frame: upgrades with the token and hands back the connection after the 101.
platform::SocketHandle upgraded(const Endpoint& e, const std::string& request, std::string& head) {
  platform::SocketHandle c = e.connect_to();
  (void)platform::send_all(c, request);
  // A head that cannot be read becomes empty, which the caller's comparison then reports. The
  // socket is the caller's to close.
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
  platform::SocketHandle old = upgraded(e, link_request(token), head);
  // link_request() sends the key of the RFC 6455 handshake example, so the accept value is fixed
  // as well.
  EXPECT_EQ(head, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  // Frames from the client side must be masked; the last argument is the mask.
  ASSERT_TRUE(write_masked_ws_frame(old, kWsText, R"({"t":"hello","proto":2,"app":"2.0"})", 0x01020304));
  auto reject = read_ws_frame(old);
  ASSERT_TRUE(reject);
  EXPECT_EQ(reject->payload, branch_reject_json());
  auto closing = read_ws_frame(old);
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->opcode, kWsClose);
  // The close code is big-endian: 0x03F0 is 3 * 256 + 240 = 1008.
  EXPECT_EQ(closing->payload, std::string("\x03\xF0", 2));
  platform::close_socket(old);
  EXPECT_FALSE(online(1));
  // The version from the hello is stored even though the link was refused.
  EXPECT_EQ(one("SELECT app_version FROM branches"), "2.0");

  // The same token is admitted again, so a rejected hello does not spend it.
  platform::SocketHandle c = upgraded(e, link_request(token), head);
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
  // Two equal close frames are expected: the echo of the peer's 1000 and the endpoint's own close
  // with 1000.
  for (int i = 0; i < 2; ++i) {
    auto f = read_ws_frame(c);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, kWsClose);
    EXPECT_EQ(f->payload, std::string("\x03\xE8", 2));
  }
  EXPECT_EQ(Endpoint::read_to_end(c), "");
  platform::close_socket(c);
  EXPECT_TRUE(eventually([] { return !online(1) && live_link_count() == 0; }));
}

TEST(LiveLinks, ANewerLinkReplacesTheEntryAndTheOlderOnesLateEndLeavesIt) {
  BranchLink first;
  first.serial = next_link_serial();
  BranchLink second;
  second.serial = next_link_serial();
  EXPECT_GT(second.serial, first.serial);
  close_branch_link(901);  // no entry: nothing happens
  // The table's entry and the local object share close_requested through a pointer, so a flag
  // raised by way of the table can be read on first and second.
  register_branch_link(901, first);
  register_branch_link(901, second);
  EXPECT_TRUE(first.close_requested->load());
  EXPECT_FALSE(second.close_requested->load());
  // The serial no longer matches the entry, so the older link's late clean-up must leave the newer
  // one in place.
  remove_branch_link(901, first.serial);
  EXPECT_EQ(lock_live_links()->at(901).serial, second.serial);
  close_branch_link(901);
  EXPECT_TRUE(second.close_requested->load());
  remove_branch_link(901, second.serial);
  EXPECT_FALSE(lock_live_links()->contains(901));
}

}  // namespace
}  // namespace vorn::branch
