// The xlsx writer: the exact ZIP bytes, the exact part texts, and a round trip through our own reader.
#include "core/xlsx_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/xlsx_reader.h"
#include "core/xlsx_sheet.h"
#include "core/xlsx_xml.h"

namespace vorn::core {
namespace {

// ZIP stores numbers with the low byte first. Each byte passes through unsigned char, because a
// plain char of 0x80 or more could be negative and would set all the higher bits. The bytes 44 33
// give 0x3344.
std::uint32_t u16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
// The low half comes first: 44 33 22 11 gives 0x3344 | 0x1122 << 16 = 0x11223344.
std::uint32_t u32(const std::string& b, std::size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// A filter that accepts any name, so that parts other than worksheets can be looked at too.
bool want_all(std::string_view) { return true; }

// Reads one part back through the reader, so a test that uses it also depends on read_xlsx. A file
// that cannot be read fails the test and gives an empty text; a name that is not there gives
// "<missing>", which shows up plainly in the comparison.
std::string part(const std::string& file, const std::string& name) {
  auto entries = read_xlsx(file, want_all);
  EXPECT_TRUE(entries);
  if (!entries) return {};
  // The text becomes a string of its own here, because entries ends with this function.
  return std::string(xlsx_entry(*entries, name).value_or("<missing>"));
}

// The declaration expected at the start of each part whose full text is compared below.
constexpr const char* kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Columns count from 0, but the letters have no zero digit: after the 26 single letters come 26 ×
// 26 pairs, so 26 is AA, 701 is ZZ and 702 is AAA. Each change of length is tested on both sides.
// XFD is the last column Excel has.
TEST(ColumnLetters, Table) {
  struct Case {
    std::size_t column;
    const char* letters;
  } cases[] = {{0, "A"},   {25, "Z"},   {26, "AA"},   {27, "AB"},    {51, "AZ"},
               {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& c : cases) EXPECT_EQ(column_letters(c.column), c.letters) << c.column;
}

// Markup characters and the double quote are escaped, so one function serves both text and
// double-quoted attributes; the apostrophe can stay as it is in both places.
TEST(XlsxEscape, KeepsWhatXmlCanHold) {
  EXPECT_EQ(xml_escape("A&B <1>"), "A&amp;B &lt;1&gt;");
  EXPECT_EQ(xml_escape("\"it's\""), "&quot;it's&quot;");
  // XML 1.0 has no way to write these control characters, not even as references, so they are
  // dropped. Keeping them would make the part unreadable.
  EXPECT_EQ(xml_escape("a\fb\x01\x1F"), "ab");
  // Tab, line feed and carriage return are the three control characters XML 1.0 allows, and they
  // pass unchanged.
  EXPECT_EQ(xml_escape("t\tl\nr\r"), "t\tl\nr\r");
  EXPECT_EQ(xml_escape("00123 中文"), "00123 中文");
}

// The numbers passed in have all their bytes different, so a swapped field or a wrong byte order
// shows at once.
TEST(ZipHeader, ExactBytes) {
  // After the signature come the version needed (20), the UTF-8 name flag, deflate as the method,
  // a fixed time and date, the CRC-32, the compressed size, the size, the name's length and an
  // extra length of 0. The literal holds zero bytes, so its length of 30 must be given or the
  // string would end at the first of them.
  std::string local = write_zip_header(kZipLocalSignature, false, 0x11223344, 0x0A0B0C0D, 0x01020304, 0x0506);
  EXPECT_EQ(local, std::string("PK\x03\x04"
                               "\x14\x00"
                               "\x00\x08"
                               "\x08\x00"
                               "\x00\x00"
                               "\x21\x00"
                               "\x44\x33\x22\x11"
                               "\x0D\x0C\x0B\x0A"
                               "\x04\x03\x02\x01"
                               "\x06\x05"
                               "\x00\x00",
                               30));
  std::string central = write_zip_header(kZipCentralSignature, true, 0x11223344, 0x0A0B0C0D, 0x01020304, 0x0506);
  // The central form differs by its signature and by one more field, the version made by, put in
  // right after it. That makes 32 bytes, so 14 of the 46 fixed bytes of a directory entry are not
  // part of this result.
  EXPECT_EQ(central, std::string("PK\x01\x02\x14\x00", 6) + local.substr(4));
}

// Walks the container as any ZIP reader would and checks every header field the writer fixes.
TEST(WriteXlsx, ContainerLayout) {
  // One visible and one hidden sheet: hiding must not leave a sheet out of the container.
  XlsxSheet a{.name = "人員", .rows = {{"編號", "姓名"}, {"1", "王小明"}}};
  XlsxSheet b{.name = "選項", .rows = {{"在職"}}, .hidden = true};
  std::string file = write_xlsx({a, b});
  // The order counts: the walk below takes the directory entries one after another and compares
  // each with the next name here.
  const std::vector<std::string> expected = {"[Content_Types].xml",        "_rels/.rels",   "xl/workbook.xml",
                                             "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                                             "xl/worksheets/sheet2.xml"};
  // The end record has 22 bytes when the archive carries no comment, so it can be found from the
  // back of the file without a search.
  std::size_t end = file.size() - 22;
  ASSERT_EQ(u32(file, end), 0x06054B50u);
  EXPECT_EQ(u32(file, end + 4), 0u);  // both disk numbers
  EXPECT_EQ(u16(file, end + 8), expected.size());
  EXPECT_EQ(u16(file, end + 10), expected.size());
  std::size_t directory = u32(file, end + 16);
  // The recorded size must reach exactly to the end record, which leaves no room for stray bytes
  // between them.
  EXPECT_EQ(u32(file, end + 12), end - directory);
  EXPECT_EQ(u16(file, end + 20), 0u);

  // Two positions move together: p through the directory, and local through the headers and data
  // from the start of the file. Both advance by computed lengths, so one wrong size makes the next
  // entry fail.
  std::size_t p = directory, local = 0;
  for (const auto& name : expected) {
    ASSERT_EQ(u32(file, p), 0x02014B50u) << name;
    EXPECT_EQ(u16(file, p + 4), 20u);
    EXPECT_EQ(u16(file, p + 6), 20u);
    // Bit 11 of the flags says that names are UTF-8; method 8, below, is deflate.
    EXPECT_EQ(u16(file, p + 8), 0x0800u);
    EXPECT_EQ(u16(file, p + 10), 8u);
    EXPECT_EQ(u32(file, p + 12), 0x00210000u);  // time 0, date 1980-01-01
    // No extra field and no comment, so an entry is 46 bytes plus its name, which the step at the
    // end of the loop relies on. The disk number and the attributes are zero as well.
    EXPECT_EQ(u16(file, p + 30), 0u);
    EXPECT_EQ(u16(file, p + 32), 0u);
    EXPECT_EQ(u16(file, p + 34), 0u);
    EXPECT_EQ(u16(file, p + 36), 0u);
    EXPECT_EQ(u32(file, p + 38), 0u);
    EXPECT_EQ(u32(file, p + 42), local) << name;
    std::size_t n = u16(file, p + 28);
    EXPECT_EQ(file.substr(p + 46, n), name);
    // The local header repeats the central entry's fields without version made by.
    EXPECT_EQ(file.substr(local, 4), "PK\x03\x04");
    // These 26 bytes run from the version needed to the extra length. They start at 4 in the local
    // header and at 6 in the central one, which has two bytes more before them.
    EXPECT_EQ(file.substr(local + 4, 26), file.substr(p + 6, 26)) << name;
    EXPECT_EQ(file.substr(local + 30, n), name);
    std::uint32_t crc = u32(file, p + 16), csize = u32(file, p + 20), size = u32(file, p + 24);
    // The part comes back unpacked, so its length is held against the uncompressed size, and zlib
    // works out the CRC-32 afresh instead of trusting the reader.
    std::string data = part(file, name);
    EXPECT_EQ(data.size(), size);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()), crc) << name;
    // Header, name and packed data follow each other directly, with no padding and no data
    // descriptor, so the sum gives the offset the next entry must record.
    local += 30 + n + csize;
    p += 46 + n;
  }
  // The last packed part ends where the directory begins, and the directory ends where the end
  // record begins: the whole file is accounted for.
  EXPECT_EQ(local, directory);
  EXPECT_EQ(p, end);
}

// These parts depend on the number, names and hidden state of the sheets, not on their cells. The
// ampersand in the first name tests escaping inside an attribute; the second sheet has no rows.
TEST(WriteXlsx, FixedParts) {
  XlsxSheet a{.name = "A&B", .rows = {{"h"}}};
  XlsxSheet b{.name = "隱藏", .rows = {}, .hidden = true};
  std::string file = write_xlsx({a, b});
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  // Each sheet needs an Override of its own here, because the default for .xml is a plain XML type
  // that does not mark a worksheet.
  EXPECT_EQ(part(file, "[Content_Types].xml"),
            std::string(kDecl) +
                R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                R"(<Default Extension="xml" ContentType="application/xml"/>)"
                R"(<Override PartName="/xl/workbook.xml" ContentType=")" +
                ct +
                R"(sheet.main+xml"/>)"
                R"(<Override PartName="/xl/styles.xml" ContentType=")" +
                ct +
                R"(styles+xml"/>)"
                R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType=")" +
                ct +
                R"(worksheet+xml"/>)"
                R"(<Override PartName="/xl/worksheets/sheet2.xml" ContentType=")" +
                ct +
                R"(worksheet+xml"/>)"
                "</Types>");
  EXPECT_EQ(part(file, "_rels/.rels"),
            std::string(kDecl) +
                R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                R"(<Relationship Id="rId1" )"
                R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
                R"(Target="xl/workbook.xml"/></Relationships>)");
  // The r:id of a sheet must match an Id in the relationships part checked next; that link leads
  // from the sheet's name to its file.
  EXPECT_EQ(part(file, "xl/workbook.xml"),
            std::string(kDecl) +
                R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
                R"(<sheet name="A&amp;B" sheetId="1" r:id="rId1"/>)"
                R"(<sheet name="隱藏" sheetId="2" state="hidden" r:id="rId2"/></sheets></workbook>)");
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Sheets take rId1 upward in their order and the styles take the number after them, rId3 for two
  // sheets, so the ids cannot clash when the number of sheets changes.
  EXPECT_EQ(part(file, "xl/_rels/workbook.xml.rels"),
            std::string(kDecl) +
                R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                R"(<Relationship Id="rId1" Type=")" +
                rel +
                R"(worksheet" Target="worksheets/sheet1.xml"/>)"
                R"(<Relationship Id="rId2" Type=")" +
                rel +
                R"(worksheet" Target="worksheets/sheet2.xml"/>)"
                R"(<Relationship Id="rId3" Type=")" +
                rel + R"(styles" Target="styles.xml"/></Relationships>)");
  // Cells refer to cellXfs by position: s="1" is the bold header and s="2" the ordinary text cell,
  // so a format put in before them would change every cell. Number format 49 is the built-in text
  // format, which keeps an entry such as 00123 from turning into a number.
  EXPECT_EQ(part(file, "xl/styles.xml"),
            std::string(kDecl) +
                R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>)"
                R"(<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
                R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
                R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
                R"(<borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs>)"
                R"(<cellXfs count="3"><xf/><xf fontId="1" numFmtId="49" applyFont="1" applyNumberFormat="1"/>)"
                R"(<xf numFmtId="49" applyNumberFormat="1"/></cellXfs></styleSheet>)");
  // A sheet without rows is still written, without a pane.
  EXPECT_EQ(part(file, "xl/worksheets/sheet2.xml"),
            std::string(kDecl) + R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                                 "<sheetData></sheetData></worksheet>");
}

