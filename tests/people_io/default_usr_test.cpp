// The legacy user file and its name lists turned into the people CSV text.
#include "people_io/default_usr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "people_io/legacy_fields.h"
#include "support/temp_dir.h"

namespace vorn::people_io {
namespace {

// A Default.usr under construction: whole 576-byte records with fields put at their offsets.
struct UsrFile {
  std::string bytes;
  // The zero fill matters: a field left unset reads as 0 or as empty text, and a text shorter than
  // its field is ended by the zeros behind it.
  explicit UsrFile(std::size_t records) : bytes(records * kUsrRecordSize, '\0') {}
  void u8(std::size_t record, std::size_t offset, std::uint8_t v) { bytes[record * kUsrRecordSize + offset] = static_cast<char>(v); }
  // Numbers are stored low byte first: 1234 is 0x04D2, so 0xD2 goes to the offset and 0x04 to the
  // byte after it.
  void u16(std::size_t record, std::size_t offset, std::uint16_t v) {
    u8(record, offset, v & 0xFF);
    u8(record, offset + 1, v >> 8);
  }
  // Writes no terminator and checks no width, so a text that fills its field would run on into the
  // next one.
  void text(std::size_t record, std::size_t offset, std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) u16(record, offset + 2 * i, units[i]);
  }
};

// An entry's place in the list is its code, so the lists below start with an empty name for code
// 0. An entry is 64 bytes, which limits a name to 32 UTF-16 units; a longer one would write past
// the entry.
std::string name_list(std::initializer_list<std::u16string_view> names) {
  std::string out;
  for (auto n : names) {
    std::string entry(64, '\0');
    for (std::size_t i = 0; i < n.size(); ++i) {
      entry[2 * i] = static_cast<char>(n[i] & 0xFF);
      entry[2 * i + 1] = static_cast<char>(n[i] >> 8);
    }
    out += entry;
  }
  return out;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // next line reads them.
  std::ofstream(path, std::ios::binary) << bytes;
}

constexpr const char* kHeader =
    "user_no,name,emp_id,alias,card,pin,gender,birthday,national_id,phone,email,address,car_no,department1,"
    "department2,attendance_group,time_zone,door_group,access_level,access_mode,valid_from,valid_to,"
    "expiry_enabled,department1_name,department2_name,attendance_group_name\r\n";

TEST(LegacyFields, TextEndsAtTheFirstNulAndKeepsBrokenSurrogatesAsReplacement) {
  std::string r(16, '\0');
  // 甲, NUL, then non-zero bytes that must not be read.
  r[0] = '\x32'; r[1] = '\x75'; r[4] = 'X'; r[5] = '\0';
  // The unit at bytes 2 and 3 is zero and ends the text, so the X in the third unit stays out.
  EXPECT_EQ(read_utf16_field(r, 0, 16), "甲");
  auto le_bytes = [](std::u16string_view units) {
    std::string bytes;
    for (char16_t u : units) {
      bytes += static_cast<char>(u & 0xFF);
      bytes += static_cast<char>(u >> 8);
    }
    return bytes;
  };
  // A lone high surrogate, then a pair (U+20000), then a lone low surrogate.
  std::string units = le_bytes(u"\xD800" u"a" u"\xD840\xDC00" u"\xDC00");
  // The pair decodes as 0x10000 + (0x40 << 10) + 0 = U+20000, four bytes in UTF-8. The two lone
  // halves each become U+FFFD, and the text around them survives.
  EXPECT_EQ(read_utf16_field(units, 0, units.size()), "\xEF\xBF\xBD" "a" "\xF0\xA0\x80\x80" "\xEF\xBF\xBD");
  // Five units and a NUL unit make 12 bytes, exactly the width read below.
  std::string s = le_bytes(std::u16string{u' ', 0x3000, u'王', 0x00A0, u'\t'}) + std::string(2, '\0');
  EXPECT_EQ(read_utf16_field(s, 0, 12), " \xE3\x80\x80王\xC2\xA0\t");
  // Trimming covers the ideographic space and the no-break space as well as ASCII blanks.
  EXPECT_EQ(read_utf16_field_trimmed(s, 0, 12), "王");
  // A field whose width ends inside a unit reads only the whole units.
  EXPECT_EQ(read_utf16_field(std::string_view("a\0b\0", 4), 0, 3), "a");
}

TEST(DefaultUsr, ExportsEveryFieldInHeaderOrder) {
  test::TempDir dir;
  // Code 1 is 業務部 and code 2 is 人資部; record 1 stores department 2 and must come out with the
  // second name.
  write(dir.path() / "Default.usrdep", name_list({u"", u"業務部", u"人資部"}));
  write(dir.path() / "Default.wrkName", name_list({u"", u"早班"}));
  UsrFile f(3);
  f.u16(1, 0, 1234);       // PIN
  f.u16(1, 2, 2);          // card low
  f.u16(1, 12, 1);         // card high
  // 0xC4 is binary 11000100: the top two bits give mode 3, and 0x04 is the expiry switch.
  f.u8(1, 5, 0xC4);        // access mode 3, expiry on
  f.u8(1, 6, 9);           // door group
  f.u8(1, 8, 12);          // valid-to month
  f.u8(1, 9, 31);          // valid-to day
  f.u16(1, 14, 2030);      // valid-to year
  f.u8(1, 10, 4);          // time zone
  f.u8(1, 11, 2);          // access level
  // The blanks on both sides are gone in the expected row, while the quote inside the next field
  // is kept and doubled for CSV.
  f.text(1, 16, u" E001 ");
  f.text(1, 56, u"王\"小明");
  f.u8(1, 121, 1);         // attendance group
  f.u8(1, 129, 2);         // department
  f.u8(1, 130, 7);         // second department, no list file
  f.u8(1, 131, 1);         // gender
  // Offset 140 holds the valid-from date and 144 the birthday, though the CSV puts the birthday
  // first. 1900 is the earliest year accepted.
  f.u16(1, 140, 1900); f.u8(1, 142, 1); f.u8(1, 143, 1);
  f.u16(1, 144, 2024); f.u8(1, 146, 2); f.u8(1, 147, 31);
  f.text(1, 164, u"A123456789");
  f.text(1, 204, u"阿明");
  f.text(1, 244, u"0912-345678");
  f.text(1, 324, u"a@b.tw");
  f.text(1, 404, u"台北市");
  f.text(1, 544, u"ABC-1234");
  f.text(2, 56, u"林");    // a name and no card is exported
  // 0x40 is binary 01000000, so mode 1 with expiry off.
  f.u8(2, 5, 0x40);
  // 2201 is one year past the accepted range, so valid_to is expected empty while the rest of the
  // record is still exported.
  f.u16(2, 14, 2201); f.u8(2, 8, 1); f.u8(2, 9, 1);
  auto csv = read_default_usr(f.bytes, dir.path());
  ASSERT_TRUE(csv) << csv.error().message;
  // The card is the high half unpadded, a colon and the low half in five digits: 1 and 2 give
  // 1:00002. When both halves are 0 the cell is empty, but a PIN of 0 is written as 0.
  EXPECT_EQ(*csv, std::string(kHeader) +
                      "\"1\",\"王\"\"小明\",\"E001\",\"阿明\",\"1:00002\",\"1234\",\"1\",\"2024-02-31\",\"A123456789\","
                      "\"0912-345678\",\"a@b.tw\",\"台北市\",\"ABC-1234\",\"2\",\"7\",\"1\",\"4\",\"9\",\"2\",\"3\","
                      "\"1900-01-01\",\"2030-12-31\",\"1\",\"人資部\",\"\",\"早班\"\r\n"
                      "\"2\",\"林\",\"\",\"\",\"\",\"0\",\"0\",\"\",\"\",\"\",\"\",\"\",\"\",\"0\",\"0\",\"0\",\"0\","
                      "\"0\",\"0\",\"1\",\"\",\"\",\"0\",\"\",\"\",\"\"\r\n");
}

TEST(DefaultUsr, RecordZeroIsNeverReadAndNameEndsAtItsFirstNul) {
  test::TempDir dir;
  UsrFile f(2);
  // Record 0 gets a name and a card, enough to be exported anywhere else, so its absence below is
  // due to its position alone.
  f.text(0, 56, u"管理者");
  f.u16(0, 2, 5);
  f.text(1, 56, u"甲");
  f.u8(1, 60, 'Z');  // after the NUL unit that ends the name
  auto csv = read_default_usr(f.bytes, dir.path());
  ASSERT_TRUE(csv) << csv.error().message;
  EXPECT_TRUE(csv->substr(std::string(kHeader).size()).starts_with("\"1\",\"甲\",\"\"")) << *csv;
  // One line break for the header and one for record 1; an exported record 0 would make it three.
  EXPECT_EQ(std::count(csv->begin(), csv->end(), '\n'), 2);
}

TEST(DefaultUsr, RefusesFilesItCannotTakeWhole) {
  test::TempDir dir;
  struct Case {
    std::string bytes;
    std::string message;
  };
  UsrFile card_no_name(3);
  // Record 1 is valid, which shows that one bad record refuses the whole file instead of being
  // left out.
  card_no_name.text(1, 56, u"甲");
  card_no_name.u16(2, 12, 1);
  // 50,001 records are 28,800,576 bytes, under 32 MB, so the count is what refuses them. 58,255
  // records are 33,554,880 bytes, 448 over 32 MB; they also exceed the count, so the size must be
  // checked first.
  const Case cases[] = {
      {std::string(575, '\0'), "Default.usr 格式不符（檔案長度不是 576 位元組紀錄的整數倍）"},
      {std::string(577, '\0'), "Default.usr 格式不符（檔案長度不是 576 位元組紀錄的整數倍）"},
      {std::string(576, '\0'), "Default.usr 沒有找到可匯入的人員"},
      {std::string(576 * 50001, '\0'), "Default.usr 超過 50,000 個位置，無法匯入"},
      {std::string(576 * 58255, '\0'), "Default.usr 超過 32 MB，無法匯入"},
      {card_no_name.bytes, "Default.usr 位置 #2 有卡號但沒有姓名，請先在 701Kelvo 補齊資料"},
  };
  for (const Case& c : cases) {
    auto csv = read_default_usr(c.bytes, dir.path());
    ASSERT_FALSE(csv) << c.bytes.size();
    EXPECT_EQ(csv.error().message, c.message) << c.bytes.size();
  }
  // The largest accepted file: 50,000 records, positions 1 to 49,999.
  UsrFile largest(50000);
  largest.text(49999, 56, u"末");
  EXPECT_TRUE(read_default_usr(largest.bytes, dir.path()));
}

TEST(DefaultUsr, NameListsOfTheWrongSizeStopTheConversion) {
  test::TempDir dir;
  UsrFile f(2);
  f.text(1, 56, u"甲");
  // 100 is not a multiple of the 64-byte entry, so no code could be matched to a name with
  // certainty.
  write(dir.path() / "Default.wrkName", std::string(100, '\0'));
  auto csv = read_default_usr(f.bytes, dir.path());
  ASSERT_FALSE(csv);
  EXPECT_EQ(csv.error().message, (dir.path() / "Default.wrkName").string() + " 的 701 代碼名稱表長度不符；未套用不明對照");

  // 501 whole entries leave no remainder, so this refusal comes from the number of entries.
  write(dir.path() / "Default.wrkName", std::string(64 * 501, '\0'));
  EXPECT_FALSE(read_701_name_list(dir.path() / "Default.wrkName"));
  write(dir.path() / "Default.wrkName", name_list({u"", u" 夜班 "}));
  auto list = read_701_name_list(dir.path() / "Default.wrkName");
  // Two layers to test: the outer one fails on an error, the inner one is empty when there is no
  // such file, which is not an error.
  ASSERT_TRUE(list && *list);
  EXPECT_EQ(**list, (NameList{"", "夜班"}));
  auto missing = read_701_name_list(dir.path() / "missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // Default.wrkName was rewritten with a valid list above, so the error now comes from this
  // directory.
  std::filesystem::create_directory(dir.path() / "Default.usrdep");  // present but unreadable as a file
  auto unreadable = read_default_usr(f.bytes, dir.path());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("無法讀取 " + (dir.path() / "Default.usrdep").string() + "："))
      << unreadable.error().message;
}

TEST(DefaultUsr, DatesAndCodeNames) {
  EXPECT_EQ(format_701_date(1900, 1, 1), "1900-01-01");
  EXPECT_EQ(format_701_date(2200, 12, 31), "2200-12-31");
  // Day 31 passes for February because month and day are checked against fixed ranges, not the
  // calendar.
  EXPECT_EQ(format_701_date(2024, 2, 31), "2024-02-31");
  EXPECT_EQ(format_701_date(1899, 12, 31), "");
  EXPECT_EQ(format_701_date(2201, 1, 1), "");
  EXPECT_EQ(format_701_date(2024, 0, 1), "");
  EXPECT_EQ(format_701_date(2024, 13, 1), "");
  EXPECT_EQ(format_701_date(2024, 1, 0), "");
  EXPECT_EQ(format_701_date(2024, 1, 32), "");
  std::optional<NameList> five = NameList{"零", "一", "二", "三", "四"};
  // Code 0 means no name even though the list holds one at that index; code 5 is one past the end
  // of five entries.
  EXPECT_EQ(name_for_code(five, 0), "");
  EXPECT_EQ(name_for_code(five, 4), "四");
  EXPECT_EQ(name_for_code(five, 5), "");
  EXPECT_EQ(name_for_code(std::nullopt, 1), "");
}

}  // namespace
}  // namespace vorn::people_io
