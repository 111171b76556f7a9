// The request frames of the controller commands, byte for byte, and the pure decoders and encoders behind them.
#include <gtest/gtest.h>

#include "controller/door.h"
#include "controller/duty.h"
#include "controller/eeprom.h"
#include "controller/face.h"
#include "controller/fingerprint.h"
#include "controller/holidays.h"
#include "core/json_text.h"
#include "controller/model_detect.h"
#include "controller/option_block.h"
#include "controller/param_read.h"
#include "controller/relay.h"
#include "controller/schedule_blocks.h"
#include "controller/template_set.h"
#include "controller/time_zone.h"
#include "controller_sim/sim_frame.h"
#include "test_bytes.h"

namespace vorn::controller {
namespace {

using test::hex_bytes;

// Days 1 to 5 carry a period and days 0 and 6 stay at zero. In the frame, 480 goes out as 01 E0
// and 1080 as 04 38.
Zone weekday_zone() {
  Zone z;
  z.holiday_pass = true;
  for (int d = 1; d <= 5; ++d) z.days[d] = {480, 1080};
  return z;
}

// A short frame is 7E, a length, the station, the function, the data and two check bytes; the
// length counts all that follows it. For 7E 05 01 12 00 EC FF, the first check is FF xor 01 xor 12
// xor 00 = EC, and the second is the sum 01+12+00+EC = FF. A long frame starts with FF 00 5A A5
// and a two-byte length, and its check bytes are made the same way.
TEST(CommandFrames, EveryRequestIsEncodedByteForByte) {
  const std::vector<HolidayEntry> two{{1, 1}, {2, 28}};
  const struct {
    const char* what;
    Bytes frame;
    // The rows were chosen so that each number can be found in the bytes. Relay times are in
    // hundredths of a second: 5 s is 500, or 01 F4. The last face block has offset 600 (02 58) and
    // length 184 (00 B8), which reaches 784. The main door and H series pulses end in the same 5B
    // 01, because an extra zero byte alters neither check.
    const char* want;
  } cases[] = {
      {"option block read", build_param_read_frame(1, 0), "7E 05 01 12 00 EC FF"},
      {"relay block read", build_param_read_frame(1, 22), "7E 05 01 12 16 FA 23"},
      {"relay write 5 s, 5 s, 30 s, 0", build_relay_write_frame(1, {500, 500, 3000, 0}),
       "7E 0D 01 20 16 01 F4 01 F4 0B B8 00 00 7B 5F"},
      {"pulse, main door", build_door_command_frame(1, 0x84, 0), "7E 06 01 21 84 00 5B 01"},
      {"pulse, WG door", build_door_command_frame(1, 0x84, 1), "7E 06 01 21 84 01 5A 01"},
      {"pulse, H series", build_door_command_short_frame(1, 0x84), "7E 05 01 21 84 5B 01"},
      {"hold open", build_door_command_frame(1, 0x82, 0), "7E 06 01 21 82 00 5D 01"},
      {"I/O status read", build_door_command_frame(1, 0x00, 0), "7E 06 01 21 00 00 DF 01"},
      {"H status read", build_door_command_short_frame(1, 0x00), "7E 05 01 21 00 DF 01"},
      {"fingerprint count at 7", build_fingerprint_count_frame(1, 7), "FF 00 5A A5 00 09 01 8F 21 00 00 00 07 57 0F"},
      {"second template block of 7", build_fingerprint_read_frame(1, 7, 384, 384),
       "FF 00 5A A5 00 0D 01 8F 23 00 00 00 07 01 80 01 80 55 11"},
      {"template delete of 7", build_fingerprint_delete_frame(1, 7),
       "FF 00 5A A5 00 0D 01 8F 22 00 00 00 07 00 00 00 07 53 13"},
      {"sensor pause", build_sensor_frame(1, 0x30), "FF 00 5A A5 00 06 01 8F 25 30 64 49"},
      {"sensor resume", build_sensor_frame(1, 0x31), "FF 00 5A A5 00 06 01 8F 25 31 65 4B"},
      {"face block 0..200 of 7", build_face_read_frame(1, 7, 0, 200).value(),
       "FF 00 5A A5 00 0D 01 8F 33 00 00 00 07 00 00 00 C8 8D 1F"},
      {"last face block of 7", build_face_read_frame(1, 7, 600, 184).value(),
       "FF 00 5A A5 00 0D 01 8F 33 00 00 00 07 02 58 00 B8 A7 83"},
      {"face delete of 7", build_face_delete_frame(1, 7).value(),
       "FF 00 5A A5 00 0D 01 8F 32 00 00 00 07 00 00 00 07 43 13"},
      {"EEPROM door parameters", build_eeprom_read_frame(1, 0, 32), "7E 07 01 12 00 00 20 CC FF"},
      {"EEPROM holiday table, first piece", build_eeprom_read_frame(1, 9216, 32), "7E 07 01 12 24 00 20 E8 3F"},
      {"time zone 1 read", build_time_zone_read_frame(1, 1), "7E 07 01 2A 01 01 52 86 05"},
      {"E time zone 1 write", build_e_time_zone_write_frame(1, 1, weekday_zone()),
       "7E 24 01 2A 01 01 80 00 00 00 00 00 01 E0 04 38 01 E0 04 38 01 E0 04 38 01 E0 04 38 01 E0 04 38 00 00 00 00 "
       "89 C7"},
      {"120 holidays read", build_holiday_read_frame(1, 120), "7E 07 01 2C 00 78 52 F8 EF"},
      {"duty of Sunday", build_duty_read_frame(1, 0), "7E 07 01 12 03 00 01 EE 05"},
      {"duty of Saturday", build_duty_read_frame(1, 6), "7E 07 01 12 03 06 01 E8 05"},
      {"bell block read", build_param_read_frame(1, 2), "7E 05 01 12 02 EE 03"},
      {"auto-open block read", build_param_read_frame(1, 1), "7E 05 01 12 01 ED 01"},
  };
  // The dump is compared as text, so a failure shows both frames in readable form next to the
  // row's name.
  for (const auto& c : cases) EXPECT_EQ(hex_dump(c.frame), c.want) << c.what;

  // The EEPROM write of 01 F4 at the door open time, read straight from the documentation.
  const Bytes open_time{0x00, 0x12, 0x02, 0x01, 0xF4};
  // 00 12 is address 18 and 02 the number of bytes, the same place where decode_h_series_params
  // below finds its 500.
  EXPECT_EQ(hex_dump(encode_frame(1, 0x20, open_time)), "7E 09 01 20 00 12 02 01 F4 3B 65");
}

// Both series store 120 dates of two bytes, but the E series takes them in one frame and the H
// series in eight. Unused places are filled with FF on the E series and with 00 on the H series,
// so the two fillers must not be swapped.
TEST(CommandFrames, HolidayWritesCarryTheTableInBothForms) {
  const std::vector<HolidayEntry> two{{1, 1}, {2, 28}};
  Bytes e = build_e_holiday_write_frame(1, two);
  // 4 header bytes, then 242 of data (start 00, count 78 hex for 120, and 240 bytes of dates),
  // then 2 check bytes.
  ASSERT_EQ(e.size(), 248u);
  EXPECT_EQ(hex_dump(ByteView(e).subspan(4, 6)), "00 78 01 01 02 1C");
  for (std::size_t i = 10; i < 4 + 242; ++i) EXPECT_EQ(e[i], 0xFF) << i;

  auto frames = build_h_holiday_frames(1, two);
  ASSERT_EQ(frames.size(), 8u);
  auto first = decode_short_frame(frames.front()).value();
  // The first piece starts at entry 0 and holds 10 hex, so 16 entries or 32 bytes. February 28 is
  // 02 1C.
  Bytes want_first = hex_bytes("00 10 01 01 02 1C");
  want_first.resize(2 + 32, 0x00);
  EXPECT_EQ(first.data, want_first);
  auto last = decode_short_frame(frames.back()).value();
  // Seven pieces of 16 cover 112 entries, so the last starts at 70 hex (112) and carries the
  // remaining 8, in 16 bytes.
  Bytes want_last = hex_bytes("70 08");
  want_last.resize(2 + 16, 0x00);
  EXPECT_EQ(last.data, want_last);
  for (std::size_t k = 0; k < 8; ++k) {
    auto f = decode_short_frame(frames[k]).value();
    EXPECT_EQ(f.func, 0x2C);
    // The first data byte is the index of the piece's first entry, not the number of the piece.
    EXPECT_EQ(f.data[0], 16 * k);
  }
}

// The link shares its byte with the holiday flag in the top bit. The E series frame limits it to
// 64, so 70 becomes 64, whereas the plain record keeps its low seven bits, so 200 becomes 72.
// Without either step a large link would run into the flag.
TEST(CommandFrames, TimeZoneLinkIsLimitedOnTheESeriesAndMaskedOnTheHSeries) {
  Zone z = weekday_zone();
  z.link = 70;
  auto e = decode_short_frame(build_e_time_zone_write_frame(1, 1, z)).value();
  EXPECT_EQ(e.data[2], 0x80 | 64);
  EXPECT_EQ(encode_time_zone_record(z)[0], 0x80 | 70);
  z.link = 200;
  EXPECT_EQ(encode_time_zone_record(z)[0], 0x80 | (200 & 0x7F));
  auto h = decode_short_frame(build_h_time_zone_write_frame(1, 11, z)).value();
  // Two leading bytes, a 30-byte record (two bytes and seven days of four) and two zero bytes that
  // only the H series form has.
  ASSERT_EQ(h.data.size(), 34u);
  EXPECT_EQ(h.data[0], 11);
  EXPECT_EQ(h.data[32], 0);
  EXPECT_EQ(h.data[33], 0);
  // The view still includes the two closing zeros; the decoder reads its record from the front and
  // is not disturbed by them.
  Zone back = decode_time_zone_record(ByteView(h.data).subspan(2));
  EXPECT_EQ(back.days, z.days);
  EXPECT_TRUE(back.holiday_pass);
  EXPECT_EQ(back.link, 200 & 0x7F);
}

// The reply starts with the station number, and q is what follows it, so d[n + 1] is q[n]. The two
// numberings are easy to mix up: the biometric byte at d[43] is q[42].
TEST(OptionBlock, DecodesTheFieldsAndRefusesShortBlocks) {
  Bytes d(51, 0x00);
  d[0] = 1;                  // station
  d[1] = 0xC1;               // type
  // The password is four bytes with the highest first; the two zeros between 12 and 34 show that
  // all four places count.
  d[4] = 0x12, d[7] = 0x34;  // edit password 0x12000034
  d[26] = 0x01, d[27] = 0xF4;
  d[43] = 0xFF;  // biometric code 3 with higher bits set
  d[49] = 2;     // capacity mode at q[48]
  auto block = decode_option_block(d);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->ctrl_type, 0xC1);
  EXPECT_EQ(block->edit_password, 0x12000034u);
  EXPECT_EQ(block->relay_main, 500);
  EXPECT_EQ(block->biometric_mode, 1);
  EXPECT_EQ(block->capacity_mode, 2);
  EXPECT_EQ(block->relay_lift, 0);
  EXPECT_EQ(block->q.size(), 50u);
  EXPECT_TRUE(decode_door_options(block->q));
  // 51 bytes are needed in all, and one fewer is refused rather than read as zeros. The door
  // options ask for less of q, but 45 bytes are still too few.
  EXPECT_FALSE(decode_option_block(ByteView(d).first(50)));
  EXPECT_FALSE(decode_door_options(ByteView(block->q).first(45)));

