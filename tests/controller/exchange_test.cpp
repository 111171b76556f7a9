// One exchange over a real loopback socket against the simulator: reply modes, split and merged reads, the
// reply budget and the texts of every way a reply can go wrong.
#include <gtest/gtest.h>

#include <chrono>

#include "controller/exchange.h"
#include "support/http_client.h"
#include "support/sim_harness.h"
#include "test_bytes.h"

namespace vorn::controller {
namespace {

using sim::Fault;
using sim::FaultKind;
using test::hex_bytes;
using test::SimHarness;

const Bytes kPoll = hex_bytes("7E 04 01 18 E6 FF");

Fault fault(FaultKind kind, Bytes bytes = {}, int delay_ms = 0) {
  Fault f;
  f.kind = kind;
  f.bytes = std::move(bytes);
  f.delay_ms = delay_ms;
  return f;
}

TEST(Exchange, AnsweredRequestGivesTheReplyFrame) {
  SimHarness h;
  auto reply = exchange_frame(h.address(), kPoll);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(hex_dump(*reply), "7E 04 00 04 FB FF");
  ASSERT_EQ(h.sim().received().size(), 1u);
  EXPECT_EQ(h.sim().received()[0].bytes, kPoll);
  EXPECT_EQ(h.sim().connections(), 1);
}

TEST(Exchange, ReplyDrippedOneByteAtATimeIsAssembled) {
  SimHarness h;
  h.sim().inject(fault(FaultKind::Drip, {}, 2));
  auto raw = route_device_exchange(h.address(), hex_bytes("7E 04 01 24 DA FF"), 1000, ReplyMode::standard());
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->end, ExchangeEnd::done);
  EXPECT_EQ(raw->bytes.size(), 19u);  // the clock reply: station, seven clock bytes, the firmware and type bytes
}

TEST(Exchange, TwoFramesInOneReadAreAnIncompleteReplyInStdMode) {
  SimHarness h;
  h.sim().inject(fault(FaultKind::ExtraFrame));
  auto reply = exchange_frame(h.address(), kPoll);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "控制器回應不完整（14 bytes）");
  EXPECT_EQ(link_kind(reply.error()), LinkKind::eof);
}

TEST(Exchange, HOpenCompletesOnTheStationsDataReplyAmongOtherFrames) {
  SimHarness h({2});
  // An unrelated data reply of station 1, then the clock reply of station 2, in one write.
  h.sim().inject(fault(FaultKind::ExtraFrame));
  auto raw = route_device_exchange(h.address(), encode_frame(2, 0x24), 1000, ReplyMode::h_open(2));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->end, ExchangeEnd::done);
  EXPECT_EQ(raw->bytes.size(), 8u + 19u);

  // A data reply of another station alone never completes: reading stops at the read time-out.
  h.sim().inject(fault(FaultKind::RawReply, encode_frame(0, 0x03, Bytes{1, 9})));
  raw = route_device_exchange(h.address(), encode_frame(2, 0x24), 150, ReplyMode::h_open(2));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->end, ExchangeEnd::timeout);
  EXPECT_EQ(raw->bytes.size(), 8u);
}

TEST(Exchange, HOpenModeCompletionRules) {
  Bytes other = encode_frame(0, 0x03, Bytes{1, 9});
  Bytes mine = encode_frame(0, 0x03, Bytes{2, 9});
  Bytes both = other;
  both.insert(both.end(), mine.begin(), mine.end());
  EXPECT_TRUE(reply_complete(both, ReplyMode::h_open(2)));
  EXPECT_FALSE(reply_complete(other, ReplyMode::h_open(2)));
  Bytes noise{0x7E, 0x02, 0x7E};  // a false start before the real frame
  noise.insert(noise.end(), mine.begin(), mine.end());
  EXPECT_TRUE(reply_complete(noise, ReplyMode::h_open(2)));
  EXPECT_FALSE(reply_complete(encode_frame(0, 0x04, Bytes{2}), ReplyMode::h_open(2)));
  EXPECT_TRUE(reply_complete(hex_bytes("41 02 AA BB"), ReplyMode::short_reply()));
  EXPECT_FALSE(reply_complete(hex_bytes("41 03 AA BB"), ReplyMode::short_reply()));
  EXPECT_FALSE(reply_complete(hex_bytes("7E 04 00 04 FB"), ReplyMode::standard()));
}

TEST(Exchange, FailuresGiveTheirTextsAndKinds) {
  struct Case {
    const char* what;
    Fault fault;
    const char* text;
    LinkKind kind;
  };
  const Case cases[] = {
      {"silence", fault(FaultKind::Silence), kNoReplyText, LinkKind::invalid_data},
      {"closed without a reply", fault(FaultKind::Close), kNoReplyText, LinkKind::invalid_data},
      {"bytes that begin no frame", fault(FaultKind::RawReply, hex_bytes("41 04 00 04 FB FF")), "控制器回應標頭無效",
       LinkKind::invalid_data},
      {"a reply that stops early", fault(FaultKind::RawReply, hex_bytes("7E 05 00 03")), "控制器回應不完整（4 bytes）",
       LinkKind::eof},
      {"bytes after the frame", fault(FaultKind::Trailing, hex_bytes("00 00")), "控制器回應不完整（8 bytes）",
       LinkKind::eof},
      {"a bad checksum", fault(FaultKind::BadChecksum), "SUM 校驗不符：計算 FF 收到 FE", LinkKind::invalid_data},
  };
  for (const Case& c : cases) {
    SimHarness h({1}, sim::Series::E, 150);
    h.sim().inject(c.fault);
    auto reply = exchange_frame(h.address(), kPoll);
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error().message, c.text) << c.what;
    EXPECT_EQ(link_kind(reply.error()), c.kind) << c.what;
  }
}

