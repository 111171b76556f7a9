// The frame codec: every example frame, the decode errors and their order, the length probe and the reply checks.
#include <gtest/gtest.h>

#include "controller/clock.h"
#include "controller/ctrl_user.h"
#include "controller/protocol.h"
#include "controller/user_payload.h"
#include "test_bytes.h"

namespace vorn::controller {
namespace {

using test::hex_bytes;

struct Vector {
  const char* what;
  const char* frame;
  std::uint8_t node;
  std::uint8_t func;
  const char* data;
};

// The example frames of the link's documentation, short frames first.
const Vector kVectors[] = {
    {"clock read", "7E 04 01 24 DA FF", 1, 0x24, ""},
    {"option block read of station 2", "7E 05 02 12 00 EF 03", 2, 0x12, "00"},
    {"acknowledgement", "7E 04 00 04 FB FF", 0, 0x04, ""},
    {"poll", "7E 04 01 18 E6 FF", 1, 0x18, ""},
    {"queue status request", "7E 07 01 25 FF FF FF 24 47", 1, 0x25, "FF FF FF"},
    {"queue status reply", "7E 13 00 03 00 01 2C 00 00 10 00 00 0F 00 00 00 00 00 00 CE 1D", 0, 0x03,
     "00 01 2C 00 00 10 00 00 0F 00 00 00 00 00 00"},
    {"set clock 2025-06-15 14:45:30", "7E 0B 01 23 1E 2D 0E 01 0F 06 19 F1 9D", 1, 0x23, "1E 2D 0E 01 0F 06 19"},
    {"user read of position 5", "7E 07 01 87 00 05 01 7D 0B", 1, 0x87, "00 05 01"},
    {"user read reply", "7E 1D 00 03 01 00 00 00 00 00 07 00 09 00 00 04 D2 80 01 FF FF 19 0C 1F 00 00 00 00 00 AE 5B",
     0, 0x03, "01 00 00 00 00 00 07 00 09 00 00 04 D2 80 01 FF FF 19 0C 1F 00 00 00 00 00"},
    {"user write of one person",
     "7E 1F 01 83 01 00 05 00 00 00 00 00 00 01 2C 00 00 00 00 44 02 00 03 19 0C 1F 00 80 00 00 00 9B 5F", 1, 0x83,
     "01 00 05 00 00 00 00 00 00 01 2C 00 00 00 00 44 02 00 03 19 0C 1F 00 80 00 00 00"},
    {"name write of AB at position 5",
     "7E 18 01 2E 00 00 05 01 41 42 20 20 20 20 20 20 20 20 20 20 20 20 20 20 D7 4F", 1, 0x2E,
     "00 00 05 01 41 42 20 20 20 20 20 20 20 20 20 20 20 20 20 20"},
    {"H-series clear of position 5", "7E 0E 01 83 00 05 00 00 00 00 00 00 00 00 78 01", 1, 0x83,
     "00 05 00 00 00 00 00 00 00 00"},
    {"long frame", "FF 00 5A A5 00 05 01 8F 21 50 01", 1, 0x8F, "21"},
};

TEST(FrameCodec, EveryExampleFrameEncodesAndDecodes) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.what);
    Bytes frame = hex_bytes(v.frame);
    Bytes data = hex_bytes(v.data);
    if (frame[0] == 0x7E) {
      EXPECT_EQ(hex_dump(encode_frame(v.node, v.func, data)), v.frame);
    } else {
      auto long_frame = encode_long_frame(v.node, data);
      ASSERT_TRUE(long_frame);
      EXPECT_EQ(hex_dump(*long_frame), v.frame);
    }
    auto decoded = decode_frame(frame);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, (DeviceFrame{v.node, v.func, data}));
    EXPECT_EQ(frame_length(frame), frame.size());
  }
}

TEST(FrameCodec, BuildersProduceTheExampleFrames) {
  CtrlUser u;
  u.user_addr = 5;
  u.card_tag = 300;
  u.access_mode = 1;
  u.zone = 2;
  u.doors = 0x0003;
  u.expire = {25, 12, 31};
  u.expire_enable = true;
  u.antipassback = true;
  EXPECT_EQ(hex_dump(build_single_user_frame(1, u)), kVectors[9].frame);
  EXPECT_EQ(hex_dump(build_single_name_frame(1, 5, "AB")), kVectors[10].frame);
  EXPECT_EQ(hex_dump(build_h_user_write_frame(1, 5, HSeriesUserRecord{})), kVectors[11].frame);
  auto clock = encode_device_clock(std::chrono::year_month_day{std::chrono::year(2025), std::chrono::month(6),
                                                               std::chrono::day(15)},
                                   14 * 3600 + 45 * 60 + 30);
  ASSERT_TRUE(clock);
  EXPECT_EQ(hex_dump(build_set_clock_frame(1, *clock)), kVectors[6].frame);
}