  // Only the two low bits of the byte choose the mode, and they do not equal it: 3 gives mode 1
  // and 1 gives mode 3. FD ends in the bits 01, so it behaves like 01.
  const struct {
    std::uint8_t byte42;
    std::uint8_t mode;
    const char* name;
  } modes[] = {{0x00, 0, "Fingerprint 3DO-1500"}, {0x03, 1, "Fingerprint 9000"}, {0x02, 2, "保留的 UART2 模式"},
               {0x01, 3, "其他 UART2 功能"}, {0xFD, 3, "其他 UART2 功能"}};
  for (const auto& m : modes) {
    d[43] = m.byte42;
    auto b = decode_option_block(d).value();
    EXPECT_EQ(b.biometric_mode, m.mode) << int(m.byte42);
    EXPECT_EQ(biometric_mode_name(b.biometric_mode), m.name);
  }
  EXPECT_EQ(capacity_of_mode(0), 16384u);
  EXPECT_EQ(capacity_of_mode(2), 65536u);
  // A mode without a known size gives no value, so a caller cannot mistake it for a capacity.
  EXPECT_FALSE(capacity_of_mode(3));
}

// The four flags are encoded over old bytes of all ones and of all zeros. A bit that differs
// between the results belongs to no flag and was carried over: 04 in the first byte (95 against
// 91) and F8 in the second (FA against 02). Flags that are off are cleared even where the old byte
// had them set.
TEST(OptionBlock, DoorFlagsKeepTheBitsThatBelongToNoFlag) {
  DoorFlags f;
  f.antipassback = f.egress_button = f.attendance = f.fp_only = true;
  FlagBytes over_ones = encode_door_flags(f, 0xFF, 0xFF);
  EXPECT_EQ(over_ones.a, 0x95);
  EXPECT_EQ(over_ones.b, 0xFA);
  FlagBytes over_zeros = encode_door_flags(f, 0x00, 0x00);
  EXPECT_EQ(over_zeros.a, 0x91);
  EXPECT_EQ(over_zeros.b, 0x02);
  EXPECT_EQ(decode_door_flags(over_ones.a, over_ones.b), f);
}

// The write begins with block number 0 and the node, followed by q from index 1 on, which makes 1
// + 1 + 49 = 51 bytes. The type in q[0] is dropped, so a block read from one controller can be
// sent back in this form without its type byte.
TEST(OptionBlock, WriteFrameSendsTheNodeInPlaceOfTheTypeByte) {
  Bytes q(50, 0x00);
  q[0] = 0xC1;
  q[1] = 0xAA;
  q[49] = 0xBB;
  auto f = decode_short_frame(build_option_write_frame(3, q)).value();
  EXPECT_EQ(f.func, 0x20);
  ASSERT_EQ(f.data.size(), 51u);
  EXPECT_EQ(f.data[0], 0x00);
  EXPECT_EQ(f.data[1], 0x03);
  EXPECT_EQ(f.data[2], 0xAA);
  EXPECT_EQ(f.data[50], 0xBB);
}

// Each decoder expects the station number in front and refuses a block that is one byte short, so
// a cut-off reply does not turn into settings.
TEST(SmallBlocks, RelayAccessAndMasterCardDecoders) {
  EXPECT_EQ(decode_relay_times(hex_bytes("01 01 F4 01 F4 0B B8 00 0A")), (RelayTimes{500, 500, 3000, 10}));
  EXPECT_FALSE(decode_relay_times(hex_bytes("01 01 F4 01 F4 0B B8 00")));
  // The switch byte is 02 and reads as true, so a value other than 1 also counts as on.
  EXPECT_EQ(decode_access_block(hex_bytes("01 00 02 00 01 08")), (AccessModeBlock{false, true, false, 1, 8}));
  EXPECT_FALSE(decode_access_block(hex_bytes("01 00 02 00 01")));

  // After the station come three cards of eight bytes. A card of all FF is an empty place and has
  // no number; the second ends in 00 01 00 2A, which is 65536 + 42 = 65578.
  Bytes m = hex_bytes("01 FF FF FF FF FF FF FF FF 00 00 00 00 00 01 00 2A");
  m.resize(25, 0xFF);
  auto cards = decode_master_cards(m);
  ASSERT_TRUE(cards);
  EXPECT_FALSE(master_card_number((*cards)[0]));
  EXPECT_EQ(master_card_number((*cards)[1]), 65578u);
  EXPECT_FALSE(master_card_number((*cards)[2]));
  EXPECT_FALSE(decode_master_cards(ByteView(m).first(24)));

  // These parameters have no station byte in front, so the indexes are the EEPROM addresses
  // themselves. Numbers are stored with the high byte first: 00 01 E2 40 is 123456.
  Bytes e(32, 0x00);
  e[11] = 2;
  e[14] = 0x00, e[15] = 0x01, e[16] = 0xE2, e[17] = 0x40;  // 123456
  e[18] = 0x01, e[19] = 0xF4;
  e[20] = 0x0B, e[21] = 0xB8;
  e[28] = 0x00, e[29] = 0x64;
  EXPECT_EQ(decode_h_series_params(e), (HSeriesDoorParams{2, 123456, 500, 3000, 100}));
}

// The reply is addressed to station 0, and the sender stands in the first data byte, so that byte
// is what must match the station asked. The next one, 25 hex, is the firmware number 37.
TEST(DoorStatus, DecodesTheIoStatusAndItsJson) {
  auto frame = decode_short_frame(hex_bytes("7E 0C 00 03 01 25 06 91 00 00 00 02 4D 0F")).value();
  auto s = decode_io_status(frame, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (IoStatus{37, true, false, false, true, true, true, true, false, true}));
  EXPECT_EQ(io_status_json(*s),
            "{\"fw\":37,\"main_egress\":true,\"main_sensor\":false,\"wg_egress\":false,\"wg_sensor\":true,"
            "\"main_relay\":true,\"wg_relay\":true,\"alarm_relay\":true,\"main_armed\":false,\"wg_armed\":true}");
  EXPECT_FALSE(decode_io_status(frame, 2));
  frame.data.pop_back();
  EXPECT_FALSE(decode_io_status(frame, 1));  // 7 DATA bytes
  // The H series reports a single raw byte, which is passed on unchanged beside the two flags
  // taken from it.
  EXPECT_EQ(h_status_json(0x50), "{\"h\":true,\"raw\":80,\"latched\":true,\"armed\":true}");
  EXPECT_EQ(h_status_json(0x00), "{\"h\":true,\"raw\":0,\"latched\":false,\"armed\":false}");
}

// The stray 7E stands right before the real start byte, so after a failed attempt the search has
// to go on at the very next byte. Had it trusted the false length, it would have skipped the
// reply. With the last byte cut off the frame is incomplete and nothing is found.
TEST(DoorStatus, HStatusIsTheFirstDataReplyOfTheStationInTheStream) {
  Bytes stream = encode_frame(0, 0x03, hex_bytes("02 00 10 00 00"));  // another station's reply
  stream.push_back(0x7E);                                              // a stray start byte
  Bytes own = encode_frame(0, 0x03, hex_bytes("01 00 40 00 00"));
  stream.insert(stream.end(), own.begin(), own.end());
  auto f = find_station_reply(stream, 1);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data[2], 0x40);
  EXPECT_FALSE(find_station_reply(ByteView(stream).first(stream.size() - 1), 1));
}