// The sheet brings together an empty text inside a row, characters to escape or drop, a row
// without cells, two validations out of column order, and fewer widths than columns.
TEST(WriteXlsx, Worksheet) {
  XlsxSheet s{.name = "人員",
              .rows = {{"編號", "", "備註"}, {"00123", "A&B <1>", "x\fy"}, {}},
              .validations = {{2, "\"在職,離職\""}, {0, "選項!$A$1:$A$3"}},
              .widths = {12.0f, 8.45f}};
  const std::string ns = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  // The empty B1 writes no cell, but the empty third row is still written. Validations keep the
  // order given and cover rows 2 to 1000, below the header. The second width prints as 8.4 because
  // the float nearest to 8.45 is slightly below it. The third column has no width and so no col
  // element.
  EXPECT_EQ(part(write_xlsx({s}), "xl/worksheets/sheet1.xml"),
            std::string(kDecl) + ns +
                R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" )"
                R"(activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)"
                R"(<cols><col min="1" max="1" width="12.0" style="2" customWidth="1"/>)"
                R"(<col min="2" max="2" width="8.4" style="2" customWidth="1"/></cols>)"
                R"(<sheetData><row r="1">)"
                R"(<c r="A1" t="inlineStr" s="1"><is><t xml:space="preserve">編號</t></is></c>)"
                R"(<c r="C1" t="inlineStr" s="1"><is><t xml:space="preserve">備註</t></is></c></row>)"
                R"(<row r="2"><c r="A2" t="inlineStr" s="2"><is><t xml:space="preserve">00123</t></is></c>)"
                R"(<c r="B2" t="inlineStr" s="2"><is><t xml:space="preserve">A&amp;B &lt;1&gt;</t></is></c>)"
                R"(<c r="C2" t="inlineStr" s="2"><is><t xml:space="preserve">xy</t></is></c></row>)"
                R"(<row r="3"></row></sheetData>)"
                R"(<dataValidations count="2">)"
                R"(<dataValidation type="list" allowBlank="1" showErrorMessage="1" sqref="C2:C1000">)"
                R"(<formula1>&quot;在職,離職&quot;</formula1></dataValidation>)"
                R"(<dataValidation type="list" allowBlank="1" showErrorMessage="1" sqref="A2:A1000">)"
                R"(<formula1>選項!$A$1:$A$3</formula1></dataValidation></dataValidations></worksheet>)");
}

