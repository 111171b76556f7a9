// Reading parameter blocks, EEPROM pieces, time zones, holidays and the schedule tables from simulated
// controllers: what a short, foreign or malformed reply gives, and how often each read is tried.
#include <gtest/gtest.h>

#include "controller/duty.h"
#include "controller/eeprom.h"
#include "controller/holidays.h"
#include "controller/option_block.h"
#include "controller/relay.h"
#include "controller/schedule_blocks.h"
#include "controller/time_zone.h"
#include "platform/clock.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

using sim::Fault;
using sim::FaultKind;
using test::SimHarness;

Fault raw_reply(std::uint8_t func, Bytes reply, int times = -1) {
  Fault f;
  f.kind = FaultKind::RawReply;
  f.func = func;
  f.times = times;
  f.bytes = std::move(reply);
  return f;
}

class TableRead : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock_); }
  void TearDown() override { platform::set_clock(nullptr); }
  platform::ManualClock clock_;
};

TEST_F(TableRead, OptionBlockNeedsMoreThanFiftyDataBytes) {
  SimHarness h({1}, sim::Series::E, 100);
  h.sim().with_station(1, [](sim::Station& s) { s.param_blocks[0].resize(49); });  // 50 DATA bytes
  EXPECT_EQ(read_option_block(h.address(), 1).error().message, "選項參數讀回長度不足");
  EXPECT_EQ(read_device_params(h.address(), 1).error().message, "選項參數讀回長度不足");
  h.sim().with_station(1, [](sim::Station& s) { s.param_blocks[0].resize(50, 0x00); s.param_blocks[0][48] = 1; });
  auto block = read_device_params(h.address(), 1);
  ASSERT_TRUE(block) << block.error().message;
  EXPECT_EQ(block->capacity_mode, 1);
  EXPECT_EQ(block->ctrl_type, 0xC2);
  EXPECT_TRUE(read_option_block(h.address(), 1));
}

TEST_F(TableRead, ShortSmallBlocksGiveTheirOwnTexts) {
  SimHarness h({1}, sim::Series::E, 100);
  EXPECT_EQ(read_relay_time(h.address(), 1).value(), (RelayTimes{500, 500, 3000, 0}));
  EXPECT_EQ(read_access_mode(h.address(), 1).value(), (AccessModeBlock{false, false, false, 0, 4}));
  auto cards = read_master_card(h.address(), 1).value();
  EXPECT_FALSE(master_card_number(cards[0]));
  h.sim().with_station(1, [](sim::Station& s) {
    s.param_blocks[22].resize(7);
    s.param_blocks[25].resize(4);
    s.param_blocks[4].resize(23);
  });
  EXPECT_EQ(read_relay_time(h.address(), 1).error().message, "繼電器時間讀回長度不足");
  EXPECT_EQ(read_access_mode(h.address(), 1).error().message, "存取模式讀回長度不足");
  EXPECT_EQ(read_master_card(h.address(), 1).error().message, "主卡讀回長度不足");
}

TEST_F(TableRead, HSeriesDoorParametersComeFromTheEeprom) {
  SimHarness h({1}, sim::Series::H, 100);
  h.sim().with_station(1, [](sim::Station& s) {
    s.eeprom[11] = 3;
    s.eeprom[17] = 99;
    s.eeprom[20] = 0x0B, s.eeprom[21] = 0xB8;
    s.eeprom[29] = 50;
  });
  EXPECT_EQ(read_h_series_params(h.address(), 1).value(), (HSeriesDoorParams{3, 99, 500, 3000, 50}));
  EXPECT_EQ(hex_dump(h.sim().requests().at(0).data), "00 00 20");
}

