// Pure decoders and builders of the command layer: clock, events, queue status, user and name payloads, the
// comparison of a written person with its read-back and the texts of the outcomes.
#include <gtest/gtest.h>

#include "controller/clock.h"
#include "controller/event.h"
#include "controller/person_write.h"
#include "controller/user_payload.h"
#include "controller/write_check.h"
#include "controller/write_cmd.h"
#include "test_bytes.h"

namespace vorn::controller {
namespace {

using namespace std::chrono;
using test::hex_bytes;

year_month_day ymd(int y, unsigned m, unsigned d) { return year_month_day{year(y), month(m), day(d)}; }

// Weekdays count from Sunday as 1: 2025-06-15 is a Sunday and gives 1, 2024-02-29 a Thursday and
// gives 5, 2000-01-01 a Saturday and gives 7. The year is held as an offset from 2000, so 1999 and
// 2100 are refused on either side.
TEST(Clock, EncodesWeekdaysAndRefusesYearsOutsideTheCentury) {
  auto c = encode_device_clock(ymd(2025, 6, 15), 14 * 3600 + 45 * 60 + 30);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (ClockRecord{25, 6, 15, 14, 45, 30, 1}));
  EXPECT_EQ(encode_device_clock(ymd(2024, 2, 29), 0)->weekday, 5);
  EXPECT_EQ(encode_device_clock(ymd(2000, 1, 1), 0)->weekday, 7);
  EXPECT_FALSE(encode_device_clock(ymd(1999, 12, 31), 0));
  EXPECT_FALSE(encode_device_clock(ymd(2100, 1, 1), 0));
}

TEST(Clock, DecodesReplyDataAndRejectsImpossibleDates) {
  // The year is the last of the eight bytes, so seven bytes cannot make a date. After the station
  // byte the order is second, minute, hour, weekday, day, month, year: 1E 2D 0E is 14:45:30 read
  // backwards.
  EXPECT_FALSE(decode_clock_data(hex_bytes("01 1E 2D 0E 01 0F 06")));
  auto r = decode_clock_data(hex_bytes("01 1E 2D 0E 01 0F 06 19"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ClockRecord{25, 6, 15, 14, 45, 30, 1}));
  auto when = decode_device_clock(*r);
  ASSERT_TRUE(when);
  EXPECT_EQ(when->date, ymd(2025, 6, 15));
  // 14 * 3600 + 45 * 60 + 30 = 53130 seconds since midnight, the same time the encoding test
  // starts from.
  EXPECT_EQ(when->seconds, 53130);
  EXPECT_FALSE(decode_device_clock(ClockRecord{23, 2, 29, 0, 0, 0, 1}));
  EXPECT_TRUE(decode_device_clock(ClockRecord{24, 2, 29, 0, 0, 0, 0}));  // weekday 0 is ignored
  EXPECT_FALSE(decode_device_clock(ClockRecord{25, 1, 1, 24, 0, 0, 1}));
  EXPECT_FALSE(decode_device_clock(ClockRecord{25, 1, 1, 0, 60, 0, 1}));
  EXPECT_FALSE(decode_device_clock(ClockRecord{25, 1, 1, 0, 0, 60, 9}));
  EXPECT_EQ(format_device_clock(ClockRecord{5, 1, 2, 3, 4, 5, 0}), "2005-01-02 03:04:05");
  // Formatting does not check ranges: year byte 255 is simply put after "20", giving a five-digit
  // year. Use decode_device_clock when the date has to be real.
  EXPECT_TRUE(format_device_clock(ClockRecord{255, 1, 2, 3, 4, 5, 0}).starts_with("20255-"));
}

TEST(Events, DecodesTheEventRecord) {
  // The number 0x12C2D lies in two pieces around AA BB: 01 at index 16, then 2C 2D at 19 and 20.
  // The 7 comes from 00 07 at index 9, and the 0x0B in the result is the frame's function code,
  // not a data byte.
  Bytes data = hex_bytes("01 1E 2D 0E 03 0F 06 19 02 00 07 00 05 00 00 00 01 AA BB 2C 2D");
  EventRecord want{1, 25, 6, 15, 14, 45, 30, 3, 2, 7, 0x12C2D, 0x0B, 5};
  EXPECT_EQ(decode_event_record(DeviceFrame{0, 0x0B, data}), want);
  EXPECT_EQ(decode_event_record(DeviceFrame{3, 0x0B, data}), want);  // the node comes from DATA[0]
  Bytes longer = data;
  // Extra bytes after the 21 that are decoded are ignored, while one byte fewer is refused.
  longer.insert(longer.end(), 10, 0xEE);
  EXPECT_EQ(decode_event_record(DeviceFrame{0, 0x0B, longer}), want);
  data.pop_back();
  EXPECT_FALSE(decode_event_record(DeviceFrame{0, 0x0B, data}));
  // An event with an impossible time still decodes, unlike a clock reading passed to
  // decode_device_clock, so code that uses the time must check it.
  Bytes odd = hex_bytes("01 1E 2D 19 03 0F 0D 19 02 00 07 00 05 00 00 00 01 AA BB 2C 2D");  // hour 25, month 13
  EXPECT_TRUE(decode_event_record(DeviceFrame{0, 0x0B, odd}));
}

TEST(Events, DecodesQueueStatusOnlyFromAFifteenByteDataReply) {
  // The bytes 01 2C give 300, 10 gives 16 and 0F gives 15. The length must be exactly fifteen, so
  // unlike an event record a longer reply is refused as well.
  Bytes data = hex_bytes("00 01 2C 00 00 10 00 00 0F 00 00 00 00 00 00");
  EXPECT_EQ(decode_queue_status_reply(DeviceFrame{0, 0x03, data}), (QueueStatus{300, 16, 15}));
  EXPECT_FALSE(decode_queue_status_reply(DeviceFrame{0, 0x04, data}));
  EXPECT_FALSE(decode_queue_status_reply(DeviceFrame{1, 0x03, data}));
  Bytes shorter(data.begin(), data.end() - 1), longer = data;
  longer.push_back(0);
  EXPECT_FALSE(decode_queue_status_reply(DeviceFrame{0, 0x03, shorter}));
  EXPECT_FALSE(decode_queue_status_reply(DeviceFrame{0, 0x03, longer}));
}

// Baseline for the packing and comparison tests. Its values match the record called same in
// DescribesDifferingFieldsInFieldOrder, so changing one here changes what that test expects.
CtrlUser sample_user() {
  CtrlUser u;
  u.user_addr = 5;
  u.card_tag = 300;
  u.access_mode = 1;
  u.zone = 2;
  u.doors = 3;
  u.expire = {25, 12, 31};
  u.expire_enable = true;
  u.antipassback = true;
  return u;
}

TEST(UserPayload, BatchLimitsAndBitPacking) {
  std::vector<CtrlUser> users(10, sample_user());
  EXPECT_EQ(build_user_write_payload(1, users).error().message, "人員批次筆數必須為 1~9");
  EXPECT_EQ(build_user_write_payload(1, {}).error().message, "人員批次筆數必須為 1~9");
  users.pop_back();
  auto nine = build_user_write_payload(1, users);
  ASSERT_TRUE(nine);
  EXPECT_EQ(decode_frame(*nine)->data.size(), 235u);

  // Values too wide for their bits are masked, not refused, so a caller gets no error for mode 5
  // or zone 70. Mode 5 is binary 101 and keeps 01.
  CtrlUser u = sample_user();
  u.access_mode = 5;
  u.zone = 70;
  u.level = 7;
  u.zone2 = 65;
  auto r = encode_ctrl_user(u);
  EXPECT_EQ(r[14] >> 6, 1);   // only the two low bits of the mode survive
  EXPECT_EQ(r[15], 6);        // 70 & 0x3F
  // The level fills the top two bits and zone2 the low six: 7 & 3 = 3 gives 0xC0, 65 & 0x3F = 1,
  // together 0xC1.
  EXPECT_EQ(r[21], 0xC1);     // level 3 (of 7), zone2 1 (of 65)
}

TEST(UserPayload, NameBatchLimits) {
  std::vector<std::string> six(6, "A"), seven(7, "A"), sixteen(16, "A");
  // Six names from 65530 end exactly at position 65535; a seventh would need 65536, which no
  // longer fits in 16 bits.
  EXPECT_TRUE(build_name_batch_payload(1, 65530, six));
  EXPECT_EQ(build_name_batch_payload(1, 65530, seven).error().message, "姓名批次超出用戶位置範圍");
  EXPECT_EQ(build_name_batch_payload(1, 0, sixteen).error().message, "姓名批次筆數必須為 1~15");
  EXPECT_EQ(build_name_batch_payload(1, 0, {}).error().message, "姓名批次筆數必須為 1~15");
}

// pad_device_name takes bytes already in the device's encoding, device_name_field takes UTF-8 text
// and converts it first. Both give exactly sixteen bytes.
TEST(UserPayload, NameFieldsArePaddedAndCutAtACharacterBoundary) {
  auto text = [](const NameField& f) { return std::string(f.begin(), f.end()); };
  EXPECT_EQ(text(pad_device_name("")), std::string(16, ' '));
  EXPECT_EQ(text(pad_device_name("ABCDEFGHIJKLMNOPQRST")), "ABCDEFGHIJKLMNOP");
  // Fifteen ASCII bytes and a two-byte character: the character does not fit and is left out whole.
  EXPECT_EQ(text(pad_device_name("ABCDEFGHIJKLMNO\xA4\xFD")), "ABCDEFGHIJKLMNO ");
  // Each of these characters takes two bytes in Big5, so eight fill the field exactly. With a
  // leading A, seven characters reach byte 15 and the last byte becomes a space.
  EXPECT_EQ(text(device_name_field("王小明王小明王小明")), "\xA4\xFD\xA4\x70\xA9\xFA\xA4\xFD\xA4\x70\xA9\xFA\xA4\xFD\xA4\x70");
  EXPECT_EQ(text(device_name_field("A王小明王小明王小明")),
            "A\xA4\xFD\xA4\x70\xA9\xFA\xA4\xFD\xA4\x70\xA9\xFA\xA4\xFD\x20");
  // A character Big5 lacks turns into a numeric reference: 0x1F600 is 128512, so two letters and
  // nine reference bytes leave five spaces.
  EXPECT_EQ(text(device_name_field("AB\U0001F600")), "AB&#128512;     ");
}

TEST(UserPayload, NameFieldText) {
  auto field = [](std::string_view bytes) {
    NameField f;
    // Bytes not given stay spaces, as in a padded field. The input must not exceed sixteen bytes,
    // because the copy below has no bound of its own.
    f.fill(0x20);
    std::copy(bytes.begin(), bytes.end(), f.begin());
    return f;
  };
  EXPECT_EQ(name_field_text(field(std::string("AB\0 ", 4))), "AB");
  EXPECT_EQ(name_field_text(field("")), "");
  EXPECT_EQ(name_field_text(field(std::string("\0AB", 3))), "");
  EXPECT_EQ(name_field_text(field("\xA4\xFD\xA4\x70")), "王小");
  // FF FE marks little-endian UTF-16. The ten padding bytes then read as five units of 0x2020, the
  // dagger sign, since no zero unit ends the name. The literal is split after \xFE so that A is
  // not taken as another hex digit, and the explicit length keeps the zero bytes.
  EXPECT_EQ(name_field_text(field(std::string("\xFF\xFE" "A\0B\0", 6))), "AB\u2020\u2020\u2020\u2020\u2020");
  // A zero unit ends the name, so the C behind it is dropped.
  EXPECT_EQ(name_field_text(field(std::string("\xFF\xFE" "A\0B\0\0\0" "C\0", 10))), "AB");
  // Trailing white space beyond ASCII goes too; inside the name it stays.
  EXPECT_EQ(name_field_text(field(std::string("\xFF\xFE" "A\0" "\x00\x30" "\xA0\x00" "\0\0", 10))), "A");
  EXPECT_EQ(name_field_text(field(std::string("\xFF\xFE" "A\0" "\x00\x30" "B\0" "\0\0", 10))), "A\u3000B");
}

TEST(PersonWrite, DescribesDifferingFieldsInFieldOrder) {
  CtrlUser u = sample_user();
  DeviceUserRecord same{300, 0, 3, 0x44, 2, {25, 12, 31}, 0, 0x80};
  EXPECT_TRUE(describe_user_fields(u, same).empty());
  DeviceUserRecord upper_zone_bits = same;
  // 0xC2 is zone 2 with the two upper bits set; only the low six are compared.
  upper_zone_bits.zone = 0xC2;
  EXPECT_TRUE(describe_user_fields(u, upper_zone_bits).empty());
  DeviceUserRecord other_option_bits = same;
  other_option_bits.option = 0xFF;
  EXPECT_TRUE(describe_user_fields(u, other_option_bits).empty());
  // Every field differs here, which fixes the order of the names. It is not the order of the
  // record: doors stand third in the record but are named fifth.
  DeviceUserRecord all{301, 1, 4, 0x45, 3, {25, 12, 30}, 1, 0x00};
  EXPECT_EQ(describe_user_fields(u, all), (std::vector<std::string>{"卡號", "密碼", "管制模式/旗標", "時段",
                                                                    "門組位圖", "期限", "等級/WG時段2", "一進一出"}));
  DeviceUserRecord pin_doors = same;
  pin_doors.pin = 9;
  pin_doors.doors = 0xFFFF;
  EXPECT_EQ(describe_user_fields(u, pin_doors), (std::vector<std::string>{"密碼", "門組位圖"}));
}

TEST(PersonWrite, OutcomeTextsAndTheVerifiedRule) {
  using K = ReadbackState::Kind;
  // In each check the first flag says whether the record write was acknowledged, the second
  // whether the name write was.
  struct Case {
    PersonWriteCheck check;
    bool verified;
    const char* text;
  };
  const Case cases[] = {
      {{{K::NoAck, {}}, false, false, NameCheck::NotChecked}, false,
       "卡機沒有確認收到人員資料，寫入結果不明；姓名尚未處理。請先按「再確認一次」，不要直接重新套用。"},
      {{{K::ReadFailed, {}}, true, true, NameCheck::NotChecked}, false,
       "卡機沒有回覆人員資料讀取，尚未確認是否寫入成功；姓名欄位已收到 ACK、尚未讀回驗證。請先確認連線，再按「再確認一次」。"},
      {{{K::ReadFailed, {}}, true, false, NameCheck::NotChecked}, false,
       "卡機沒有回覆人員資料讀取，尚未確認是否寫入成功；姓名欄位未取得確認。請先確認連線，再按「再確認一次」。"},
      {{{K::Differs, {"密碼", "門組位圖"}}, true, true, NameCheck::NotChecked}, false,
       "已讀回卡機資料，發現人員資料與系統不同：密碼、門組位圖。確認後可按「重新寫入資料」。"},
      {{{K::Matches, {}}, true, false, NameCheck::NotChecked}, false,
       "人員資料已確認，姓名尚未確認寫入；請先按「再確認一次」。"},
      {{{K::Matches, {}}, true, true, NameCheck::ReadFailed}, false,
       "人員資料已確認，但姓名欄位讀取失敗。請按「再確認一次」。"},
      {{{K::Matches, {}}, true, true, NameCheck::Differs}, false,
       "已讀回卡機資料，發現姓名和系統不同。確認後可按「重新寫入資料」。"},
      {{{K::Matches, {}}, true, true, NameCheck::Matches}, true, "人員資料與姓名都已確認寫入；讀回核對相符"},
      {{{K::Matches, {}}, true, false, NameCheck::Matches}, false, "人員資料與姓名都已確認寫入；讀回核對相符"},
      {{{K::Matches, {}}, true, false, NameCheck::NoNames}, true, "人員資料已確認（此卡機不支援顯示姓名）"},
      {{{K::Matches, {}}, false, false, NameCheck::NoNames}, false, "人員資料已確認（此卡機不支援顯示姓名）"},
  };
  for (const Case& c : cases) {
    // Text and verdict are checked apart because they can disagree: a matching name whose write
    // was not acknowledged gets the success text yet does not count as verified. With NoNames the
    // name's acknowledgement is not needed, but the record's still is.
    EXPECT_EQ(person_write_verified(c.check), c.verified) << c.text;
    EXPECT_EQ(person_write_outcome_text(c.check), c.text);
  }
  EXPECT_TRUE(readback_state_equals({K::Differs, {"卡號"}}, {K::Differs, {"卡號"}}));
  // Two differing states are equal only if they name the same fields.
  EXPECT_FALSE(readback_state_equals({K::Differs, {"卡號"}}, {K::Differs, {"密碼"}}));
  EXPECT_FALSE(readback_state_equals({K::Matches, {}}, {K::ReadFailed, {}}));
}

TEST(WriteCheckText, OneTextPerOutcome) {
  EXPECT_EQ(write_check_text(WriteCheck::NoAck), "寫入未取得 ACK，未讀回");
  EXPECT_EQ(write_check_text(WriteCheck::ReadFailed), "已寫入但讀回失敗，未能驗證；未自動重寫");
  EXPECT_EQ(write_check_text(WriteCheck::Differs), "讀回與寫入不符；未自動重寫");
  EXPECT_EQ(write_check_text(WriteCheck::Matches), "已讀回核對相符");
}

}  // namespace
}  // namespace vorn::controller
