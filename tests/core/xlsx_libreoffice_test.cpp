// Interoperability with a real spreadsheet program: what our writer produces opens in LibreOffice Calc with the
// same cells, and a workbook saved by LibreOffice reads back in our reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/xlsx.h"
#include "support/libreoffice.h"
#include "support/temp_dir.h"

namespace vorn::core {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(VORN_CORE_FIXTURES);

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using test::convert_with_libreoffice;
using test::find_libreoffice;
using test::parse_csv;

TEST(XlsxLibreOffice, WorkbookWeWriteOpensWithTheSameCells) {
  std::string office = find_libreoffice();
  if (office.empty()) GTEST_SKIP() << "libreoffice is not installed (scripts/setup installs libreoffice-calc)";
  test::TempDir tmp;
  const std::vector<std::vector<std::string>> rows = {
      {"編號", "姓名", "卡號", "備註"},
      {"00123", "王小明", "4294967295123", "A&B <1>"},
      {"2", "", "=SUM(A1:A2)", "逗號, 與 \"引號\""},
      {"", "陳大文", "", "兩\n行"},
      {"0.50", "𠀀", "TRUE", "2024-01-02"},
  };
  XlsxSheet people{.name = "人員", .rows = rows, .validations = {{3, "選項!$A$1:$A$2"}}, .widths = {12.0f, 20.5f}};
  XlsxSheet options{.name = "選項", .rows = {{"在職"}, {"離職"}}, .hidden = true};
  fs::path book = tmp.file("people.xlsx");
  {
    std::ofstream out(book, std::ios::binary);
    std::string bytes = write_xlsx({people, options});
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // UTF-8, comma, double quotes: every cell must come back as the text written, none turned into a number,
  // a date or a formula.
  fs::path csv = convert_with_libreoffice(tmp, office, book, "csv:Text - txt - csv (StarCalc):44,34,76,1", "csv");
  ASSERT_TRUE(fs::exists(csv));
  auto got = parse_csv(read_file(csv));
  std::vector<std::vector<std::string>> want = rows;
  for (auto& r : want)
    while (!r.empty() && r.back().empty()) r.pop_back();
  EXPECT_EQ(got, want);

  // The flat document shows that Calc took the second sheet as hidden and the drop-down list as a list of the
  // options sheet's cells. (A headless conversion keeps no view settings, so the frozen pane cannot be seen here.)
  fs::path flat = convert_with_libreoffice(tmp, office, book, "fods", "fods");
  std::string doc = read_file(flat);
  EXPECT_NE(doc.find("table:display=\"false\""), std::string::npos);
  EXPECT_NE(doc.find("table:condition=\"of:cell-content-is-in-list([$選項.$A$1:.$A$2])\""), std::string::npos);
}

// tests/core/fixtures/libreoffice_people.xlsx was saved by LibreOffice Calc 7.4 from the flat document beside it:
//   libreoffice --headless --convert-to 'xlsx:Calc MS Excel 2007 XML' libreoffice_people.fods
// It uses shared strings, numeric cells, a date, booleans stored as numbers, a formula and gaps.
TEST(XlsxLibreOffice, WorkbookSavedByLibreOfficeReads) {
  std::string file = read_file(kFixtures / "libreoffice_people.xlsx");
  ASSERT_FALSE(file.empty());
  auto entries = read_xlsx(file, is_sheet_part);
  ASSERT_TRUE(entries) << entries.error().message;
  auto strings = read_shared_strings(strip_xml_prefixes(xlsx_entry(*entries, "xl/sharedStrings.xml").value()));
  ASSERT_TRUE(strings);
  auto rows = read_sheet_rows(strip_xml_prefixes(xlsx_entry(*entries, "xl/worksheets/sheet1.xml").value()), *strings,
                              15501, 128, true);
  ASSERT_TRUE(rows) << rows.error().message;

  std::vector<std::vector<std::string>> values;
  std::vector<std::uint32_t> numbers;
  for (const auto& r : *rows) {
    numbers.push_back(r.number);
    values.emplace_back();
    for (const auto& c : r.cells) values.back().push_back(c.value);
  }
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(values, (std::vector<std::vector<std::string>>{
                        {"編號", "姓名", "到職日", "在職", "次號", "備註"},
                        {"00123", "王小明", "45293", "1", "43", "A&B <1>", "42"},
                        {"7", "陳大文", "", "0", "", "1.5"},
                        {"", "", "", "只有 D"},
                    }));
  const auto& second = (*rows)[1].cells;
  EXPECT_EQ(second[0].type, "s");
  EXPECT_EQ(second[2].type, "n");
  EXPECT_TRUE(second[4].formula);
  EXPECT_FALSE(second[6].formula);

  auto options = read_sheet_rows(strip_xml_prefixes(xlsx_entry(*entries, "xl/worksheets/sheet2.xml").value()), *strings,
                                 15501, 128, true);
  ASSERT_TRUE(options);
  ASSERT_EQ(options->size(), 2u);
  EXPECT_EQ((*options)[1].cells.at(0).value, "離職");
}

}  // namespace
}  // namespace vorn::core