TEST(FrameCodec, DecodeErrorsComeInTheirOrderWithTheirTexts) {
  struct Case {
    const char* bytes;
    const char* message;
  };
  const Case cases[] = {
      {"", "封包過短：0 bytes"},
      {"7E 04 01 24 DA", "封包過短：5 bytes"},
      {"7E 03 01 24 DA FF", "封包過短：3 bytes"},
      {"41 04 01 24 DA FF", "封包過短：6 bytes"},  // not a short frame, and too short for a long one
      {"41 04 01 24 DA FF 00 00 00 00", "錯誤標頭 0x41（預期 0x7E）"},
      {"7E 05 00 03 01 02", "封包不完整：需 7 bytes，收到 6"},
      {"7E 04 01 24 DB FF", "XOR 校驗不符：計算 DA 收到 DB"},
      {"7E 04 01 24 DA FE", "SUM 校驗不符：計算 FF 收到 FE"},
      {"7E 04 01 24 00 00", "XOR 校驗不符：計算 DA 收到 00"},  // both wrong: the XOR is reported
      {"FF 00 5A A5 00 05 01 8F 21", "封包過短：9 bytes"},
      {"FF 00 5A A6 00 05 01 8F 21 50", "錯誤標頭 0xFF（預期 0x7E）"},
      {"FF 00 5A A5 00 05 01 8F 21 50", "封包不完整：需 11 bytes，收到 10"},
      {"FF 00 5A A5 00 03 01 8F 21 50", "封包過短：3 bytes"},
      {"FF 00 5A A5 00 05 01 8F 21 51 01", "XOR 校驗不符：計算 50 收到 51"},
      {"FF 00 5A A5 00 05 01 8F 21 50 02", "SUM 校驗不符：計算 01 收到 02"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_frame(hex_bytes(c.bytes));
    ASSERT_FALSE(decoded) << c.bytes;
    EXPECT_EQ(decoded.error().message(), c.message) << c.bytes;
  }
  // The short decoder on its own reports a long frame as a bad start.
  auto as_short = decode_short_frame(hex_bytes("FF 00 5A A5 00 05 01 8F 21 50 01"));
  ASSERT_FALSE(as_short);
  EXPECT_EQ(as_short.error().kind, FrameError::Kind::BadStart);
}

TEST(FrameCodec, BytesAfterAFrameAreIgnoredByDecodingButRefusedByTheReplyCheck) {
  Bytes reply = hex_bytes("7E 05 00 03 01 FD 01 AA");
  auto decoded = decode_short_frame(reply);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->data, Bytes{0x01});
  auto checked = check_param_reply(reply);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "設定讀回的回應種類或長度不符");
  EXPECT_EQ(link_kind(checked.error()), LinkKind::invalid_data);
  reply.pop_back();
  EXPECT_TRUE(check_param_reply(reply));
  // An acknowledgement is not a data reply, and a frame error carries its own text.
  EXPECT_EQ(check_param_reply(hex_bytes("7E 04 00 04 FB FF")).error().message, "設定讀回的回應種類或長度不符");
  EXPECT_EQ(check_param_reply(hex_bytes("7E 04 00 04 FB FE")).error().message, "SUM 校驗不符：計算 FF 收到 FE");
}

TEST(FrameCodec, AcknowledgementTest) {
  EXPECT_TRUE(is_ack_reply(hex_bytes("7E 04 00 04 FB FF")));
  EXPECT_TRUE(is_ack_reply(encode_frame(0, 0x04, Bytes{1, 2, 3})));
  EXPECT_FALSE(is_ack_reply(encode_frame(0, 0x05)));
  EXPECT_FALSE(is_ack_reply(encode_frame(1, 0x04)));
  EXPECT_FALSE(is_ack_reply(hex_bytes("7E 04 00 04 FB FE")));
  EXPECT_FALSE(is_ack_reply({}));
}

TEST(FrameCodec, LengthProbe) {
  EXPECT_EQ(frame_length(hex_bytes("7E")), std::nullopt);
  EXPECT_EQ(frame_length(hex_bytes("7E 04")), 6u);
  EXPECT_EQ(frame_length(hex_bytes("FF 00 5A A5 00")), std::nullopt);
  EXPECT_EQ(frame_length(hex_bytes("FF 00 5A A5 00 05")), 11u);
  EXPECT_EQ(frame_length(hex_bytes("41 04 01 24 DA FF 00 00 00 00")), std::nullopt);
  EXPECT_EQ(frame_length({}), std::nullopt);
}

TEST(FrameCodec, HexDumpAndOversizedLongFrame) {
  EXPECT_EQ(hex_dump(hex_bytes("7E 0A")), "7E 0A");
  EXPECT_EQ(hex_dump({}), "");
  EXPECT_TRUE(encode_long_frame(1, Bytes(65531)));
  auto too_big = encode_long_frame(1, Bytes(65532));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), 65534u);
  EXPECT_EQ(wrap_frame_error(LinkKind::invalid_data, FrameError{FrameError::Kind::TooShort, 5}).message,
            "封包過短：5 bytes");
}

}  // namespace
}  // namespace vorn::controller