// The header row counts from 0 and the rows up to and including it are frozen: header row 2 gives
// ySplit 3, and the scrolling part starts at A4. Without a row at that index, as in the second and
// last of the short sheets, there is nothing to freeze and no sheetViews at all.
TEST(WriteXlsx, FrozenPaneFollowsTheHeaderRow) {
  struct Case {
    std::size_t rows, header_row;
    const char* pane;  // nullptr: none
  } cases[] = {{3, 0, R"(<pane ySplit="1" topLeftCell="A2" )"},
               {1, 0, R"(<pane ySplit="1" topLeftCell="A2" )"},  // a template: only its header row
               {0, 0, nullptr},
               {4, 2, R"(<pane ySplit="3" topLeftCell="A4" )"},
               {2, 2, nullptr}};
  for (const auto& c : cases) {
    // Each row holds a single cell, so the header row has exactly one cell with the header style.
    XlsxSheet s{.name = "S", .rows = std::vector<std::vector<std::string>>(c.rows, {"v"}), .header_row = c.header_row};
    std::string xml = part(write_xlsx({s}), "xl/worksheets/sheet1.xml");
    if (c.pane)
      EXPECT_NE(xml.find(c.pane), std::string::npos) << c.rows << "/" << c.header_row;
    else
      EXPECT_EQ(xml.find("<sheetViews>"), std::string::npos) << c.rows << "/" << c.header_row;
    // Only the header row is bold.
    if (c.rows > c.header_row) {
      // The cell name counts from 1, hence the added one.
      std::string header = "<c r=\"A" + std::to_string(c.header_row + 1) + "\" t=\"inlineStr\" s=\"1\">";
      EXPECT_NE(xml.find(header), std::string::npos);
      // The first and the last match are the same place, so no second cell has the header style.
      EXPECT_EQ(xml.find("s=\"1\""), xml.rfind("s=\"1\""));
    }
  }
}

