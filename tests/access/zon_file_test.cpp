// The .ZON slot file through POST /api/timezones/file, with small byte fixtures: the byte order (a reading that
// fails, two valid readings that differ, two that agree), record 0, empty records, broken links, the hex text's
// length and digits, and the export of no zones, of a link of 70 and round trips in both orders.
#include "access/zon_file.h"

#include "access/time_zone_routes.h"
#include "access/time_zone_slots.h"
#include "access_fixture.h"
#include "web/reply.h"

namespace vorn::access {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A file of zeros with the given bytes written at record n, offset 0.
Bytes file_with(std::initializer_list<std::pair<int, Bytes>> records) {
  Bytes file(kZonFileBytes, 0);
  for (const auto& [n, bytes] : records) std::copy(bytes.begin(), bytes.end(), file.begin() + 30 * n);
  return file;
}
std::string hex_of(const Bytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

class ZonFile : public test::AccessRoutes {
 protected:
  json file_op(const json& payload) {
    return post(handle_timezones_file, "/api/timezones/file", "payload=" + web::percent_encode(payload.dump()));
  }
  json import(const std::string& hex, const std::string& endian = "auto") {
    return file_op({{"op", "import"}, {"hex", hex}, {"endian", endian}});
  }
  std::string import_msg(const std::string& hex, const std::string& endian = "auto") {
    auto r = import(hex, endian);
    EXPECT_EQ(r.value("ok", true), false) << r.dump().substr(0, 200);
    return r.value("msg", "");
  }
};

TEST_F(ZonFile, ImportReadsTheRecordsInTheRightByteOrder) {
  // J-A: slot 3, holiday pass, end marker, level 5, weekdays 08:00-17:00 little-endian. Read big-endian, 0xE001
  // is far above 1439, so the automatic order takes the little-endian reading.
  const Bytes office = file_with({{3, {0xc0, 0x05, 0, 0, 0, 0, 0xe0, 0x01, 0xfc, 0x03, 0xe0, 0x01, 0xfc, 0x03, 0xe0,
                                       0x01, 0xfc, 0x03, 0xe0, 0x01, 0xfc, 0x03, 0xe0, 0x01, 0xfc, 0x03, 0, 0, 0, 0}}});
  const std::string zone3 =
      R"({"days":[[0,0],[480,1020],[480,1020],[480,1020],[480,1020],[480,1020],[0,0]],"holiday_pass":true,)"
      R"("idx":3,"level":5,"link":64,"name":"701 時段 03"})";
  for (const char* endian : {"auto", "little", "whatever"}) {
    auto r = import(hex_of(office), endian);
    ASSERT_EQ(r.value("ok", false), true) << endian << r.dump();
    EXPECT_EQ(r.at("snapshot").dump(), "{\"editors\":[],\"zones\":[" + zone3 + "]}") << endian;
  }
  EXPECT_EQ(import_msg(hex_of(office), "big"), "時段 3 的名稱、等級、連結或每日時間無效");
  // Upper-case digits read the same.
  std::string upper = hex_of(office);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  EXPECT_EQ(import(upper).at("snapshot").at("zones").size(), 1u);

  // J-B: Monday bytes 00 01 / 00 02 are (256, 512) little-endian and (1, 2) big-endian: both valid, never guessed.
  const Bytes both = file_with({{1, {0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x02}}});
  EXPECT_EQ(import_msg(hex_of(both)), "檔案位元組順序不明，請依來源版本指定，不會猜測套用");
  EXPECT_EQ(import(hex_of(both), "little").at("snapshot").at("zones")[0].at("days")[1].dump(), "[256,512]");
  EXPECT_EQ(import(hex_of(both), "big").at("snapshot").at("zones")[0].at("days")[1].dump(), "[1,2]");
  // J-C: 0x0101 reads 257 both ways, so the two readings agree.
  const Bytes same = file_with({{1, {0, 0, 0, 0, 0, 0, 0x01, 0x01, 0x01, 0x01}}});
  EXPECT_EQ(import(hex_of(same)).at("snapshot").at("zones")[0].at("days")[1].dump(), "[257,257]");
}

TEST_F(ZonFile, ImportRefusals) {
  // J-E: a record of 30 x 0xFF is empty like one of zeros.
  EXPECT_EQ(import(hex_of(file_with({{5, Bytes(30, 0xff)}}))).at("snapshot").dump(), R"({"editors":[],"zones":[]})");
  struct Case {
    const char* what;
    std::string hex;
    std::string text;
  };
  const std::string zeros = hex_of(Bytes(kZonFileBytes, 0));
  const std::string length = ".ZON 長度應為 1920 位元組（64 × 30），請選原廠時段檔";
  const Case cases[] = {
      {"record 0 set (J-D)", hex_of(file_with({{0, {0x01}}})), "00 號時段含設定，本系統保留 00 為不限制時段；未匯入"},
      {"record 0 of 0xFF", hex_of(file_with({{0, Bytes(30, 0xff)}})), "00 號時段含設定，本系統保留 00 為不限制時段；未匯入"},
      {"a link to an empty record (J-F)", hex_of(file_with({{1, {0x02, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x01}}})),
       "連結到不存在的時段 2"},
      {"a cycle (J-F')",
       hex_of(file_with({{1, {0x02, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x01}}, {2, {0x01, 0, 0, 0, 0, 0, 1, 1, 1, 1}}})),
       "時段 1 形成循環連結"},
      {"3838 characters", zeros.substr(2), length},
      {"3842 characters", zeros + "00", length},
      {"a pair that is no hex number", "zz" + zeros.substr(2), "invalid digit found in string"},
      {"a sign is no hex digit", "+f" + zeros.substr(2), "invalid digit found in string"},
  };
  for (const Case& c : cases) EXPECT_EQ(import_msg(c.hex), c.text) << c.what;
  EXPECT_EQ(file_op({{"op", "import"}, {"hex", 5}}).value("msg", ""), length);
  EXPECT_EQ(file_op({{"op", "import"}}).value("msg", ""), length);
  EXPECT_EQ(file_op({{"op", "rename"}}).value("msg", ""), "檔案操作無效");
  EXPECT_EQ(file_op(json::array()).value("msg", ""), "檔案操作無效");
  EXPECT_EQ(post(handle_timezones_file, "/api/timezones/file", "payload=abc").value("msg", ""),
            "JSON 格式錯誤：不是有效的值（第 1 行第 1 字）");
  EXPECT_EQ(count("time_zones"), 0);
  EXPECT_TRUE(audit_.empty());
}

TEST_F(ZonFile, ExportWritesTheCurrentSlots) {
  EXPECT_EQ(file_op({{"op", "export"}}).dump(), "{\"hex\":\"" + std::string(3840, '0') + "\",\"ok\":true}");
  exec("INSERT INTO time_zones(idx,name,holiday_pass,link,level,days) VALUES"
       "(2,'a',0,70,0,'0,0,480,1020,0,0,0,0,0,0,0,0,0,0'),(3,'b',1,0,9,'0,0,0,0,60,1439,0,0,0,0,0,0,0,0'),"
       "(9,'已移除・待停用核對',0,127,0,'0,0,0,0,0,0,0,0,0,0,0,0,0,0');INSERT INTO timezone_retired VALUES(9,0)");
  const std::string hex = file_op({{"op", "export"}}).at("hex");
  ASSERT_EQ(hex.size(), 3840u);
  EXPECT_EQ(hex.substr(120, 12), "400000000000");  // link 70 written as 64, no holiday pass; Sunday (0, 0)
  EXPECT_EQ(hex.substr(132, 8), "e001fc03");       // Monday 480 to 1020, little-endian
  EXPECT_EQ(hex.substr(180, 4), "8009");
  EXPECT_EQ(hex.substr(540, 60), std::string(60, '0'));  // the retired number is not in the workspace
  const std::string big = file_op({{"op", "export"}, {"endian", "big"}}).at("hex");
  EXPECT_EQ(big.substr(132, 8), "01e003fc");
  // Each order reads back as the same slots, under the file's own names.
  auto back = import(big, "big").at("snapshot").at("zones");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].at("link"), 64);
  EXPECT_EQ(back[1].at("name"), "701 時段 03");
  EXPECT_EQ(back[1].at("days")[2].dump(), "[60,1439]");
  EXPECT_EQ(import(hex, "little").at("snapshot"), import(big, "big").at("snapshot"));

  // The current slots must pass the editor's rules.
  exec("UPDATE time_zones SET level=64 WHERE idx=3");
  EXPECT_EQ(file_op({{"op", "export"}}).value("msg", ""), "時段 3 的名稱、等級、連結或每日時間無效");
}

TEST(ZonCodec, EncodeRefusesWhatValidateRefuses) {
  Zone z;
  z.idx = 1;
  z.link = 1;
  EXPECT_EQ(encode_zon_file({z}, "little").error().message, "時段 1 形成循環連結");
  z.link = 0;
  const std::string hex = encode_zon_file({z}, "").value();
  EXPECT_EQ(hex, std::string(3840, '0'));  // a slot of all zeros is written as the empty record it reads as
  Bytes short_file(100, 0);
  EXPECT_TRUE(decode_zon_file(short_file, false).value().empty());
}

}  // namespace
}  // namespace vorn::access