// A good reply is function 03 with the station and exactly the number of bytes asked for; the
// station is removed from the result. The length check also catches a late answer to a request of
// another size.
TEST(Eeprom, ReplyCheckAndLiftBitmaps) {
  DeviceFrame ok{0, 0x03, hex_bytes("01 0A 0B")};
  EXPECT_EQ(check_eeprom_reply(ok, 1, 2), hex_bytes("0A 0B"));
  EXPECT_FALSE(check_eeprom_reply(ok, 1, 1));  // count + 2 DATA bytes
  EXPECT_FALSE(check_eeprom_reply(ok, 2, 2));  // another station
  EXPECT_FALSE(check_eeprom_reply(DeviceFrame{0, 0x04, hex_bytes("01 0A 0B")}, 1, 2));
  // Lift bitmaps have the low byte first, unlike the numbers in the frames: 00 01 00 00 is 256.
  // The ninth byte does not fill a bitmap and is dropped.
  EXPECT_EQ(decode_lift_bitmaps(hex_bytes("05 00 00 00 00 01 00 00 FF")), (std::vector<std::uint32_t>{5, 256}));
  // Position 1023 is the last with a bitmap; beyond it there is no address, so a caller cannot
  // read or write past the table.
  EXPECT_EQ(lift_bitmap_address(1023), 13564);
  EXPECT_FALSE(lift_bitmap_address(1024));
  EXPECT_TRUE(mentions_other_software(kNoReplyText));
  EXPECT_FALSE(mentions_other_software("控制器回應標頭無效"));
}

