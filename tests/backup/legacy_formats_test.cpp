// The legacy files read byte for byte: time-zone slots in both byte orders, holiday dates, door-group bits,
// daily punches and message records and the setting hex texts, one table per format.
#include <gtest/gtest.h>

#include "backup/legacy_formats.h"
#include "legacy_fixture.h"

namespace vorn::backup {
namespace {

using namespace vorn::backup::test;

// Feeds small hand-built files to the decoder of each legacy format and checks either the decoded
// values or the exact refusal text. The bytes come from the fixture's builders, often with one
// byte changed afterwards to break a single rule. error_of takes any result type and gives an
// empty text on success, so accepted and refused inputs can share one table. Message records are
// also checked in the other direction, from an event to its 100 bytes.
std::string error_of(const auto& r) { return r ? std::string() : r.error().message; }

TEST(LegacyZon, TheFileReadInEitherByteOrderOrRefused) {
  std::string record0 = ZonBuilder().zone(5, 480, 1020).bytes;
  // Records are 30 bytes long, so byte 17 still belongs to slot 0, which has to be blank.
  record0[17] = 1;
  std::string bad_level = ZonBuilder().zone(5, 480, 1020).bytes;
  // The level is the second byte of a slot; 64 is the first value past the limit.
  bad_level[5 * 30 + 1] = 64;
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
    std::size_t zones;
  };
  // The file is 64 slots of 30 bytes, 1,920 in all, yet an empty one counts as having no slots and
  // is not a length error. 257 is 0x0101 and 514 is 0x0202, the same in both byte orders, so they
  // are not ambiguous although both orders give valid minutes.
  const std::vector<Case> cases = {
      {"no bytes", "", "", 0},
      {"1,919 bytes", std::string(1919, '\0'), "Default.zon 長度應為 1920 位元組，實際為 1919；沒有套用時段", 0},
      {"1,921 bytes", std::string(1921, '\0'), "Default.zon 長度應為 1920 位元組，實際為 1921；沒有套用時段", 0},
      {"all zero", std::string(1920, '\0'), "", 0},
      {"record 0 with one byte", record0,
       "Default.zon 的 00 號時段含有設定；新系統將 00 保留為不限制時段，故已停止匯入以免改變通行規則", 0},
      {"a level above 63", bad_level, "Default.zon 含有無效連結、等級或時間；未套用時段", 0},
      // 480 = 0x01E0 reads 0xE001 the other way round: only one order gives minutes of a day.
      {"little-endian", ZonBuilder().zone(5, 480, 1020).bytes, "", 1},
      {"big-endian", ZonBuilder().zone(5, 480, 1020, 0, 0, false, true).bytes, "", 1},
      // 1 and 2 are valid minutes either way (1 and 256, 2 and 512).
      {"ambiguous", ZonBuilder().zone(5, 1, 2).bytes,
       "Default.zon 時間欄位可能有不同位元組順序，無法無歧義解讀；未套用時段", 0},
      {"multiples of 257", ZonBuilder().zone(5, 257, 514).bytes, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto zones = decode_legacy_zones(c.bytes);
    EXPECT_EQ(error_of(zones), c.error);
    // The slots can be counted only when decoding succeeded; the refused cases end with the
    // message check.
    if (zones) {
      EXPECT_EQ(zones->size(), c.zones);
    }
  }
  // Only the used slot comes back. Its first byte is 0x80 | 9 = 0x89, the holiday flag and the
  // link together. Slot 9 does not exist in this file, and the decoder lets that pass; the install
  // preview is where such a link is refused.
  auto big = decode_legacy_zones(ZonBuilder().zone(7, 480, 1020, 9, 3, true, true).bytes).value();
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].idx, 7);
  EXPECT_EQ(big[0].link, 9);
  EXPECT_EQ(big[0].level, 3);
  EXPECT_TRUE(big[0].holiday_pass);
  EXPECT_EQ(big[0].days[6], (controller::ZoneSpan{480, 1020}));
}

