// The legacy attendance text as the imports read it: the header, each line's checks in their order with its line
// number, trimming, duplicates dropped.
#include <gtest/gtest.h>

#include "backup/legacy_apply.h"

namespace vorn::backup {
namespace {

// Passes whole attendance texts to parse_legacy_punch_text and checks the refusal message or the
// rows that remain. error_of is empty on success.
std::string error_of(const auto& r) { return r ? std::string() : r.error().message; }

TEST(LegacyPunchText, ThePunchLinesAndTheirMessages) {
  const std::string h = "date,user_no,time\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "考勤資料格式不符，請重新掃描 701Voveda 資料夾"},
      {"date,user,time\n", "考勤資料格式不符，請重新掃描 701Voveda 資料夾"},
      {h + "2024-03-01,1\r\n", "考勤資料第 2 列格式錯誤"},
      {h + "\r\n2024-02-30,1,08:00\r\n", "考勤資料第 3 列日期無效"},
      {h + "2024-03-01,0,08:00", "考勤資料第 2 列人員位置無效"},
      {h + "2024-03-01,65536,08:00", "考勤資料第 2 列人員位置無效"},
      {h + "2024-03-01,1,8:00", "考勤資料第 2 列時間無效"},
      {h + "2024-03-01,1,24:00", "考勤資料第 2 列時間無效"},
      {h + "2024-03-01,1,08:60", "考勤資料第 2 列時間無效"},
      {std::string(kMaxAttendanceText + 1, ' '), "考勤匯入內容超過 24 MB，請減少日期範圍後再預覽"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(error_of(parse_legacy_punch_text(text)), error) << text.substr(0, 60);
  // The first two lines are the same punch once the spaces around 7 are trimmed, which leaves two
  // rows. 65535 is the highest position accepted.
  auto rows = parse_legacy_punch_text(h + "2024-03-01, 7 ,08:00\r\n2024-03-01,7,08:00\r\n\r\n2024-03-02,65535,23:59")
                  .value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].user_no, 7u);
  EXPECT_EQ(rows[1].date, "2024-03-02");
  EXPECT_EQ(rows[1].time, "23:59");
  // A header alone is valid and gives no rows.
  EXPECT_TRUE(parse_legacy_punch_text("date,user_no,time").value().empty());
}

}  // namespace
}  // namespace vorn::backup
