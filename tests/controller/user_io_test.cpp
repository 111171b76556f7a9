// Reading and writing users and names on simulated E- and H-series controllers.
#include <gtest/gtest.h>

#include "controller/exchange.h"
#include "controller/user_payload.h"
#include "controller/write_cmd.h"
#include "platform/clock.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

using sim::Fault;
using sim::FaultKind;
using test::SimHarness;

TEST(UserRead, RefusesBadCountsBeforeAnythingIsSent) {
  SimHarness h;
  struct Case {
    std::uint16_t start;
    std::uint8_t count;
  };
  for (Case c : {Case{0, 0}, Case{0, 11}, Case{65535, 2}}) {
    auto users = read_device_users(h.address(), 1, c.start, c.count);
    EXPECT_EQ(users.error().message, "讀取筆數須為 1~10，且不得超出用戶位置範圍");
    EXPECT_EQ(link_kind(users.error()), LinkKind::invalid_input);
    auto names = read_device_aliases(h.address(), 1, c.start, c.count);
    EXPECT_EQ(names.error().message, "讀取筆數須為 1~10，且不得超出用戶位置範圍");
  }
  EXPECT_EQ(read_h_series_users_request(h.address(), 1, 0, 5).error().message,
            "H 系列一次讀取筆數須為 1~4，且不得超出用戶位置範圍");
  EXPECT_EQ(h.sim().connections(), 0);
  EXPECT_TRUE(read_device_users(h.address(), 1, 65535, 1));
}

TEST(UserRead, ReadsBackWhatWasWrittenInPositionOrder) {
  SimHarness h;
  std::vector<CtrlUser> users(3);
  for (int i = 0; i < 3; ++i) {
    users[i].user_addr = static_cast<std::uint16_t>(10 + i);
    users[i].card_tag = 0x00070009u + i;
    users[i].pin = 1234;
    users[i].access_mode = 2;
    users[i].doors = 0xFFFF;
  }
  auto frame = build_user_write_payload(1, users);
  ASSERT_TRUE(frame);
  auto ack = with_device_exchange(h.address(), *frame);
  ASSERT_TRUE(ack && is_ack_reply(*ack));
  auto back = read_device_users(h.address(), 1, 9, 5);
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_EQ(back->size(), 5u);
  EXPECT_TRUE((*back)[0].empty());
  EXPECT_EQ((*back)[1].card, 0x00070009u);
  EXPECT_EQ((*back)[3].card, 0x0007000Bu);
  EXPECT_EQ((*back)[2].flags, 0x80);
  EXPECT_EQ((*back)[2].doors, 0xFFFF);
  EXPECT_TRUE((*back)[4].empty());
}

TEST(UserRead, EmptyMeansNoCardNoPinAndModeZero) {
  EXPECT_TRUE((DeviceUserRecord{0, 0, 0xFFFF, 0x3F}).empty());
  EXPECT_FALSE((DeviceUserRecord{0, 0, 0, 0x40}).empty());
  EXPECT_FALSE((DeviceUserRecord{1, 0, 0, 0}).empty());
}

TEST(UserRead, NameReplyWithAnExtraByteIsRefused) {
  SimHarness h;
  Fault f;
  f.kind = FaultKind::RawReply;
  f.times = -1;
  f.bytes = encode_frame(0, 0x03, Bytes(17, 0x41));
  h.sim().inject(f);
  platform::ManualClock clock;
  platform::set_clock(&clock);
  auto names = read_device_aliases(h.address(), 1, 5, 1);
  platform::set_clock(nullptr);
  EXPECT_EQ(names.error().message, "讀回別名的回應種類或長度不符");
}

TEST(Names, WrittenNameReadsBackAsText) {
  SimHarness h;
  auto ack = with_device_exchange(h.address(), build_single_name_frame(1, 7, "\xA4\xFD\xA4\x70\xA9\xFA"));
  ASSERT_TRUE(ack && is_ack_reply(*ack));
  auto text = read_alias_text(h.address(), 1, 7);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "王小明");
  auto blank = read_alias_text(h.address(), 1, 8);  // never written: spaces
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, "");
}

TEST(HSeries, ClearOfAPositionIsProvenByReadingItBack) {
  SimHarness h({1}, sim::Series::H);
  h.sim().with_station(1, [](sim::Station& s) { s.h_users[5] = {0, 0, 0x30, 0x39, 0x04, 0xD2, 0x01, 0x02}; });
  auto cleared = write_user_slot(h.address(), 1, 5);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(*cleared);
  EXPECT_EQ(h.functions(), (std::vector<std::uint8_t>{0x83, 0x87}));
  EXPECT_EQ(sim::hex(h.sim().requests()[0].data), "00 05 00 00 00 00 00 00 00 00");

  // Refused: false, and nothing is read back.
  h.sim().clear_log();
  Fault nack;
  nack.kind = FaultKind::Nack;
  h.sim().inject(nack);
  EXPECT_FALSE(*write_user_slot(h.address(), 1, 5));
  EXPECT_EQ(h.functions(), (std::vector<std::uint8_t>{0x83}));

  // Acknowledged but not applied: the position still holds data.
  h.sim().with_station(1, [](sim::Station& s) { s.h_users[6] = {0, 0, 0, 1, 0, 0, 0, 0}; });
  Fault ignored;
  ignored.kind = FaultKind::AckNotApplied;
  h.sim().inject(ignored);
  EXPECT_FALSE(*write_user_slot(h.address(), 1, 6));
}

TEST(HSeries, BatchReaderRemembersControllersThatCannotReadSeveralPositions) {
  SimHarness h({1, 2}, sim::Series::H);
  h.sim().with_station(1, [](sim::Station& s) {
    s.h_multi_read = false;
    s.h_users[5] = {0, 0, 0, 9, 0, 0, 1, 0};
  });
  auto first = read_users_batch(h.address(), 1, 5, 3);
  EXPECT_EQ(link_kind(first.error()), LinkKind::unsupported);
  h.sim().clear_log();
  auto second = read_users_batch(h.address(), 1, 5, 2);
  EXPECT_EQ(second.error().message, "這台卡機不支援一次讀多筆");
  EXPECT_TRUE(h.sim().requests().empty());  // refused without a word to the controller
  auto single = read_users_batch(h.address(), 1, 5, 1);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->front().card, 9u);
  auto other_node = read_users_batch(h.address(), 2, 5, 4);
  ASSERT_TRUE(other_node);
  EXPECT_EQ(other_node->size(), 4u);
}

TEST(Clock, LockedReadOfTheClock) {
  SimHarness h;
  h.sim().with_station(1, [](sim::Station& s) { s.clock = {5, 4, 3, 1, 2, 1, 5}; });
  auto c = read_device_clock(h.address(), 1);
  ASSERT_TRUE(c);
  EXPECT_EQ(format_device_clock(*c), "2005-01-02 03:04:05");
}

}  // namespace
}  // namespace vorn::controller
