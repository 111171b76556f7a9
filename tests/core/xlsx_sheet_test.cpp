// The text side of the xlsx reader: the XML helpers, the shared-string table and the rows of a worksheet.
#include "core/big5.h"
#include "core/xlsx_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xlsx_reader.h"
#include "core/xlsx_xml.h"

namespace vorn::core {
namespace {

// Named entities and numeric references decode; whatever cannot be decoded stays byte for byte
// instead of failing. U+D800 is a surrogate and 0x110000 lies one past the last code point, so
// both stay as written, while 0x10FFFF becomes four UTF-8 bytes. The hex marker must be a
// lower-case x. In "a & b; &lt;" the stray ampersand reaches a semicolon without forming an
// entity, and the real one after it must still decode.
TEST(XlsxXml, Unescape) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&lt;b&gt;", "<b>"},
      {"&#x41;&#66;", "AB"},
      {"&amp;&quot;&apos;", "&\"'"},
      {"&foo;", "&foo;"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#20013;&#x6587;", "中文"},
      {"&#x;&#;&#12a;&#x4G;", "&#x;&#;&#12a;&#x4G;"},
      {"&#99999999999999999999;", "&#99999999999999999999;"},
      {"&#X41;", "&#X41;"},
      {"a & b", "a & b"},
      {"a & b; &lt;", "a & b; <"},
      {"tail &amp", "tail &amp"},
      {"&;", "&;"},
      {"no entities", "no entities"},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_unescape(c.in), c.out) << c.in;
}

// A prefix is cut where an element name starts, after "<" or "</", and up to the first colon, so
// "<a:b:c>" becomes "<b:c>". Attribute names such as xml:space, text such as "a:b", and "<?" or
// "<!" markup keep their colons. A prefix that ends the input leaves a bare "<".
TEST(XlsxXml, StripPrefixes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<x:row r=\"1\"><x:c r=\"A1\"/></x:row>", "<row r=\"1\"><c r=\"A1\"/></row>"},
      {"<?xml version=\"1.0\"?><!DOCTYPE a:b><x:sst>", "<?xml version=\"1.0\"?><!DOCTYPE a:b><sst>"},
      {"<a:b:c>", "<b:c>"},
      {"<x:t xml:space=\"preserve\">a:b</x:t>", "<t xml:space=\"preserve\">a:b</t>"},
      {"<x:br/><x:c\tr=\"B2\">", "<br/><c\tr=\"B2\">"},
      {"text < only", "text < only"},
      {"ends with <x:", "ends with <"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_xml_prefixes(c.in), c.out) << c.in;
    // The in-place variant must agree with the returning one in each case. It needs a writable
    // copy, since the table holds pointers to literals.
    std::string in_place = c.in;
    strip_xml_prefixes_in_place(in_place);
    EXPECT_EQ(in_place, c.out) << c.in;
  }
}

// The input is a start tag without its closing ">". A value counts when it stands in double quotes
// and has its end quote; single quotes or a cut value give nullopt.
TEST(XlsxXml, Attribute) {
  EXPECT_EQ(xml_attribute("<c r=\"B2\" t=\"s\"", "t"), "s");
  EXPECT_EQ(xml_attribute("<c r=\"B2\" t=\"s\"", "r"), "B2");
  EXPECT_EQ(xml_attribute("<c v=\"&amp;\"", "v"), "&amp;");  // raw, not unescaped
  // The name has to match whole: the r at the end of "tr" must not be taken for the attribute r,
  // or a cell could get a wrong position.
  EXPECT_EQ(xml_attribute("<c tr=\"B2\"", "r"), std::nullopt);
  EXPECT_EQ(xml_attribute("<c r='B2'", "r"), std::nullopt);
  EXPECT_EQ(xml_attribute("<c r=\"B2", "r"), std::nullopt);
  // An attribute that is present but empty gives an empty string, which callers can tell from the
  // nullopt of a missing one.
  EXPECT_EQ(xml_attribute("<c r=\"\"", "r"), "");
}