TEST(WriteXlsx, RoundTripThroughTheReader) {
  // Texts that a spreadsheet or a second round of decoding could change: leading zeros, quotes,
  // line breaks, outer spaces, a character of four UTF-8 bytes, a text that looks like a formula
  // and one that already looks escaped. "&amp; stays literal" must be escaped once and decoded
  // once. The gaps and the empty row test positions.
  std::vector<std::vector<std::string>> rows = {
      {"編號", "姓名", "卡號", "備註"},
      {"00123", "王小明", "12:00345", "A&B <1> \"q\" 'a'"},
      {"2", "", "", "line\nbreak\ttab"},
      {},
      {"", "", "", "only D"},
      {"&amp; stays literal", "𠀀 beyond the BMP", "=SUM(A1)", "  padded  "},
  };
  XlsxSheet people{.name = "人員", .rows = rows, .widths = {10.0f}};
  XlsxSheet options{.name = "選項", .rows = {{"在職"}, {"離職"}}, .hidden = true};
  std::string file = write_xlsx({people, options});

  auto entries = read_xlsx(file, is_sheet_part);
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 2u);  // no shared strings: every cell is an inline string
  // The same steps as for a foreign file: pick the part, strip prefixes, read the rows. The shared
  // strings are empty and the text limit is on, so the texts must come from the cells themselves.
  auto read = read_sheet_rows(strip_xml_prefixes(*xlsx_entry(*entries, "xl/worksheets/sheet1.xml")), {}, 100, 16, true);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), rows.size());
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const auto& got = (*read)[j];
    // The empty fourth row is stored and keeps its number, so the rows after it do not move up.
    EXPECT_EQ(got.number, j + 1);
    // Trailing empty texts write no cell, so the read row ends at the last non-empty one.
    std::vector<std::string> want = rows[j];
    while (!want.empty() && want.back().empty()) want.pop_back();
    std::vector<std::string> values;
    for (const auto& c : got.cells) {
      values.push_back(c.value);
      // An empty value in a read row is a gap the reader filled, and such a cell has no type. The
      // row with "only D" has three of them before its text.
      EXPECT_EQ(c.type, c.value.empty() ? "" : "inlineStr");
      EXPECT_FALSE(c.formula);
    }
    EXPECT_EQ(values, want) << "row " << j + 1;
  }
  // This sheet is read without stripping, which works because the writer uses no prefixes.
  auto second = read_sheet_rows(*xlsx_entry(*entries, "xl/worksheets/sheet2.xml"), {}, 100, 16, true);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ((*second)[1].cells.at(0).value, "離職");
}

