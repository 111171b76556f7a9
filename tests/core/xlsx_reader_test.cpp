// The container side of the xlsx reader, against ZIP files built byte by byte here, so each case shows exactly
// the structure it exercises (comments, data descriptors, methods, bad offsets).
#include "core/xlsx_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::core {
namespace {

// Low byte first, as ZIP stores its numbers. Higher bits are dropped without notice, so a value
// above 65,535 is written as its remainder.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first too, so 0x04034B50 becomes the bytes 50 4B 03 04, the "PK" mark of a
// local header.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// Overwrites four bytes in place, so the file keeps its length and other offsets computed
// beforehand stay right. The field must lie wholly inside the text.
void set32(std::string& out, std::size_t at, std::uint32_t v) {
  std::string b;
  put32(b, v);
  out.replace(at, 4, b);
}

std::string deflate_raw(const std::string& data) {
  z_stream zs{};
  // Negative window bits give a bare deflate stream without the zlib header and checksum, which is
  // the form a ZIP entry of method 8 holds.
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size for this stream, so the single deflate call with
  // Z_FINISH below has room to end it.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = data.size();
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = out.size();
  deflate(&zs, Z_FINISH);
  // The bound is usually larger than the result. Without this cut the spare zero bytes would be
  // counted in the entry's compressed size.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// One entry of a hand-built ZIP file.
struct Part {
  std::string name;
  std::string data;         // uncompressed
  int method = 8;           // 0 stored, 8 deflate, anything else written as is (stored bytes)
  bool descriptor = false;  // local header without sizes, a data descriptor after the data
  // Goes into the local header or descriptor and into the central entry alike, so the two agree
  // with each other and only the data contradicts them.
  std::optional<std::uint32_t> declared = std::nullopt;  // the uncompressed size written, when it should differ
  // Replaces the body only. The checksum and uncompressed size still come from data, so the entry
  // goes on claiming the original content.
  std::optional<std::string> compressed = std::nullopt;  // the stored bytes, when they should differ
};

// A ZIP file as a spreadsheet program writes one, optionally with a trailing comment and a prefix before it.
std::string make_zip(const std::vector<Part>& parts, const std::string& comment = "") {
  // Local entries go straight into out while their directory records gather in central, which is
  // appended once the last entry is in place.
  std::string out, central;
  for (const auto& p : parts) {
    // Only method 8 compresses. With method 12 the plain bytes are written under that number, so
    // the number alone is what a reader can object to.
    std::string body = p.compressed ? *p.compressed : p.method == 8 ? deflate_raw(p.data) : p.data;
    auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(p.data.data()), p.data.size()));
    std::uint32_t size = p.declared.value_or(p.data.size());
    // Must be taken before the local header is appended, because the central entry points at the
    // header's first byte.
    auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034B50);
    put16(out, 20);
    // Flag bit 3 announces that checksum and sizes follow the data. The local fields are then
    // zero, and the central entry below carries the real values in either case.
    put16(out, p.descriptor ? 0x0008 : 0);
    put16(out, p.method);
    put32(out, 0);  // time and date
    put32(out, p.descriptor ? 0 : crc);
    put32(out, p.descriptor ? 0 : body.size());
    put32(out, p.descriptor ? 0 : size);
    put16(out, p.name.size());
    put16(out, 4);  // an extra field the reader must step over
    out += p.name;
    // An extra field with an id and a zero length, four bytes in all. The central entry declares
    // no extra field, so the start of the data has to be worked out from the local header's own
    // lengths.
    out += std::string("\xFE\xCA\x00\x00", 4);
    out += body;
    if (p.descriptor) {
      put32(out, 0x08074B50);
      put32(out, crc);
      put32(out, body.size());
      put32(out, size);
    }
    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 20);
    put16(central, p.descriptor ? 0x0008 : 0);
    put16(central, p.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, body.size());
    put32(central, size);
    put16(central, p.name.size());
    // Extra field length, comment length, disk number and attributes are all zero. The fixed part
    // of the entry is thus 46 bytes with only the name after it, which the offset arithmetic in
    // the tests relies on.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += p.name;
  }
  // Where the directory starts, noted before it is appended; the end record below needs it.
  auto directory = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054B50);
  put32(out, 0);
  put16(out, parts.size());
  put16(out, parts.size());
  put32(out, central.size());
  put32(out, directory);
  // The field has 16 bits but the whole comment follows it: for 69,999 bytes it says 4,463.
  put16(out, comment.size());
  out += comment;
  return out;
}

const std::string kSheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
const std::string kStrings = "<sst><si><t>名稱</t></si></sst>";

