// The workbench's workbooks opened by LibreOffice: the month's roster template shows the same cells, and a roster
// saved by Calc is judged as our own file is.
#include <filesystem>
#include <fstream>

#include "support/libreoffice.h"
#include "support/temp_dir.h"
#include "workbench_fixture.h"

namespace vorn::app {
namespace {

TEST_F(WorkbenchRoutes, TheMonthsTemplateOpensInLibreOfficeWithTheSameCells) {
  const std::string office = test::find_libreoffice();
  if (office.empty()) GTEST_SKIP() << "libreoffice is not installed (scripts/setup installs libreoffice-calc)";
  add_template_people();
  auto r = get("/api/attendance/workbench/import-template?month=2025-03", staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const auto bytes = core::base64_decode(json_of(r).at("base64").get<std::string>()).value();
  test::TempDir tmp;
  const std::filesystem::path path = tmp.file("roster.xlsx");
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before LibreOffice opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  // Leading zeros stay text.
  const auto csv = test::convert_with_libreoffice(tmp, office, path, "csv:Text - txt - csv (StarCalc):44,34,76,1", "csv");
  std::ifstream in(csv, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Rows want = template_roster();
  // The expected rows are padded to nine columns, so the empty tail is cut before comparing:
  // Wang's row shrinks to E012 and Wang, while the header keeps its nine cells.
  for (auto& row : want)
    while (!row.empty() && row.back().empty()) row.pop_back();
  EXPECT_EQ(test::parse_csv(text), want);
}

TEST_F(RosterImport, AWorkbookSavedByLibreOfficeReadsTheSame) {
  const std::string office = test::find_libreoffice();
  if (office.empty()) GTEST_SKIP() << "libreoffice is not installed (scripts/setup installs libreoffice-calc)";
  const std::string ours = roster_base64({{"E012", "Wang", "2025-03-10", "指定班別", "S1", "", "", "", "早到"},
                                          {"0013", "Lin", "2025-03-11", "排休"}});
  // The set-up gave Lin the number E013. With 0013 the second row finds its person as long as the
  // leading zeros survive the trip through Calc, which a number cell would lose.
  exec("UPDATE users SET emp_id='0013' WHERE user_no=13");
  test::TempDir tmp;
  const std::filesystem::path path = tmp.file("ours.xlsx");
  const auto bytes = core::base64_decode(ours).value();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  // Calc writes its texts as shared strings.
  const auto saved = test::convert_with_libreoffice(tmp, office, path, "xlsx:Calc MS Excel 2007 XML", "xlsx");
  std::ifstream in(saved, std::ios::binary);
  const std::string theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const json a = json_of(preview(input(ours)));
  const json b = json_of(preview(input(core::base64_encode(std::string_view(theirs)))));
  // Numbering follows the sheet, where row 1 is the header, so the first person is row 2.
  EXPECT_EQ(judged(a), "2:new||日班;3:new||排休;");
  EXPECT_EQ(judged(b), judged(a));
  EXPECT_EQ(b.at("rows").at(1).at("person"), "Lin · #13");
  // The hash depends on more than the judgement: both files give the same rows and messages, yet a
  // preview of one cannot stand for the other. An apply has to send the workbook that was
  // previewed.
  EXPECT_NE(b.at("preview"), a.at("preview"));  // another file
}

}  // namespace
}  // namespace vorn::app
