// The people list workbook read back by our reader and opened by LibreOffice.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/xlsx.h"
#include "people/people_routes.h"
#include "people_export_fixture.h"
#include "support/libreoffice.h"
#include "support/temp_dir.h"

namespace vorn::people {
namespace {

using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

TEST_F(PeopleExport, TheWorkbookReadsBackAndOpensInLibreOffice) {
  // to=2 leaves out person 3, and cols fixes the two columns that both comparisons below expect.
  auto reply = call(handle_people_export, "GET", "/api/people/export?type=directory&employment=all&to=2&cols=name,card");
  json doc = json::parse(reply.body);
  ASSERT_EQ(doc["ok"], true) << reply.body;
  EXPECT_EQ(doc["mime"], std::string(kXlsxMime));
  EXPECT_EQ(doc["notes"], json::array());
  EXPECT_EQ(doc["count"], 2);
  // The audit target is the range of positions, with the absent from written as 1; the outcome is
  // the export type and the number of people.
  EXPECT_EQ(audit_.back().target + "|" + audit_.back().outcome, "1-2|directory 2");
  auto bytes = core::base64_decode(doc["b64"].get<std::string>());
  ASSERT_TRUE(bytes);
  const std::string file(bytes->begin(), bytes->end());

  auto entries = core::read_xlsx(file, [](std::string_view name) {
    return core::is_sheet_part(name) || name == "xl/workbook.xml";
  });
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_NE(core::xlsx_entry(*entries, "xl/workbook.xml").value().find("name=\"人員名單\""), std::string::npos);
  const std::string sheet = core::strip_xml_prefixes(core::xlsx_entry(*entries, "xl/worksheets/sheet1.xml").value());
  auto rows = core::read_sheet_rows(sheet, {}, 100, 10, true);
  ASSERT_TRUE(rows) << rows.error().message;
  Rows values;
  for (const auto& r : *rows) {
    values.emplace_back();
    for (const auto& c : r.cells) values.back().push_back(c.value);
  }
  // Person 2 has card tag 0, so that row ends after the name: one cell, not a second empty one.
  EXPECT_EQ(values, (Rows{{"姓名", "卡號"}, {"王", "1:00001"}, {"李"}}));

  const std::string office = test::find_libreoffice();
  // The skip stands after the checks with our own reader, so those still run on a machine without
  // LibreOffice.
  if (office.empty()) GTEST_SKIP() << "libreoffice is not installed (scripts/setup installs libreoffice-calc)";
  test::TempDir tmp;
  const std::filesystem::path book = tmp.file("people.xlsx");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before LibreOffice opens it.
  std::ofstream(book, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
  auto csv = test::convert_with_libreoffice(tmp, office, book, "csv:Text - txt - csv (StarCalc):44,34,76,1", "csv");
  std::ifstream in(csv, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // LibreOffice must show the same table as our reader, so a mistake shared by our writer and
  // reader does not pass unnoticed.
  EXPECT_EQ(test::parse_csv(text.str()), (Rows{{"姓名", "卡號"}, {"王", "1:00001"}, {"李"}}));
}

}  // namespace
}  // namespace vorn::people
