// Controller exchanges through a branch link, over a real loopback connection between the head office's side and
// a scripted branch host.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "branch/links.h"
#include "branch/wire.h"
#include "branch/ws.h"
#include "controller/clock.h"
#include "controller/exchange.h"
#include "core/base64.h"
#include "loopback_pair.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "support/sim_harness.h"

namespace vorn::branch {
namespace {

using controller::Bytes;
using controller::LinkKind;
using controller::ReplyMode;
using nlohmann::json;

const Bytes kClockRead{0x7E, 0x04, 0x01, 0x24, 0xDA, 0xFF};

// One live link registered under a branch id, with the head office's reader running, and the branch host's end
// of the connection for the test to script.
class Link {
 public:
  explicit Link(std::int64_t branch_id) : id_(branch_id) {
    auto fds = testkit::loopback_pair();
    head_ = fds[0];
    host_ = fds[1];
    live_.writer->fd = head_;
    (*lock_live_links())[id_] = live_;
    reader_ = std::thread([fd = head_, waiting = live_.pending] { read_branch_answers(fd, *waiting); });
  }
  ~Link() {
    lock_live_links()->erase(id_);
    drop_host();
    reader_.join();
    platform::close_socket(head_);
  }
  // The next request the head office sent, as JSON.
  json next_request() {
    auto frame = read_ws_frame(host_, 1 << 20);
    EXPECT_TRUE(frame);
    return frame ? json::parse(frame->payload) : json();
  }
  void answer(const json& a) { ASSERT_TRUE(write_masked_ws_frame(host_, kWsText, a.dump(), 0x11223344)); }
  void drop_host() {
    platform::close_socket(host_);
    host_ = platform::kNoSocket;
  }
  std::size_t waiting_count() {
    std::lock_guard guard(live_.pending->mutex);
    return live_.pending->entries.size();
  }
  platform::SocketHandle head_fd() const { return head_; }

 private:
  std::int64_t id_;
  platform::SocketHandle head_ = platform::kNoSocket, host_ = platform::kNoSocket;
  BranchLink live_;
  std::thread reader_;
};

TEST(BranchWire, RequestIsCompactJsonWithKeysInNameOrder) {
  EXPECT_EQ(branch_exchange_json(7, "10.0.0.5:1621", kClockRead, 3000, ReplyMode::standard()),
            R"({"addr":"10.0.0.5:1621","id":7,"ms":3000,"pkt":"fgQBJNr/","t":"x","until":"std"})");
  EXPECT_EQ(json::parse(branch_exchange_json(1, "a:1", kClockRead, 45000, ReplyMode::short_reply()))["ms"], 30000);
  EXPECT_EQ(json::parse(branch_exchange_json(1, "a:1", kClockRead, 2500, ReplyMode::short_reply()))["until"], "short");
  EXPECT_EQ(json::parse(branch_exchange_json(1, "a:1", kClockRead, 2500, ReplyMode::h_open(12)))["until"],
            "h_open:12");
}

TEST(BranchWire, WithoutALiveLinkNothingIsSentAndNoIdIsTaken) {
  std::uint64_t before = peek_next_exchange_id();
  auto r = branch_exchange(7007, "10.0.0.5:1621", kClockRead, 3000, ReplyMode::standard());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "分店主機目前沒有連線（分店離線）");
  EXPECT_EQ(controller::link_kind(r.error()), LinkKind::not_connected);
  EXPECT_EQ(peek_next_exchange_id(), before);
}

TEST(BranchWire, AnswersBecomeTheExchangesOutcome) {
  struct Case {
    const char* what;
    json answer;  // without t and id
    bool ok;
    const char* text;  // the error text, or the bytes in hex
    LinkKind kind;
  };
  const Case cases[] = {
      {"not sent", {{"sent", false}, {"kind", "refused"}, {"msg", "M"}}, false, "分店主機：M", LinkKind::refused},
      {"not sent, unknown kind", {{"sent", "yes"}, {"kind", "odd"}}, false, "分店主機：", LinkKind::other},
      {"failed with no bytes", {{"sent", true}, {"bytes", ""}, {"end", "failed"}, {"kind", "reset"}, {"msg", "M"}},
       false, "M", LinkKind::reset},
      {"no reply", {{"sent", true}, {"bytes", ""}, {"end", "timeout"}}, false,
       controller::kNoReplyText, LinkKind::invalid_data},
      {"unknown end", {{"sent", true}, {"bytes", "fgQABPv/"}, {"end", "partial"}}, false,
       "分店主機的回覆無法辨識；結果不明，不可自動重送", LinkKind::invalid_data},
      {"missing end", {{"sent", true}, {"bytes", "fgQABPv/"}}, false,
       "分店主機的回覆無法辨識；結果不明，不可自動重送", LinkKind::invalid_data},
      {"bytes not Base64", {{"sent", true}, {"bytes", "fgQ.BPv/"}, {"end", "done"}}, false,
       "分店主機的回覆無法辨識；結果不明，不可自動重送", LinkKind::invalid_data},
      {"an acknowledgement", {{"sent", true}, {"bytes", "fgQABPv/"}, {"end", "done"}}, true, "7E 04 00 04 FB FF",
       LinkKind::other},
      {"bytes before a failed read", {{"sent", true}, {"bytes", "fgQABPv/"}, {"end", "failed"}, {"kind", "reset"}}, true,
       "7E 04 00 04 FB FF", LinkKind::other},
  };
  controller::set_branch_route(branch_exchange);
  Link link(31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes request = controller::encode_frame(1, 0x18);
    std::thread host([&] {
      json req = link.next_request();
      EXPECT_EQ(req["addr"], "10.0.0.5:1621");
      json a = c.answer;
      a["t"] = "r";
      a["id"] = req["id"];
      link.answer(a);
    });
    auto reply = controller::exchange_frame("b31/10.0.0.5:1621", request);
    host.join();
    if (c.ok) {
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(controller::hex_dump(*reply), c.text);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, c.text);
      EXPECT_EQ(controller::link_kind(reply.error()), c.kind);
    }
    EXPECT_EQ(link.waiting_count(), 0u);
  }
  controller::set_branch_route(nullptr);
}