TEST(LegacyHol, DatesWithoutAYear) {
  struct Case {
    std::vector<std::pair<unsigned, unsigned>> dates;
    std::string error;
  };
  // Without a year 29 February has to be accepted. A zero month with a day is an error, while a
  // pair of two zeros is an unused entry.
  const std::vector<Case> cases = {
      {{{2, 29}}, ""},
      {{{2, 30}}, "Default.hol 含有無效日期 02/30；未套用假日"},
      {{{13, 1}}, "Default.hol 含有無效日期 13/01；未套用假日"},
      {{{0, 5}}, "Default.hol 含有無效日期 00/05；未套用假日"},
      {{{4, 31}}, "Default.hol 含有無效日期 04/31；未套用假日"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(parse_holiday_dates(hol_file(c.dates), "Default.hol")), c.error);
  // Unused entries skipped, duplicates read once, ascending.
  auto dates = parse_holiday_dates(hol_file({{10, 10}, {0, 0}, {1, 1}, {10, 10}}), "Default.hol").value();
  EXPECT_EQ(dates, (std::vector<LegacyHolidayEntry>{{1, 1}, {10, 10}}));
  EXPECT_TRUE(parse_holiday_dates("", "Default.hol").value().empty());
  EXPECT_EQ(error_of(parse_holiday_dates(std::string(239, '\0'), "SpecialHoliday.hol")),
            "SpecialHoliday.hol 長度應為 240 位元組（120 個月／日欄位），實際為 239；沒有套用假日");
}

TEST(LegacyGrp, DoorBitsNameControllersByNode) {
  // Group names take 256 bytes each, so group 3 starts at 3 * 256; the spaces around the name are
  // trimmed in the result.
  std::string dgn(256 * 4, '\0');
  put_utf16(dgn, 3 * 256, u" 大門 ");
  // Door names take 44 bytes each, and this file ends after door 7.
  std::string dor(44 * 8, '\0');
  put_utf16(dor, 7 * 44, u"後門");
  const auto groups = parse_door_groups(grp_file({{1, {0}}, {2, {1}}, {3, {7, 4095}}}), dgn, dor);
  // Groups 1 to 255 come back whether used or not, with group g at index g - 1.
  ASSERT_EQ(groups.size(), 255u);
  ASSERT_EQ(groups[0].stations.size(), 1u);
  EXPECT_EQ(groups[0].stations[0].station, 0);  // byte 2 bit 0: door 0, no controller
  EXPECT_EQ(groups[1].stations[0].station, 1);  // byte 2 bit 1: node 1
  EXPECT_EQ(groups[2].name, "大門");
  ASSERT_EQ(groups[2].stations.size(), 2u);
  EXPECT_EQ(groups[2].stations[0].name, "後門");
  EXPECT_EQ(groups[2].stations[1].station, 4095);
  EXPECT_EQ(groups[2].stations[1].name, "");  // past the end of Default.dor
  EXPECT_TRUE(groups[254].stations.empty());
}

TEST(LegacyDut, SlotsBecomeAttendanceLines) {
  std::string text;
  // Minute 0 is an unused slot and 1440 is past the end of the day, so both are dropped. 1439
  // gives 23:59 and 61 gives 01:01, in slot order and not sorted by time.
  ASSERT_TRUE(append_dut_punches(text, "2024-03-01", dut_file(3, {{2, {0, 1439, 1440, 61}}})));
  EXPECT_EQ(text, "2024-03-01,2,23:59\r\n2024-03-01,2,01:01\r\n");
  // The function appends to the text, so the lines of the first call have to go.
  text.clear();
  ASSERT_TRUE(append_dut_punches(text, "2024-03-01", dut_file(1, {{0, {480}}})));  // record 0 is never read
  EXPECT_EQ(text, "");
}

TEST(LegacyMsg, TheRecordOfALeapDayEventAndItsRefusals) {
  const auto e = event_at(3, 2024, 2, 29, 8, 5, 9, 11, 7, 65538, 1);
  controller::EventRecord with_weekday = e;
  with_weekday.weekday = 5;  // a Thursday
  const std::string rec = encode_msg_record(with_weekday);
  ASSERT_EQ(rec.size(), 100u);
  // This byte is the length of the controller message, as the refusals below show; that it equals
  // the day of the event is chance.
  EXPECT_EQ(static_cast<unsigned char>(rec[0]), 29);
  // rec[1] is the function byte; the data bytes follow from rec[2].
  EXPECT_EQ(static_cast<unsigned char>(rec[1]), 11);
  // Node, second, minute, hour, weekday, day, month, year less 2000, port, then the user number
  // with its high byte first.
  const std::vector<unsigned> data0to10 = {3, 9, 5, 8, 5, 29, 2, 24, 1, 0, 7};
  for (std::size_t i = 0; i < data0to10.size(); ++i) EXPECT_EQ(static_cast<unsigned char>(rec[2 + i]), data0to10[i]) << i;
  // The card is stored as two halves, 1 at data bytes 15 and 16 and 2 at 19 and 20, high byte
  // first, unlike the low-first order in Default.usr.
  EXPECT_EQ(static_cast<unsigned char>(rec[2 + 15]), 0);
  EXPECT_EQ(static_cast<unsigned char>(rec[2 + 16]), 1);
  EXPECT_EQ(static_cast<unsigned char>(rec[2 + 19]), 0);
  EXPECT_EQ(static_cast<unsigned char>(rec[2 + 20]), 2);
  EXPECT_EQ(static_cast<unsigned char>(rec[96]), 3);
  EXPECT_EQ(static_cast<unsigned char>(rec[97]), 100);
  EXPECT_EQ(static_cast<unsigned char>(rec[98]), 1);
  auto read = parse_msg_records(rec + rec + std::string(100, '\0'), "x.msg").value();
  ASSERT_EQ(read.size(), 1u);  // the same event twice is kept once; a zero record is unused
  EXPECT_EQ(read[0], with_weekday);

  // Changes one byte in a copy, so that rec stays valid for the next case.
  auto altered = [&](std::size_t at, unsigned v) {
    std::string r = rec;
    r[at] = static_cast<char>(v);
    return r;
  };
  std::string pc_message = altered(98, 0);
  // Type 0 is passed over without an error, while an unknown type refuses the whole file. Byte 96
  // repeats the node of the event and must match it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {pc_message, ""},
      {altered(98, 2), "x.msg 第 1 筆訊息類型不支援；整批未匯入"},
      {altered(0, 3), "x.msg 第 1 筆控制器訊息長度無效；整批未匯入"},
      {altered(0, 97), "x.msg 第 1 筆控制器訊息長度無效；整批未匯入"},
      {altered(96, 4), "x.msg 第 1 筆事件站號與記錄索引不符；整批未匯入"},
      {std::string(99, '\0'), "x.msg 長度不是 100-byte 訊息記錄的整數倍；未匯入歷史事件"},
  };
  for (const auto& [bytes, error] : cases) EXPECT_EQ(error_of(parse_msg_records(bytes, "x.msg")), error);
  // A changed data byte breaks the check bytes.
  EXPECT_TRUE(error_of(parse_msg_records(altered(5, 0x77), "x.msg")).starts_with("x.msg 第 1 筆事件校驗失敗（"));
  // A frame too short for an event.
  controller::Bytes short_frame = controller::encode_frame(0, 11, std::vector<std::uint8_t>(20, 0));
  // The record is put together by hand from the frame: its length byte, then what follows from the
  // function byte on. The data names node 0 while byte 96 says 3, so the expected message also
  // shows that missing fields are reported before a node mismatch.
  std::string r(100, '\0');
  r[0] = static_cast<char>(short_frame[1]);
  for (std::size_t j = 3; j < short_frame.size(); ++j) r[j - 2] = static_cast<char>(short_frame[j]);
  r[96] = 3;
  r[98] = 1;
  EXPECT_EQ(error_of(parse_msg_records(r, "x.msg")), "x.msg 第 1 筆事件欄位不足；整批未匯入");
  // The encoder writes the impossible date without complaint; the reader is what refuses it.
  EXPECT_EQ(error_of(parse_msg_records(msg_file({event_at(3, 2023, 2, 29, 8, 0, 0, 11, 1, 1, 1)}), "x.msg")),
            "x.msg 第 1 筆事件時間無效；整批未匯入");
}