TEST(Exchange, DecodedFormsGiveTheReplyFrameAndRefuseALongFrameWhereAShortOneIsDue) {
  SimHarness h;
  auto ack = exchange_short_frame(h.address(), kPoll);
  ASSERT_TRUE(ack) << ack.error().message;
  EXPECT_EQ(*ack, (DeviceFrame{0, kFuncAck, {}}));

  const std::uint8_t data[1] = {0x01};
  const Bytes long_reply = encode_long_frame(0, data).value();
  h.sim().inject(fault(FaultKind::RawReply, long_reply));
  auto as_short = exchange_short_frame(h.address(), kPoll);
  ASSERT_FALSE(as_short);
  EXPECT_EQ(as_short.error().message, "錯誤標頭 0xFF（預期 0x7E）");
  EXPECT_EQ(link_kind(as_short.error()), LinkKind::invalid_data);

  h.sim().inject(fault(FaultKind::RawReply, long_reply));
  auto as_any = exchange_decoded_frame(h.address(), kPoll);
  ASSERT_TRUE(as_any) << as_any.error().message;
  EXPECT_EQ(*as_any, (DeviceFrame{0, kFuncLongFrame, {0x01}}));
}

TEST(Exchange, UnknownStationIsANoReply) {
  SimHarness h({1});
  auto reply = exchange_frame(h.address(), encode_frame(9, 0x18));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, kNoReplyText);
}

TEST(Exchange, ConnectionRefusedAndUnparsableAddress) {
  // A port that was free a moment ago: bound, never listened, so nobody accepts on it now.
  const std::uint16_t port = vorn::test::free_port();
  ASSERT_NE(port, 0);
  std::string address = "127.0.0.1:" + std::to_string(port);

  auto refused = exchange_tcp(address, kPoll, 500, ReplyMode::standard());
  ASSERT_FALSE(refused);
  EXPECT_EQ(link_kind(refused.error()), LinkKind::refused);
#ifdef _WIN32
  EXPECT_TRUE(refused.error().message.ends_with("(os error 10061)")) << refused.error().message;  // WSAECONNREFUSED
#else
  EXPECT_TRUE(refused.error().message.ends_with("(os error 111)")) << refused.error().message;  // ECONNREFUSED
#endif

  for (const char* bad : {"127.0.0.1", "127.0.0.1:port", "127.0.0.1:70000", "::1:1621"}) {
    auto r = exchange_tcp(bad, kPoll, 500, ReplyMode::standard());
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "無法解析位址") << bad;
    EXPECT_EQ(link_kind(r.error()), LinkKind::invalid_input);
  }
}

TEST(Exchange, OverflowCapsDependOnTheMode) {
  SimHarness h;
  h.sim().inject(fault(FaultKind::RawReply, Bytes(5000, 0x41)));
  auto raw = route_device_exchange(h.address(), kPoll, 1000, ReplyMode::h_open(1));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->end, ExchangeEnd::overflow);
  EXPECT_GT(raw->bytes.size(), 4096u);

  h.sim().inject(fault(FaultKind::RawReply, Bytes(70100, 0x41)));
  raw = route_device_exchange(h.address(), kPoll, 1000, ReplyMode::standard());
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->end, ExchangeEnd::overflow);
  EXPECT_GT(raw->bytes.size(), 70000u);
  EXPECT_LE(raw->bytes.size(), 70000u + 512u);
}

TEST(Exchange, ADrippingPeerIsGivenUpAfterTheReplyBudget) {
  EXPECT_EQ(reply_budget_ms(3000), 30000);
  EXPECT_EQ(reply_budget_ms(100), 1000);
  EXPECT_EQ(reply_budget_ms(45000), 45000);

  SimHarness h;
  // The option block reply (71 bytes) dripped 40 ms apart keeps every read well inside its 200 ms time-out (with
  // room for a loaded machine) but would take about 2.8 s in all, past the 2 s budget.
  Fault drip = fault(FaultKind::Drip, {}, 40);
  drip.func = 0x12;
  h.sim().inject(drip);
  auto start = std::chrono::steady_clock::now();
  auto raw = route_device_exchange(h.address(), encode_frame(1, 0x12, Bytes{0}), 200, ReplyMode::standard());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->end, ExchangeEnd::failed);
  EXPECT_TRUE(raw->bytes.empty());
  auto bytes = raw_reply_bytes(*raw);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, kNoReplyText);
  EXPECT_EQ(link_kind(bytes.error()), LinkKind::timed_out);
  EXPECT_GE(took, std::chrono::milliseconds(1950));
  EXPECT_LT(took, std::chrono::milliseconds(4000));
}

TEST(Exchange, RawReplyBytesPreferWhatArrived) {
  RawExchange some{Bytes{0x7E, 0x05}, ExchangeEnd::failed, link_error(LinkKind::reset, "reset")};
  EXPECT_EQ(*raw_reply_bytes(some), (Bytes{0x7E, 0x05}));
  RawExchange none{{}, ExchangeEnd::failed, link_error(LinkKind::reset, "reset")};
  EXPECT_EQ(raw_reply_bytes(none).error().message, "reset");
  RawExchange quiet{{}, ExchangeEnd::timeout, std::nullopt};
  EXPECT_TRUE(raw_reply_bytes(quiet)->empty());
}

}  // namespace
}  // namespace vorn::controller