// The second sheet is stored and the others are deflated, so one file covers both methods. The
// content types part is there to be passed over by both part tests.
std::vector<Part> workbook_parts() {
  return {{.name = "[Content_Types].xml", .data = "<Types/>"},
          {.name = "xl/workbook.xml", .data = "<workbook/>"},
          {.name = "xl/sharedStrings.xml", .data = kStrings},
          {.name = "xl/worksheets/sheet1.xml", .data = kSheet},
          {.name = "xl/worksheets/sheet2.xml", .data = kSheet, .method = 0}};
}

bool want_all(std::string_view) { return true; }

// Keeps the order of the entries, so comparing the result checks the order as well as the
// selection.
std::vector<std::string> names(const std::vector<XlsxEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(ReadXlsx, TakesOutOnlyTheWantedPartsInDirectoryOrder) {
  std::string file = make_zip(workbook_parts());
  auto sheets = read_xlsx(file, is_sheet_part);
  ASSERT_TRUE(sheets) << sheets.error().message;
  EXPECT_EQ(names(*sheets),
            (std::vector<std::string>{"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}));
  EXPECT_EQ(xlsx_entry(*sheets, "xl/sharedStrings.xml"), kStrings);
  EXPECT_EQ(xlsx_entry(*sheets, "xl/worksheets/sheet2.xml"), kSheet);  // the stored one
  // The file does hold this part, but is_sheet_part turned it down, so it is absent from the
  // result.
  EXPECT_EQ(xlsx_entry(*sheets, "xl/workbook.xml"), std::nullopt);

  auto roster = read_xlsx(file, is_workbook_part);
  ASSERT_TRUE(roster);
  EXPECT_EQ(names(*roster),
            (std::vector<std::string>{"xl/workbook.xml", "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}));
}

TEST(ReadXlsx, PartTests) {
  // The workbook test takes only sheet1 of the sheets, while the sheet test takes any number or
  // none. Case matters, and the name must end in .xml, which keeps the .rels files out.
  struct Case {
    const char* name;
    bool workbook;
    bool sheet;
  } cases[] = {{"xl/workbook.xml", true, false},
               {"xl/sharedStrings.xml", true, true},
               {"xl/worksheets/sheet1.xml", true, true},
               {"xl/worksheets/sheet12.xml", false, true},
               {"xl/worksheets/sheet.xml", false, true},
               {"xl/worksheets/sheet1.xml.rels", false, false},
               {"xl/worksheets/_rels/sheet1.xml.rels", false, false},
               {"XL/workbook.xml", false, false},
               {"xl/styles.xml", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_workbook_part(c.name), c.workbook) << c.name;
    EXPECT_EQ(is_sheet_part(c.name), c.sheet) << c.name;
  }
}

TEST(ReadXlsx, ContainerCases) {
  const std::string invalid = invalid_xlsx_error();
  // The text is pinned once here; the cases below compare with the variable.
  EXPECT_EQ(invalid, "不是有效的 Excel（.xlsx）檔案");
  const std::string big = "Excel 檔案內容過大，請拆分後再匯入";
  const std::string method = "Excel 檔案使用不支援的壓縮方式；請另存為 CSV 再匯入";
  const std::string good = make_zip(workbook_parts());
  const std::string sheet_only = make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet}});

  struct Case {
    const char* what;
    std::string file;
    std::string error;  // empty: opens, and sheet1 reads back
  };
  // Offsets into sheet_only: its end record is the last 22 bytes, its one central entry the 46 + 24 before.
  const std::size_t end_record = sheet_only.size() - 22, central = end_record - 46 - 24;
  std::string bad_central = sheet_only;
  bad_central[central] = 'Q';
  std::string bad_local = sheet_only;
  bad_local[0] = 'Q';
  std::string directory_past_end = sheet_only;
  // The end record's directory offset sits 16 bytes in. Set to the file's size, it leaves no byte
  // for an entry to be read from.
  set32(directory_past_end, end_record + 16, sheet_only.size());
  std::string local_past_end = sheet_only;
  // The local header offset is the last fixed field of the central entry, at byte 42.
  set32(local_past_end, central + 42, 0x7FFFFFF0);
  std::string data_past_end = sheet_only;
  set32(data_past_end, central + 20, 0x00FFFFFF);  // compressed size
  // With no comment, the missing byte leaves 21 of the end record's 22 bytes.
  std::string truncated = good.substr(0, good.size() - 1);
  const auto size = static_cast<std::uint32_t>(kSheet.size());

  // Pairs of cases mark the limits. An end record that starts 70,021 bytes before the end is
  // found, one at 70,022 is not. A declared 64 MiB passes the size limit and fails only because
  // the data is shorter; one byte more gets the message about size. An unsupported method matters
  // only on a wanted part.
  const Case cases[] = {
      {"21 bytes", std::string(21, '\0'), invalid},
      {"a text file", std::string(400, 'x') + "\n", invalid},
      {"no entries", make_zip({}), ""},
      {"60,000-byte comment", make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet}}, std::string(60000, 'c')),
       ""},
      {"69,999-byte comment", make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet}}, std::string(69999, 'c')),
       ""},
      {"70,000-byte comment", make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet}}, std::string(70000, 'c')),
       invalid},
      {"data descriptors", make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet, .descriptor = true}}), ""},
      {"stored data descriptors",
       make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet, .method = 0, .descriptor = true}}), ""},
      {"method 12 on a wanted part", make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet, .method = 12}}),
       method},
      {"method 12 on an unwanted part",
       make_zip({{.name = "xl/media/image1.bin", .data = "zz", .method = 12},
                 {.name = "xl/worksheets/sheet1.xml", .data = kSheet}}),
       ""},
      {"declares 64 MiB", make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet, .declared = 64u << 20}}),
       invalid},
      {"declares 64 MiB + 1",
       make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet, .declared = (64u << 20) + 1}}), big},
      {"declares one byte more", make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet, .declared = size + 1}}),
       invalid},
      {"declares one byte less", make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet, .declared = size - 1}}),
       invalid},
      {"stored, declares one byte less",
       make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet, .method = 0, .declared = size - 1}}), invalid},
      {"corrupt deflate",
       make_zip({{.name = "xl/worksheets/sheet1.xml", .data = kSheet, .compressed = std::string(20, '\xFF')}}),
       invalid},
      {"deflate cut short",
       make_zip(
           {{.name = "xl/worksheets/sheet1.xml", .data = kSheet, .compressed = deflate_raw(kSheet).substr(0, 30)}}),
       invalid},
      {"bad central signature", bad_central, invalid},
      {"bad local signature", bad_local, invalid},
      {"directory past the end", directory_past_end, invalid},
      {"local header past the end", local_past_end, invalid},
      {"data past the end", data_past_end, invalid},
      {"last byte cut off", truncated, invalid},
  };
  for (const auto& c : cases) {
    auto r = read_xlsx(c.file, is_sheet_part);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message;
      // The file without entries opens with an empty list, so there is no sheet to look up.
      if (!r->empty()) {
        EXPECT_EQ(xlsx_entry(*r, "xl/worksheets/sheet1.xml"), kSheet) << c.what;
      }
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message, c.error) << c.what;
    }
  }
}