// A sheet far larger than one piece of the streamed deflate still comes out whole, with the right CRC-32.
TEST(WriteXlsx, LargeSheetStreamsWhole) {
  XlsxSheet big{.name = "人員"};
  // The names vary so that the text does not repeat itself row by row. The product stays within an
  // int: 29,999 × 7,919 = 237,562,081. Four rows in five have an empty third text.
  for (int i = 0; i < 30000; ++i)
    big.rows.push_back({std::to_string(i), "姓名" + std::to_string(i * 7919 % 100003), i % 5 ? "" : "備註 & <x>"});
  std::string file = write_xlsx({big});
  auto entries = read_xlsx(file, is_sheet_part);
  ASSERT_TRUE(entries) << entries.error().message;
  std::string xml(*xlsx_entry(*entries, "xl/worksheets/sheet1.xml"));
  // Guards the premise of the test: if the sheet became smaller, the checks below would pass
  // without having tested a long stream.
  EXPECT_GT(xml.size(), 4u << 20);

  // The directory's offset stands 16 bytes into the end record. From there each entry is skipped
  // by its 46 fixed bytes and its name.
  std::size_t end = file.size() - 22, p = u32(file, end + 16);
  for (int i = 0; i < 5; ++i) p += 46 + u16(file, p + 28);  // the sixth entry is the sheet
  ASSERT_EQ(file.substr(p + 46, u16(file, p + 28)), "xl/worksheets/sheet1.xml");
  // The recorded checksum is of the unpacked text, so a piece lost, doubled or out of order would
  // change it.
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(xml.data()), xml.size()), u32(file, p + 16));

  auto rows = read_sheet_rows(xml, {}, 1048576, 16384, false);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 30000u);
  // The first rows, the last one and some between, with 0 and 25000 among the rows that have a
  // third text.
  for (int i : {0, 1, 4999, 25000, 29999}) {
    const auto& row = (*rows)[i];
    // The empty third text wrote no cell and nothing follows it, so those rows end after two
    // cells.
    ASSERT_EQ(row.cells.size(), i % 5 ? 2u : 3u) << i;
    EXPECT_EQ(row.cells[0].value, std::to_string(i));
    EXPECT_EQ(row.cells[1].value, "姓名" + std::to_string(i * 7919 % 100003));
    if (i % 5 == 0) {
      EXPECT_EQ(row.cells[2].value, "備註 & <x>");
    }
  }
}

}  // namespace
}  // namespace vorn::core