// The 96 bytes are four columns and not sixteen records: starts from 0, stops from 32, ports from
// 64 and days from 80, with two bytes per time and one per mask. Times are stored plainly with the
// low byte first, so 1E 00 is 30. The masks are inverted: FE means port bit 1, and 80 means days
// 7F, or 127.
TEST(ScheduleBlocks, AutoOpenPeriodsAreStoredInverted) {
  Bytes b(96, 0xFF);
  b[0] = 0x1E, b[1] = 0x00;
  b[32] = 0x5A, b[33] = 0x00;
  b[64] = 0xFE;
  b[80] = 0x80;
  EXPECT_EQ(decode_auto_open_period(b, 0), (AutoOpenPeriod{30, 90, 1, 127}));
  EXPECT_EQ(auto_open_period_json(decode_auto_open_period(b, 0)), "{\"start\":30,\"stop\":90,\"ports\":1,\"days\":127}");
  // A block of all FF gives empty masks in all sixteen periods, so none of them opens a door on
  // any day.
  Bytes all(96, 0xFF);
  for (std::size_t n = 0; n < 16; ++n) {
    auto p = decode_auto_open_period(all, n);
    EXPECT_EQ(p.ports, 0);
    EXPECT_EQ(p.days, 0);
  }
  EXPECT_EQ(block_hex_list(hex_bytes("00 0A FF")), (std::vector<std::string>{"00", "0A", "FF"}));
}

