// The official tables in force for a month (the version choice, the mid-month refusal, the SHA-256 re-check) on
// a real database, and the CSV reader of their payloads.
#include "payroll/official_tables.h"

#include <gtest/gtest.h>

#include "payroll/payroll_sources.h"
#include "support/db_fixture.h"

namespace vorn::payroll {
namespace {

std::vector<std::vector<std::string>> rows_of(const Result<OfficialCsv>& csv) {
  EXPECT_TRUE(csv) << csv.error().message;
  return csv ? csv->rows : std::vector<std::vector<std::string>>{};
}

TEST(ReadOfficialCsv, AByteOrderMarkBlankLinesAndQuotesReadLikeTheCleanFile) {
  const std::string clean = "月投保金額,本人負擔金額\n\"30,300\",470\n\"45,800\",710\n";
  auto expected = read_official_csv(clean);
  ASSERT_TRUE(expected);
  EXPECT_EQ(expected->header, (std::vector<std::string>{"月投保金額", "本人負擔金額"}));
  EXPECT_EQ(expected->rows, (std::vector<std::vector<std::string>>{{"30,300", "470"}, {"45,800", "710"}}));
  const std::string messy =
      "\xEF\xBB\xBF\xEF\xBB\xBF月投保金額,本人負擔金額\r\n\r\n\"30,300\",\"470\"\r\r\n\n\"45,800\",710";
  EXPECT_EQ(rows_of(read_official_csv(messy)), expected->rows);

  // Inside quotes a comma, a line break and "" belong to the field; nothing is trimmed.
  EXPECT_EQ(rows_of(read_official_csv("a,b\n\"x\ny\",\" say \"\"hi\"\" \"\n")),
            (std::vector<std::vector<std::string>>{{"x\ny", " say \"hi\" "}}));
}

TEST(ReadOfficialCsv, ARecordOfAnotherLengthOrABrokenTextFailsTheWholeRead) {
  struct Case {
    std::string payload;
    std::string message;
  };
  const Case cases[] = {
      {"a,b,c\n1,2,3\n4,5\n6,7,8\n", "官方表格第 3 行有 2 個欄位，與標題列的 3 個不符"},
      {"a,b\n1,2,3\n", "官方表格第 2 行有 3 個欄位，與標題列的 2 個不符"},
      {"a,b\n\"1,2\n", "官方表格第 2 行的引號沒有結束"},
      {"a,b\n\xff,1\n", "官方表格不是 UTF-8"},
  };
  for (const Case& c : cases) {
    auto csv = read_official_csv(c.payload);
    ASSERT_FALSE(csv) << c.payload;
    EXPECT_EQ(csv.error().message, c.message) << c.payload;
  }
  // A header alone is a table without rows.
  EXPECT_TRUE(rows_of(read_official_csv("a,b\n")).empty());
}

TEST(CsvCell, FindsTheLeftmostHeaderThatContainsTheName) {
  auto csv = read_official_csv("\xEF\xBB\xBF月投保金額(元),投保金額等級,月投保金額\n\"45,800\",2,x\n");
  ASSERT_TRUE(csv);
  const std::vector<std::string> header = {"\xEF\xBB\xBF月投保金額(元)", "投保金額等級", "月投保金額"};
  EXPECT_EQ(csv_cell(header, csv->rows[0], "月投保金額"), "45,800");
  EXPECT_EQ(csv_cell(csv->header, csv->rows[0], "等級"), "2");
  EXPECT_EQ(csv_cell(csv->header, csv->rows[0], "本人負擔金額"), std::nullopt);
  EXPECT_EQ(csv_cell(csv->header, {"1"}, "等級"), std::nullopt);  // the record is shorter than that column
}

class OfficialTables : public test::DbTest {
 protected:
  // A stored version of health_share, reviewed unless applicable_from is empty.
  std::int64_t add(const std::string& status, const std::string& applicable_from, const std::string& payload = "p") {
    auto stmt = db().prepare(
        "INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,status,"
        "applicable_from,reviewed_by) VALUES('health_share','t','u',?1,?2,1,?3,?4,?5)");
    EXPECT_TRUE(stmt);
    const std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    EXPECT_TRUE(
        stmt->bind_all(bytes, payload_sha256(bytes), status, applicable_from,
                       applicable_from.empty() ? std::optional<std::int64_t>() : std::optional<std::int64_t>(1)));
    EXPECT_TRUE(stmt->run());
    return db().last_insert_rowid();
  }
  std::string loaded(const std::string& month) {
    auto t = load_official_tables(db(), "health_share", month);
    return t ? std::to_string(t->id) : t.error().message;
  }
};

TEST_F(OfficialTables, TheVersionInForceOnTheFirstDayIsLoaded) {
  add("pending", "");
  EXPECT_EQ(loaded("2025-05"), "官方資料「health_share」尚無已核准且適用於 2025-05 的版本；請確認版本適用起日並核准");
  EXPECT_EQ(loaded("2025-13"), "月份格式必須為 YYYY-MM");

  const auto a = add("superseded", "2025-01-01");
  const auto b = add("active", "2024-07-01");  // activated later, from an earlier month
  EXPECT_EQ(loaded("2024-06"), "官方資料「health_share」尚無已核准且適用於 2024-06 的版本；請確認版本適用起日並核准");
  EXPECT_EQ(loaded("2024-07"), std::to_string(b));
  EXPECT_EQ(loaded("2024-12"), std::to_string(b));
  EXPECT_EQ(loaded("2025-01"), std::to_string(a));

  // From the first of next month: this month keeps the older version. On the same day the newer id wins.
  const auto c = add("superseded", "2025-07-01");
  EXPECT_EQ(loaded("2025-06"), std::to_string(a));
  EXPECT_EQ(loaded("2025-07"), std::to_string(c));
  const auto d = add("active", "2025-07-01");
  EXPECT_EQ(loaded("2025-07"), std::to_string(d));

  // A reviewed version starting inside a month refuses that month only.
  const auto e = add("superseded", "2025-09-15");
  EXPECT_EQ(loaded("2025-09"),
            "官方資料「health_share」於 2025-09 月中有新版本；本版不會套用未核定的月中拆算，已停止試算");
  EXPECT_EQ(loaded("2025-08"), std::to_string(d));
  EXPECT_EQ(loaded("2025-10"), std::to_string(e));
}

TEST_F(OfficialTables, APayloadChangedAfterReviewIsRefused) {
  const auto id = add("active", "2025-01-01", "組別,金額\n1,2\n");
  auto t = load_official_tables(db(), "health_share", "2025-03");
  ASSERT_TRUE(t);
  EXPECT_EQ(std::string(t->payload.begin(), t->payload.end()), "組別,金額\n1,2\n");
  EXPECT_EQ(t->sha256, payload_sha256(t->payload));
  exec("UPDATE payroll_source_versions SET payload=CAST('組別,金額\n1,3\n' AS BLOB) WHERE id=" + std::to_string(id));
  EXPECT_EQ(loaded("2025-03"), "官方資料「health_share」完整性驗證失敗；已停止試算");
}

}  // namespace
}  // namespace vorn::payroll