// Malformed bytes turn into U+FFFD, the bytes EF BF BD, and the good text around them survives.
// The number of marks is part of the contract, so the cases pin it as well.
TEST(XlsxXml, Utf8Lossy) {
  EXPECT_EQ(utf8_decode_lossy("中文 ok"), "中文 ok");
  // The literal is split after \xFF because a hex escape takes as many hex digits as follow, and
  // "b" is one.
  EXPECT_EQ(utf8_decode_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_decode_lossy("\xE4\xB8"), "\xEF\xBF\xBD");                              // one cut sequence, one mark
  // After ED a valid second byte ends at 9F, so A0 cannot continue the sequence. Each of the three
  // bytes is then bad by itself and gets its own mark, unlike the cut sequence above.
  EXPECT_EQ(utf8_decode_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(utf8_decode_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  // C0 can start no valid sequence, as it would only encode ASCII in overlong form, and AF is then
  // a lone continuation byte: two marks.
  EXPECT_EQ(utf8_decode_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Cells refer to shared strings by position, so each item must take one slot even when it has no
// text. The texts of rich-text runs are joined, "<tab>" is not mistaken for "<t>", and the item
// without an end still holds the fifth place as an empty string.
TEST(SharedStrings, ReadsItemsInOrder) {
  auto strings = read_shared_strings(
      "<sst count=\"4\"><si><t>甲</t></si>"
      "<si><r><rPr><b/></rPr><t>粗</t></r><r><t xml:space=\"preserve\"> 體 &amp; 字</t></r></si>"
      "<si><t/></si><si><tab>skip</tab><t>x</t></si><si>unclosed<t>y</t>");
  ASSERT_TRUE(strings);
  EXPECT_EQ(*strings, (std::vector<std::string>{"甲", "粗 體 & 字", "", "x", ""}));
  // Empty input is a success with no strings, not an error.
  EXPECT_EQ(*read_shared_strings(""), std::vector<std::string>{});
}

// Each text names its own index, so a looked-up value shows which entry was used. Index 5 and
// above are out of range.
const std::vector<std::string> kShared = {"s0", "s1", "s2", "s3", "s4"};

// Wraps row markup in the smallest worksheet the cases need; the rows go in unchecked, so broken
// markup reaches the reader as written.
std::string sheet(const std::string& rows) { return "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"; }

// A row as its cell values, empty cells included, for compact expectations.
std::vector<std::string> values(const SheetRow& row) {
  std::vector<std::string> out;
  for (const auto& c : row.cells) out.push_back(c.value);
  return out;
}

// One row holds a cell for each way a value can be stored, so a cell that goes wrong must not
// disturb its neighbours.
TEST(SheetRows, CellValuesByType) {
  // A1 takes entry 2 of the shared strings. B1 asks for entry 7 of five and C1 for "x"; both give
  // an empty text while the row still reads. The two texts of D1 are joined, and K1, whose value
  // has no end tag, comes out empty.
  auto rows = read_sheet_rows(sheet("<row r=\"1\">"
                                    "<c r=\"A1\" t=\"s\"><v>2</v></c>"
                                    "<c r=\"B1\" t=\"s\"><v>7</v></c>"
                                    "<c r=\"C1\" t=\"s\"><v>x</v></c>"
                                    "<c r=\"D1\" t=\"inlineStr\"><is><t>行</t><t>內</t></is></c>"
                                    "<c r=\"E1\" t=\"b\"><v>1</v></c>"
                                    "<c r=\"F1\" t=\"b\"><v>0</v></c>"
                                    "<c r=\"G1\" t=\"n\"><v>45292</v></c>"
                                    "<c r=\"H1\"><v>&lt;1&gt;</v></c>"
                                    "<c r=\"I1\" t=\"str\"><f>A1&amp;B1</f><v>s2</v></c>"
                                    "<c r=\"J1\" t=\"s\"/>"
                                    "<c r=\"K1\"><v>open"
                                    "</c></row>"),
                              kShared, 100, 100, false);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = (*rows)[0];
  // I1 stays "s2" because its type is str: the text is the formula's stored result and is not
  // looked up. The escaped H1 comes back decoded.
  EXPECT_EQ(values(r), (std::vector<std::string>{"s2", "", "", "行內", "TRUE", "FALSE", "45292", "<1>", "s2", "", ""}));
  // The type is the t attribute as written, and empty when the cell has none, as for H1.
  EXPECT_EQ(r.cells[0].type, "s");
  EXPECT_EQ(r.cells[3].type, "inlineStr");
  EXPECT_EQ(r.cells[7].type, "");
  // The flag is kept apart from the value: I1 has both a formula and a result.
  EXPECT_TRUE(r.cells[8].formula);
  EXPECT_FALSE(r.cells[6].formula);
}

// A cell counts as a formula when "<f" is followed by white space, "/" or ">", whether or not the
// element has content. "<fx>" and a cut "<f" do not count, and the last case shows that the search
// goes on after a near miss such as "<fo/>".
TEST(SheetRows, FormulaDetection) {
  struct Case {
    const char* content;
    bool formula;
  } cases[] = {{"<f>SUM(A1)</f><v>3</v>", true},
               {"<v>3</v>", false},
               {"<f t=\"shared\" si=\"0\"/>", true},
               {"<f/>", true},
               {"<f\tx=\"1\">", true},
               {"<f\n>", true},
               {"<f\r>", true},
               {"<fx>1</fx>", false},
               {"<v>3</v><f", false},
               {"<fo/><f>1</f>", true}};
  for (const auto& c : cases) {
    auto rows = read_sheet_rows(sheet(std::string("<row><c r=\"B2\">") + c.content + "</c></row>"), {}, 10, 10, false);
    ASSERT_TRUE(rows) << c.content;
    // Column B is index 1; index 0 is the empty cell filled in for the missing A.
    EXPECT_EQ((*rows)[0].cells[1].formula, c.formula) << c.content;
  }
}

// Each case gives the sheet, the three limits and either the error text or the rows expected.
// Messages are compared in full, including the row number they name.
TEST(SheetRows, Cases) {
  struct Case {
    const char* what;
    std::string xml;
    std::size_t max_rows = 100, max_columns = 128;
    bool limit_text = false;
    std::string error = {};                             // empty: reads
    std::vector<std::vector<std::string>> values = {};  // the rows' cell values
    std::vector<std::uint32_t> numbers = {};            // the rows' numbers
  };
  // One byte over the 4,096 limit; substr(1) below gives the longest text that still passes.
  const std::string long_text(4097, 'x');
  // Letters count from A = 1 in base 26: DX is 4 × 26 + 24 = 128, so index 127 and the last of 128
  // columns, while DY is index 128 and refused. In the second case the last cell follows B, the
  // one stored before it, and so replaces "c" in column C. A row without a usable r takes its
  // place among the stored rows: the row after "+7" is number 4, not 8. A second row start before
  // </row> is an error, but a missing </c> merely swallows the cells after it.
  const Case cases[] = {
      {"gaps are filled",
       sheet("<row r=\"1\"><c r=\"A1\"><v>a</v></c><c r=\"C1\"><v>c</v></c><c><v>d</v></c></row>"),
       100,
       128,
       false,
       "",
       {{"a", "", "c", "d"}},
       {1}},
      {"without r the cell follows the last one stored",
       sheet("<row><c><v>a</v></c><c r=\"C1\"><v>c</v></c><c r=\"B1\"><v>b</v></c><c><v>x</v></c></row>"),
       100,
       128,
       false,
       "",
       {{"a", "b", "x"}},
       {1}},
      {"a later cell in the same column wins",
       sheet("<row r=\"4\"><c r=\"A4\"><v>1</v></c><c r=\"a4\"><v>2</v></c></row>"),
       100,
       128,
       false,
       "",
       {{"2"}},
       {4}},
      {"AA3 is column 26",
       sheet("<row r=\"3\"><c r=\"AA3\"><v>z</v></c></row>"),
       100,
       128,
       false,
       "",
       {{"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "z"}},
       {3}},
      {"column 128 of 128", sheet("<row r=\"3\"><c r=\"DY3\"><v>z</v></c></row>"), 100, 128, false,
       "第 3 列超出範本欄位範圍"},
      {"column 127 of 128",
       sheet("<row r=\"3\"><c r=\"DX3\"/></row>"),
       100,
       128,
       false,
       "",
       {std::vector<std::string>(128)},
       {3}},
      {"a long run of letters saturates", sheet("<row r=\"9\"><c r=\"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ9\"/></row>"), 100,
       16384, false, "第 9 列超出範本欄位範圍"},
      {"rows without r are numbered by position",
       sheet("<row><c><v>1</v></c></row><row r=\"x\"></row><row r=\"10\"/><row r=\"+7\"></row><row></row>"),
       100,
       128,
       false,
       "",
       {{"1"}, {}, {}, {}},
       {1, 2, 7, 4}},
      {"self-closing rows do not count",
       sheet("<row r=\"1\"/><row r=\"2\"/><row r=\"3\"><c><v>a</v></c></row>"),
       1,
       128,
       false,
       "",
       {{"a"}},
       {3}},
      {"more rows than the limit", sheet("<row r=\"1\"></row><row r=\"2\"></row><row r=\"3\"></row>"), 2, 128, false,
       "Excel 列數超過匯入上限，請拆分檔案"},
      {"as many rows as the limit",
       sheet("<row r=\"1\"></row><row r=\"2\"></row>"),
       2,
       128,
       false,
       "",
       {{}, {}},
       {1, 2}},
      {"a row without its end", sheet("<row r=\"1\"><c><v>1</v></c>"), 100, 128, false, "Excel 工作表列格式不完整"},
      {"a row left open before the next one",
       sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><row r=\"2\"><c r=\"B2\"><v>2</v></c></row>"), 100, 128, false,
       "Excel 工作表列格式不完整"},
      {"a row left open before a bare one", sheet("<row r=\"1\"><c><v>1</v></c><row><c><v>2</v></c></row>"), 100, 128,
       false, "Excel 工作表列格式不完整"},
      {"a row left open before an empty one", sheet("<row r=\"1\"><c><v>1</v></c><row r=\"2\"/></row>"), 100, 128,
       false, "Excel 工作表列格式不完整"},
      {"a row left open before one on its own line", sheet("<row r=\"1\"><c><v>1</v></c><row\nr=\"2\"></row>"), 100,
       128, false, "Excel 工作表列格式不完整"},
      {"a missing </c> runs to the end of the row",
       sheet("<row r=\"1\"><c r=\"A1\"><v>1</v><c r=\"B1\"><v>2</v></row><row r=\"2\"><c><v>3</v></c></row>"),
       100,
       128,
       false,
       "",
       {{"1"}, {"3"}},
       {1, 2}},
      {"other elements that begin like rows and cells are skipped",
       sheet("<rows><row r=\"1\"><col/><c r=\"B1\"><v>b</v></c><cx/></row></rows><rowBreaks count=\"0\"/>"),
       100,
       128,
       false,
       "",
       {{"", "b"}},
       {1}},
      {"unknown entities are kept",
       sheet("<row><c><v>&foo; &#xD800; &amp;</v></c></row>"),
       100,
       128,
       false,
       "",
       {{"&foo; &#xD800; &"}},
       {1}},
      {"text over 4,096 bytes with the limit on",
       sheet("<row r=\"5\"><c t=\"inlineStr\"><is><t>" + long_text + "</t></is></c></row>"), 100, 128, true,
       "第 5 列有過長的欄位"},
      {"text over 4,096 bytes with the limit off",
       sheet("<row r=\"5\"><c t=\"inlineStr\"><is><t>" + long_text + "</t></is></c></row>"),
       100,
       128,
       false,
       "",
       {{long_text}},
       {5}},
      {"4,096 bytes with the limit on",
       sheet("<row r=\"5\"><c><v>" + long_text.substr(1) + "</v></c></row>"),
       100,
       128,
       true,
       "",
       {{long_text.substr(1)}},
       {5}},
  };
  for (const auto& c : cases) {
    auto rows = read_sheet_rows(c.xml, kShared, c.max_rows, c.max_columns, c.limit_text);
    if (!c.error.empty()) {
      // The check must stop the test here, since a result that holds rows has no error to read.
      // Stopping also leaves the later cases unrun.
      ASSERT_FALSE(rows) << c.what;
      EXPECT_EQ(rows.error().message, c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(rows) << c.what << ": " << rows.error().message;
    // Values and numbers are gathered apart so that each comparison covers all rows of the case,
    // their count included.
    std::vector<std::vector<std::string>> got;
    std::vector<std::uint32_t> numbers;
    for (const auto& r : *rows) {
      got.push_back(values(r));
      numbers.push_back(r.number);
    }
    EXPECT_EQ(got, c.values) << c.what;
    EXPECT_EQ(numbers, c.numbers) << c.what;
  }
}

// The row and string readers match bare element names, so a file with prefixed names has to be
// stripped before either sees it.
TEST(SheetRows, PrefixedElementNamesReadAfterStripping) {
  std::string xml =
      "<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"urn:main\"><x:sheetData>"
      "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" t=\"inlineStr\"><x:is><x:t>乙</x:t>"
      "</x:is></x:c></x:row></x:sheetData></x:worksheet>";
  // The shared strings are a separate text with prefixes of their own and need the same step;
  // otherwise A1 would have nothing to look up.
  auto shared = read_shared_strings(strip_xml_prefixes("<x:sst><x:si><x:t>甲</x:t></x:si></x:sst>"));
  ASSERT_TRUE(shared);
  auto rows = read_sheet_rows(strip_xml_prefixes(xml), *shared, 10, 10, true);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(values((*rows)[0]), (std::vector<std::string>{"甲", "乙"}));
  // Unstripped, the prefixed names are not rows at all.
  EXPECT_TRUE(read_sheet_rows(xml, *shared, 10, 10, true)->empty());
}

// A few bytes of XML must not make the reader store unbounded cells or texts.
TEST(SheetRows, CapsWhatOneSheetMayStore) {
  const std::string big = "Excel 檔案內容過大，請拆分後再匯入";
  // A row of a few bytes that names XFD, index 16,383, makes the reader fill 16,384 cells. 244
  // such rows give 3,997,696 cells and 245 give 4,014,080, so this is the smallest count over the
  // cap.
  std::string wide;
  for (int i = 1; i <= 245; ++i) wide += "<row><c r=\"XFD1\"/></row>";  // 245 × 16,384 cells > 4,000,000
  // The row and column limits are set to the full size of an Excel sheet, so neither can be what
  // refuses the input.
  auto cells = read_sheet_rows(sheet(wide), {}, 1048576, 16384, false);
  ASSERT_FALSE(cells);
  EXPECT_EQ(cells.error().message, big);

  // The text is stored once in the shared strings, but each cell that names it gets its own copy,
  // so the total grows with the cells and not with the XML.
  std::vector<std::string> shared = {std::string(1u << 20, 's')};
  std::string copies = "<row>";
  for (int i = 0; i < 257; ++i) copies += "<c t=\"s\"><v>0</v></c>";  // 257 copies of 1 MiB > 256 MiB
  auto texts = read_sheet_rows(sheet(copies + "</row>"), shared, 1048576, 16384, false);
  ASSERT_FALSE(texts);
  EXPECT_EQ(texts.error().message, big);

  std::string items;
  // The loop includes its upper bound and gives 4,000,001 item starts. None has an end, so the
  // refusal cannot depend on complete items.
  for (int i = 0; i <= 4'000'000; ++i) items += "<si";
  auto strings = read_shared_strings(items);
  ASSERT_FALSE(strings);
  EXPECT_EQ(strings.error().message, big);
}

}  // namespace
}  // namespace vorn::core