// The reply is the station and one record of 40 bytes, 41 in all. The weekday is not in the reply;
// it is the one the caller asked for, so request and reply must not be mixed up.
TEST(ScheduleBlocks, DutyReplyHoldsExactlyOneRecord) {
  Bytes d(41, 0x07);
  d[0] = 1;
  auto day = parse_duty_reply(DeviceFrame{0, 0x03, d}, 1, 3);
  ASSERT_TRUE(day);
  EXPECT_EQ(day->weekday, 3);
  ASSERT_EQ(day->records.size(), 1u);
  EXPECT_EQ(day->records[0][39], 0x07);
  // One byte more is refused too, as the length must match exactly.
  d.push_back(0);
  EXPECT_FALSE(parse_duty_reply(DeviceFrame{0, 0x03, d}, 1, 3));
}

// The builders return an error in place of a frame, so a bad request is stopped before it can be
// sent. The first pair ends at 600 + 185 = 785, one past the template; the others have lengths
// just below and just above the allowed 1 to 200.
TEST(FaceFrames, RefusalsAreDecidedBeforeAFrameIsBuilt) {
  const char* bad = "EA 臉部資料區塊須為 1～200 bytes，且不得超出 784-byte 範本";
  for (auto [offset, length] : {std::pair{600, 185}, {0, 0}, {0, 201}}) {
    auto f = build_face_read_frame(1, 7, static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(length));
    EXPECT_EQ(f.error().message, bad) << offset << "+" << length;
  }
  // 584 + 200 is exactly 784, so a full-size block may end on the template's last byte.
  EXPECT_TRUE(check_face_block(584, 200));
  // This position would address the whole controller, and a delete meant for one person would then
  // remove every face.
  EXPECT_EQ(build_face_delete_frame(1, 0xFFFFFFFF).error().message, "臉部刪除範圍不可使用全機刪除位址");

  // The station byte and 200 bytes of face data. The caller states the length it asked for, and a
  // reply of another length or from another station gets the same message.
  Bytes body(201, 0x11);
  body[0] = 1;
  Bytes reply = sim::long_frame(0, 0x03, body);  // a data reply in long form
  EXPECT_EQ(check_face_read_reply(reply, 1, 200).value(), Bytes(200, 0x11));
  EXPECT_EQ(check_face_read_reply(reply, 1, 201).error().message, "EA 8F33 回應來源、種類或長度不符");
  EXPECT_EQ(check_face_read_reply(reply, 2, 200).error().message, "EA 8F33 回應來源、種類或長度不符");
}