TEST(LegacyHex, SettingTextsAndTheirRefusals) {
  EXPECT_EQ(decode_setting_hex("0aFf", "Default.hol").value(), std::string("\x0a\xff", 2));
  EXPECT_EQ(error_of(decode_setting_hex("abc", "Default.zon")), "Default.zon 資料長度無效");
  // 4,096 digits, or 2,048 bytes, are still accepted below; this text is one byte longer.
  EXPECT_EQ(error_of(decode_setting_hex(std::string(4098, '0'), "Default.zon")), "Default.zon 資料長度無效");
  EXPECT_EQ(error_of(decode_setting_hex("0g", "Default.zon")), "Default.zon 十六進位資料無效");
  EXPECT_TRUE(decode_setting_hex(std::string(4096, '0'), "Default.zon"));
}

TEST(LegacyDates, TheDateTextRule) {
  for (const char* ok : {"2024-02-29", "1900-01-01", "2200-12-31"}) EXPECT_TRUE(is_valid_ymd_text(ok)) << ok;
  // Each text breaks one rule: a day missing from its month, a year outside 1900 to 2200, a
  // missing digit, missing dashes or a letter.
  for (const char* bad : {"2023-02-29", "1899-12-31", "2201-01-01", "2024-2-01", "2024-02-30", "20240201", "2024-0a-01"})
    EXPECT_FALSE(is_valid_ymd_text(bad)) << bad;
}

}  // namespace
}  // namespace vorn::backup