TEST_F(TableRead, EepromPiecesAreTriedThreeTimesEach) {
  SimHarness h({1}, sim::Series::H, 100);
  h.sim().with_station(1, [](sim::Station& s) {
    for (std::size_t i = 0; i < 40; ++i) s.eeprom[(65510 + i) % 65536] = static_cast<std::uint8_t>(i + 1);
  });
  // 40 bytes from 65,510 on: a piece of 32 and one of 8, the addresses wrapping past the end.
  auto wrapped = read_eeprom(h.address(), 1, 65510, 40);
  ASSERT_TRUE(wrapped);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ((*wrapped)[i], i + 1);
  EXPECT_EQ(hex_dump(h.sim().requests().at(1).data), "00 06 08");

  Fault one_too_many = raw_reply(0x12, encode_frame(0, 0x03, Bytes{1, 0, 0, 0}), 3);  // count + 2
  h.sim().inject(one_too_many);
  h.sim().clear_log();
  EXPECT_EQ(read_eeprom(h.address(), 1, 0, 2).error().message, "EEPROM 讀回格式不符");
  EXPECT_EQ(h.functions().size(), 3u);

  h.sim().inject(raw_reply(0x12, encode_frame(0, 0x03, Bytes{2, 0, 0}), 2));  // another station, twice
  h.sim().clear_log();
  EXPECT_TRUE(read_eeprom(h.address(), 1, 0, 2));
  EXPECT_EQ(h.functions().size(), 3u);
}

TEST_F(TableRead, TimeZoneReplyOfTwentyNineBytesIsRetriedThenRefused) {
  SimHarness h({1}, sim::Series::E, 100);
  h.sim().inject(raw_reply(0x2A, encode_frame(0, 0x03, Bytes(29, 0))));
  EXPECT_EQ(read_device_time_zone(h.address(), 1, 1).error().message, "時段讀回長度不足");
  EXPECT_EQ(h.functions().size(), 3u);
  EXPECT_EQ(clock_.steady_ms() - 1'000'000, 3 * 80);
}

TEST_F(TableRead, HolidaysEndAtTheFirstEmptyEntry) {
  SimHarness h({1}, sim::Series::E, 100);
  h.sim().inject(raw_reply(0x2C, encode_frame(0, 0x03, Bytes{3, 1, 4, 5, 0x00, 0x00, 9, 9}), 1));
  EXPECT_EQ(read_device_holidays(h.address(), 1, 4).value(), (std::vector<HolidayEntry>{{3, 1}, {4, 5}}));
  EXPECT_TRUE(read_device_holidays(h.address(), 1, 120).value().empty());
}

TEST_F(TableRead, BellAndAutoOpenBlocksMustHaveTheirExactLength) {
  SimHarness h({1}, sim::Series::E, 100);
  auto bell = decode_bell_reply(h.address(), 1);
  ASSERT_TRUE(bell);
  EXPECT_EQ(bell->size(), 80u);
  auto open = decode_auto_open_reply(h.address(), 1);
  ASSERT_TRUE(open);
  EXPECT_EQ(decode_auto_open_period(*open, 15), (AutoOpenPeriod{0xFFFF, 0xFFFF, 0, 0}));
  for (std::size_t size : {79u, 81u}) {
    h.sim().with_station(1, [&](sim::Station& s) { s.param_blocks[2].resize(size); s.param_blocks[1].resize(size + 16); });
    EXPECT_EQ(decode_bell_reply(h.address(), 1).error().message, "定時鈴回應長度或來源不符");
    EXPECT_EQ(decode_auto_open_reply(h.address(), 1).error().message, "開放時段回應長度或來源不符");
  }
}

TEST_F(TableRead, DutyRecordsAreReadPerWeekdayAndAWrongLengthIsNotRetried) {
  SimHarness h({1}, sim::Series::E, 100);
  h.sim().with_station(1, [](sim::Station& s) { s.duty[6].fill(0x5A); });
  auto day = read_duty_periods(h.address(), 1, 6);
  ASSERT_TRUE(day);
  EXPECT_EQ(day->records.at(0)[0], 0x5A);

  Bytes long_reply(42, 0);
  long_reply[0] = 1;
  h.sim().inject(raw_reply(0x12, encode_frame(0, 0x03, long_reply), 1));
  h.sim().clear_log();
  EXPECT_EQ(read_duty_periods(h.address(), 1, 0).error().message, "值班時段回應長度或來源不符");
  EXPECT_EQ(h.functions().size(), 1u);

  Bytes foreign(41, 0);
  foreign[0] = 2;
  h.sim().inject(raw_reply(0x12, encode_frame(0, 0x03, foreign), 3));
  h.sim().clear_log();
  EXPECT_EQ(read_duty_periods(h.address(), 1, 0).error().message, "值班時段讀回來源站號不符");
  EXPECT_EQ(h.functions().size(), 3u);
}

}  // namespace
}  // namespace vorn::controller