// Builds one stored template: the marker 46 4D 52 00, the length in bytes 8 to 11 with the high
// byte first, and filler up to the fixed block size. A length of 300 is therefore 00 00 01 2C.
Bytes fmr_block(std::uint32_t length, std::uint8_t fill) {
  Bytes b(kTemplateBlock, fill);
  b[0] = 0x46, b[1] = 0x4D, b[2] = 0x52, b[3] = 0x00;
  b[8] = static_cast<std::uint8_t>(length >> 24), b[9] = static_cast<std::uint8_t>(length >> 16);
  b[10] = static_cast<std::uint8_t>(length >> 8), b[11] = static_cast<std::uint8_t>(length);
  return b;
}

// The lengths come separately from the data, so they have to agree with it twice: one block for
// each length, and the same number in each block's header. The whole blocks are kept in the
// result, filler included.
TEST(SavedTemplates, OnlyWellFormedSetsPass) {
  Bytes two = fmr_block(300, 1);
  Bytes second = fmr_block(384, 2);
  two.insert(two.end(), second.begin(), second.end());
  auto set = check_saved_templates(9, {300, 384}, two);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->position, 9u);
  EXPECT_EQ(set->data, two);

  // Three lengths for two blocks, a size of 700 that is not two blocks, and a length of 11, which
  // would end inside the 12-byte header. All of these are found before any marker is looked at.
  EXPECT_EQ(check_saved_templates(9, {300, 384, 12}, two).error().message, "保存的指紋範本格式無效");
  EXPECT_EQ(check_saved_templates(9, {300, 384}, Bytes(700, 0)).error().message, "保存的指紋範本格式無效");
  EXPECT_EQ(check_saved_templates(9, {11}, fmr_block(11, 0)).error().message, "保存的指紋範本格式無效");
  // The first header says 300, so a difference of one is enough to refuse the set.
  EXPECT_EQ(check_saved_templates(9, {301, 384}, two).error().message, "保存的範本格式標記無效");
  Bytes unmarked = fmr_block(300, 0);
  unmarked[2] = 0;
  EXPECT_EQ(check_saved_templates(9, {300}, unmarked).error().message, "保存的範本格式標記無效");
}

// Four type bytes in a row have labels; a byte outside C0 to C3 gives no label, and the caller has
// to deal with that case.
TEST(ModelLabels, ETypeBytesAndTheHLabel) {
  EXPECT_EQ(e_series_label(0xC0), "VK-310E（型別 0xC0）");
  EXPECT_EQ(e_series_label(0xC1), "VK-320Ev2（型別 0xC1）");
  EXPECT_EQ(e_series_label(0xC2), "VK-330Ev5/340E（型別 0xC2）");
  EXPECT_EQ(e_series_label(0xC3), "VK-340-EF/350EFv5（型別 0xC3）");
  EXPECT_FALSE(e_series_label(0xB0));
  EXPECT_FALSE(e_series_label(0xC4));
  EXPECT_STREQ(kHSeriesLabel, "VK-110H／120H（H 系列）");
}

TEST(JsonEscape, QuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(core::json_escape("a\"b\\c\n\x01\x1f 中"), "a\\\"b\\\\c\\u000a\\u0001\\u001f 中");
}

}  // namespace
}  // namespace vorn::controller