class ManualTime : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock_); }
  void TearDown() override { platform::set_clock(nullptr); }
  platform::ManualClock clock_;
};

// Runs one exchange on a thread and reports when it ended.
struct Pending {
  std::atomic<bool> done{false};
  Result<controller::RawExchange> result = controller::link_fail(LinkKind::other, "");
  std::thread thread;
  Pending(std::int64_t branch, std::int64_t timeout_ms) {
    thread = std::thread([this, branch, timeout_ms] {
      result = branch_exchange(static_cast<std::uint64_t>(branch), "10.0.0.5:1621", kClockRead, timeout_ms,
                               ReplyMode::standard());
      done = true;
    });
  }
  ~Pending() {
    if (thread.joinable()) thread.join();
  }
};

TEST_F(ManualTime, DeadlineIsTheTimeOutUpToThirtySecondsPlusFive) {
  struct Case {
    std::int64_t timeout_ms;
    std::int64_t wait_ms;
  };
  for (Case c : {Case{45000, 35000}, Case{2500, 7500}}) {
    SCOPED_TRACE(c.timeout_ms);
    Link link(32);
    Pending p(32, c.timeout_ms);
    json req = link.next_request();  // the request went out; the host keeps quiet
    clock_.advance_ms(c.wait_ms - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(p.done);
    clock_.advance_ms(1);
    p.thread.join();
    ASSERT_FALSE(p.result);
    EXPECT_EQ(p.result.error().message, "分店主機逾時沒有回覆；結果不明，不可自動重送");
    EXPECT_EQ(controller::link_kind(p.result.error()), LinkKind::timed_out);
    // The answer that comes too late finds no waiting exchange and is dropped.
    link.answer({{"t", "r"}, {"id", req["id"]}, {"sent", true}, {"bytes", ""}, {"end", "done"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(link.waiting_count(), 0u);
  }
}

TEST_F(ManualTime, LinkThatDropsWhileWaitingEndsTheExchangeAsUnknown) {
  Link link(33);
  Pending p(33, 3000);
  link.next_request();
  link.drop_host();
  p.thread.join();
  ASSERT_FALSE(p.result);
  EXPECT_EQ(p.result.error().message, "和分店主機的連線中斷；結果不明，不可自動重送");
  EXPECT_EQ(controller::link_kind(p.result.error()), LinkKind::aborted);
}

TEST(BranchWire, WriteFailureForgetsTheExchange) {
  Link link(34);
  platform::shutdown_send(link.head_fd());
  auto r = branch_exchange(34, "10.0.0.5:1621", kClockRead, 3000, ReplyMode::standard());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "送往分店主機時連線中斷；結果不明，不可自動重送");
  EXPECT_EQ(controller::link_kind(r.error()), LinkKind::aborted);
  EXPECT_EQ(link.waiting_count(), 0u);
}

TEST(BranchWire, AnswerOfABranchHostThatRanTheExchange) {
  test::SimHarness h;
  auto sent = controller::exchange_tcp(h.address(), controller::encode_frame(1, 0x18), 1000, ReplyMode::standard());
  EXPECT_EQ(build_branch_reply(9, sent).dump(),
            R"({"bytes":"fgQABPv/","end":"done","id":9,"sent":true,"t":"r"})");
  auto not_sent = controller::exchange_tcp("127.0.0.1", kClockRead, 1000, ReplyMode::standard());
  EXPECT_EQ(build_branch_reply(9, not_sent).dump(),
            R"({"id":9,"kind":"invalid_input","msg":"無法解析位址","sent":false,"t":"r"})");
  controller::RawExchange failed{{}, controller::ExchangeEnd::failed,
                                 controller::link_error(LinkKind::unsupported, "U")};
  EXPECT_EQ(build_branch_reply(9, failed).dump(),
            R"({"bytes":"","end":"failed","id":9,"kind":"other","msg":"U","sent":true,"t":"r"})");
  EXPECT_EQ(branch_reply_unreadable().message, "分店主機的回覆無法辨識；結果不明，不可自動重送");
  EXPECT_EQ(branch_reply_kind(json{{"kind", "addr_not_available"}}), LinkKind::addr_not_available);
  EXPECT_EQ(branch_reply_kind(json{{"kind", 3}}), LinkKind::other);
  EXPECT_EQ(branch_reply_msg(json{{"msg", 3}}), "");
}

TEST(BranchWire, EndToEndThroughAHostThatTalksToASimulatedController) {
  test::SimHarness h;
  controller::set_branch_route(branch_exchange);
  Link link(35);
  std::thread host([&] {
    json req = link.next_request();
    auto pkt = core::base64_decode(req["pkt"].get<std::string>());
    auto outcome = controller::exchange_tcp(h.address(), *pkt, req["ms"].get<std::int64_t>(), ReplyMode::standard());
    link.answer(build_branch_reply(req["id"].get<std::uint64_t>(), outcome));
  });
  auto clock = controller::read_clock("b35/" + std::string("10.9.9.9:1621"), 1);
  host.join();
  controller::set_branch_route(nullptr);
  ASSERT_TRUE(clock) << clock.error().message;
  EXPECT_EQ(controller::format_device_clock(*clock), "2025-06-15 14:45:30");
}

}  // namespace
}  // namespace vorn::branch
