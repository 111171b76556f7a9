// The link's messages: BranchReply written and read back, the hello rules, welcome, reject and close payloads.
#include <gtest/gtest.h>

#include "branch/messages.h"
#include "branch/wire.h"

namespace vorn::branch {
namespace {

using controller::ExchangeEnd;
using controller::LinkKind;
using controller::RawExchange;
using nlohmann::json;

TEST(BranchMessages, RepliesRoundTrip) {
  struct Case {
    Result<RawExchange> outcome;
    std::string wire;
  };
  const Case cases[] = {
      {RawExchange{{}, ExchangeEnd::timeout, {}}, R"({"bytes":"","end":"timeout","id":7,"sent":true,"t":"r"})"},
      {RawExchange{{0x7E, 0x01}, ExchangeEnd::overflow, {}}, R"({"bytes":"fgE=","end":"overflow","id":7,"sent":true,"t":"r"})"},
      {RawExchange{{0x01}, ExchangeEnd::eof, {}}, R"({"bytes":"AQ==","end":"eof","id":7,"sent":true,"t":"r"})"},
      {RawExchange{{}, ExchangeEnd::failed, controller::link_error(LinkKind::reset, "斷")},
       R"({"bytes":"","end":"failed","id":7,"kind":"reset","msg":"斷","sent":true,"t":"r"})"},
  };
  for (const auto& c : cases) {
    const json wire = build_branch_reply(7, c.outcome);
    EXPECT_EQ(wire.dump(), c.wire);
    auto back = read_branch_reply(wire);
    ASSERT_TRUE(back) << c.wire;
    EXPECT_EQ(back->bytes, c.outcome->bytes);
    EXPECT_EQ(back->end, c.outcome->end);
    if (c.outcome->failure) {
      ASSERT_TRUE(back->failure);
      EXPECT_EQ(back->failure->message, c.outcome->failure->message);
      EXPECT_EQ(controller::link_kind(*back->failure), controller::link_kind(*c.outcome->failure));
    }
  }
  // An error of a kind outside the table crosses as "other" and comes back with the branch's prefix.
  const Result<RawExchange> refused = std::unexpected(controller::link_error(LinkKind::unsupported, "不支援"));
  auto back = read_branch_reply(build_branch_reply(3, refused));
  ASSERT_FALSE(back);
  EXPECT_EQ(controller::link_kind(back.error()), LinkKind::other);
  EXPECT_EQ(back.error().message, "分店主機：不支援");
}

TEST(BranchMessages, RepliesTheHeadOfficeReadsOrRefuses) {
  auto no_bytes = read_branch_reply(json{{"t", "r"}, {"id", 1}, {"sent", true}, {"end", "done"}});
  ASSERT_TRUE(no_bytes);
  EXPECT_TRUE(no_bytes->bytes.empty());
  EXPECT_EQ(no_bytes->end, ExchangeEnd::done);
  for (const json& bad : {json{{"sent", true}, {"end", "finished"}}, json{{"sent", true}},
                          json{{"sent", true}, {"end", "done"}, {"bytes", "**"}}}) {
    auto r = read_branch_reply(bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().message, "分店主機的回覆無法辨識；結果不明，不可自動重送");
    EXPECT_EQ(controller::link_kind(r.error()), LinkKind::invalid_data);
  }
  auto text_true = read_branch_reply(json{{"sent", "true"}, {"end", "done"}, {"kind", "refused"}, {"msg", "x"}});
  ASSERT_FALSE(text_true);
  EXPECT_EQ(text_true.error().message, "分店主機：x");
  EXPECT_EQ(controller::link_kind(text_true.error()), LinkKind::refused);
}

TEST(BranchMessages, HelloRulesAndTheHeadOfficeAnswers) {
  struct Case {
    std::string payload;
    bool is_hello;
    bool proto_ok;
    std::string app;
  };
  const std::string forty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  const Case cases[] = {
      {R"({"t":"hello","proto":1,"app":"2.1.0"})", true, true, "2.1.0"},
      {R"({"proto":1,"t":"hello"})", true, true, ""},
      {R"({"t":"hello","proto":2,"app":"9"})", true, false, "9"},
      {R"({"t":"hello","proto":"1"})", true, false, ""},
      {R"({"t":"hello","proto":1.0})", true, false, ""},
      {R"({"t":"hello","app":7})", true, false, ""},
      {R"({"t":"hello","proto":1,"app":")" + forty + R"("})", true, true, forty.substr(0, 32 * 3)},
      {R"({"t":"hi","proto":1})", false, false, ""},
      {"not json", false, false, ""},
      {"[1]", false, false, ""},
  };
  for (const auto& c : cases) {
    auto hello = read_branch_hello(c.payload);
    ASSERT_EQ(hello.has_value(), c.is_hello) << c.payload;
    if (!hello) continue;
    EXPECT_EQ(hello->proto_ok, c.proto_ok) << c.payload;
    EXPECT_EQ(hello->app, c.app) << c.payload;
  }
  EXPECT_TRUE(read_branch_hello(branch_hello_json("1.0"))->proto_ok);
  EXPECT_EQ(branch_welcome_json(4, "台中店"),
            R"({"branch_id":4,"heartbeat_secs":15,"name":"台中店","proto":1,"t":"welcome"})");
  EXPECT_EQ(branch_reject_json(), R"({"proto":1,"reason":"分店主機版本不相容，請更新分店主機或總公司","t":"reject"})");
  EXPECT_EQ(ws_close_payload(kCloseNormal), std::string("\x03\xE8", 2));
  EXPECT_EQ(ws_close_payload(kCloseRejected), std::string("\x03\xF0", 2));
}

}  // namespace
}  // namespace vorn::branch