// The first three bytes are a valid character and stay. FF can never occur in UTF-8 and becomes
// U+FFFD, the bytes EF BF BD.
TEST(ReadXlsx, EntryNamesAreReadAsUtf8WithInvalidBytesReplaced) {
  std::string file = make_zip({{.name = "xl/\xE5\xB7\xA5\xFF.xml", .data = "x"}});
  auto r = read_xlsx(file, want_all);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].name, "xl/工\xEF\xBF\xBD.xml");
}

// Several parts that each stay under the part limit still may not add up to more than one read may hold.
TEST(ReadXlsx, CapsTheTotalInflatedBytesOfOneRead) {
  // 60 MiB is below the 64 MiB limit for a part, and a run of one character deflates to a small
  // file.
  Part part{.name = "xl/worksheets/sheet1.xml", .data = std::string(60u << 20, '0')};
  std::string file = make_zip({part});
  // Four more central entries pointing at the same local header: five parts of 60 MiB each.
  std::size_t end = file.size() - 22;
  // The fixed 46 bytes and the name, since make_zip writes no extra field or comment there. With
  // no file comment either, the entry ends right where the 22-byte end record begins.
  std::size_t entry_size = 46 + part.name.size();
  std::string entry = file.substr(end - entry_size, entry_size);
  // Keeps the local header, the data and the first central entry but drops the end record, which
  // must come after the added entries and is rebuilt below.
  std::string many = file.substr(0, end);
  for (int i = 0; i < 4; ++i) many += entry;
  std::string tail;
  put32(tail, 0x06054B50);
  put32(tail, 0);
  put16(tail, 5);
  put16(tail, 5);
  put32(tail, entry_size * 5);
  // The directory still starts at the first entry, because the copies were added after it.
  put32(tail, end - entry_size);
  put16(tail, 0);
  many += tail;
  // Five times 60 MiB is 300 MiB, while no single part breaks its own limit.
  auto r = read_xlsx(many, is_sheet_part);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Excel 檔案內容過大，請拆分後再匯入");

  // Four of them (240 MiB) are still read.
  many.replace(many.size() - 14, 4, std::string("\x04\x00\x04\x00", 4));  // both entry counts
  // Only the counts changed: the fifth entry's bytes and the directory size for five are still
  // there, so the count decides how many are read. All four share one name and are returned
  // separately.
  auto four = read_xlsx(many, is_sheet_part);
  ASSERT_TRUE(four) << four.error().message;
  EXPECT_EQ(four->size(), 4u);
}

}  // namespace
}  // namespace vorn::core
