// The sync of one official source against a fake catalogue on loopback (the choice of the resource, the shape
// and count checks, the stored version and its reuse, every refusal leaving the table as it was), and the
// description dates and checks on their own.
#include "payroll/payroll_sources.h"

#include <gtest/gtest.h>

#include <functional>

#include "payroll_fixture.h"
#include "platform/clock.h"
#include "support/db_fixture.h"

namespace vorn::payroll {
namespace {

using test::FakeCatalogue;
using Resource = FakeCatalogue::Resource;

// 2026-01-01 08:00 in Taipei: the ROC year 115.
constexpr std::int64_t kNewYear2026 = 1'767'225'600'000;

// Each test gets its own database and its own catalogue server, so stored versions, audit rows and
// recorded requests start empty. The clock stands still unless a test advances it, which makes
// both retrieved_at and the current ROC year, by which future tables are passed over, predictable.
class SourceSync : public vorn::test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    platform::set_clock(&clock_);
  }
  void TearDown() override { platform::set_clock(nullptr); }

  // The 7 is the acting account, which the audit rows show again as actor_id.
  Result<std::string> sync(std::string_view key) { return sync_payroll_sources(db(), key, 7, catalogue_.access()); }
  // Gives the success or the refusal message alike, so a test that expects success and meets a
  // refusal prints the reason.
  std::string sync_text(std::string_view key) {
    auto r = sync(key);
    return r ? *r : r.error().message;
  }
  std::string url(const std::string& path) { return catalogue_.base() + path; }

  platform::ManualClock clock_{kNewYear2026};
  FakeCatalogue catalogue_;
};

// A version is recognised by its address and its bytes together. A second sync with both unchanged
// adds no row: it refreshes retrieved_at on version 1 and writes an audit row with the outcome
// "unchanged". Neither sync approves anything; the row stays pending with no reviewer.
TEST_F(SourceSync, ANewTableIsStoredPendingOnceAndFoundAgainByItsBytes) {
  EXPECT_EQ(sync_text("labor_grade"), "已匯入官方資料為待確認版本 #1：10 筆；未自動套用");
  const std::string sha = test::sha_of(test::source_payload("labor_grade"));
  EXPECT_EQ(rows("SELECT source_key,source_title,source_url,sha256,record_count,effective_from,applicable_from,status,"
                 "retrieved_at,reviewed_by IS NULL FROM payroll_source_versions"),
            (std::vector<std::string>{"labor_grade|勞保投保薪資分級表|" + url("/files/labor_grade.json") + "|" + sha +
                                      "|10|114/01/01||pending|2026-01-01 08:00:00|1"}));
  EXPECT_EQ(one("SELECT CAST(payload AS TEXT) FROM payroll_source_versions"), test::source_payload("labor_grade"));
  // The catalogue is asked first, and the file it names is fetched second; nothing else is
  // requested.
  EXPECT_EQ(catalogue_.targets(), (std::vector<std::string>{"/api/v2/rest/dataset/6258", "/files/labor_grade.json"}));

  // Ninety seconds take the retrieval time from 08:00:00 to 08:01:30, which tells a refreshed row
  // from an untouched one.
  clock_.advance_ms(90'000);
  EXPECT_EQ(sync_text("labor_grade"), "官方資料未變更；沿用版本 #1，10 筆，SHA-256 " + sha);
  EXPECT_EQ(rows("SELECT id,status,retrieved_at FROM payroll_source_versions"),
            (std::vector<std::string>{"1|pending|2026-01-01 08:01:30"}));
  EXPECT_EQ(rows("SELECT actor_id,target,outcome FROM auth_audit WHERE action='payroll_source_sync' ORDER BY id"),
            (std::vector<std::string>{"7|labor_grade;version=1;sha256=" + sha + "|pending_review",
                                      "7|labor_grade;version=1|unchanged"}));

  // The same bytes under a new address are a new version.
  catalogue_.set_file("/files/moved.json", test::source_payload("labor_grade"));
  catalogue_.set_resources("labor_grade", {{"114年1月勞工保險投保薪資分級表", "JSON", url("/files/moved.json")}});
  EXPECT_EQ(sync_text("labor_grade"), "已匯入官方資料為待確認版本 #2：10 筆；未自動套用");
}

TEST_F(SourceSync, TheNewestResourceThatMayServeIsChosen) {
  struct Case {
    const char* name;
    std::string key;
    std::vector<Resource> resources;
    // One string serves for both results, since a path starts with a slash and the refusals here
    // do not.
    std::string downloaded;  // the path fetched, or the refusal
  };
  const std::string grade = "勞工保險投保薪資分級表";
  const std::string pension = "勞工退休金月提繳分級表";
  const std::string tax = "薪資所得扣繳稅額表";
  // The clock is in year 115, so for labor_grade 116 is passed over and an older 113 still serves.
  // Year is compared before month: 114年7月 beats 114年1月, and both beat 113年12月. An undated
  // description is refused for labor_grade but accepted for labor_pension_grade when nothing is
  // dated.
  const Case cases[] = {
      {"the later month of the year",
       "labor_grade",
       {{"114年1月" + grade, "JSON", "/a"}, {"114年7月" + grade, "JSON", "/b"}, {"113年12月" + grade, "JSON", "/c"}},
       "/b"},
      {"equal dates: the first listed",
       "labor_grade",
       {{"114年1月" + grade + "（一）", "JSON", "/a"}, {"114年1月" + grade + "（二）", "JSON", "/b"}},
       "/a"},
      {"a future year is passed over",
       "labor_grade",
       {{"116年1月" + grade, "JSON", "/a"}, {"113年1月" + grade, "JSON", "/b"}},
       "/b"},
      {"only a future year",
       "labor_grade",
       {{"116年1月" + grade, "JSON", "/a"}},
       "勞保投保薪資分級表 尚無本年度或較新的官方版本；未匯入"},
      {"an undated description is no year",
       "labor_grade",
       {{grade, "JSON", "/a"}},
       "勞保投保薪資分級表 尚無本年度或較新的官方版本；未匯入"},
      {"the withholding table takes a future year",
       "withholding_table",
       {{"115年" + tax, "CSV", "/a"}, {"116年" + tax, "CSV", "/b"}, {tax, "CSV", "/c"}},
       "/b"},
      {"pension grades: undated only when nothing dated",
       "labor_pension_grade",
       {{pension, "JSON", "/a"}, {"112年" + pension, "JSON", "/b"}},
       "/b"},
      {"pension grades: undated", "labor_pension_grade", {{pension + "（最新）", "JSON", "/a"}}, "/a"},
      {"the format is compared exactly",
       "labor_grade",
       {{"114年1月" + grade, "json", "/a"}},
       "政府資料目錄找不到「勞保投保薪資分級表」下載資源；未匯入"},
      {"the description must hold the title",
       "labor_grade",
       {{"114年1月勞保級距", "JSON", "/a"}},
       "政府資料目錄找不到「勞保投保薪資分級表」下載資源；未匯入"},
  };
  for (const Case& c : cases) {
    // The cases are const, and their urls are bare paths, so a copy is changed. The file has to be
    // registered under the path before url() puts the server's base in front of it. Every
    // candidate is served, so a wrong choice shows as a wrong path and not as a 404.
    std::vector<Resource> resources = c.resources;
    for (Resource& r : resources) {
      catalogue_.set_file(r.url, test::source_payload(c.key));
      r.url = url(r.url);
    }
    catalogue_.set_resources(c.key, resources);
    // Leaves at most one row after the sync, so that the query for source_url reads this case's
    // result.
    exec("DELETE FROM payroll_source_versions");
    auto r = sync(c.key);
    const std::string got =
        r ? one("SELECT source_url FROM payroll_source_versions").substr(catalogue_.base().size()) : r.error().message;
    EXPECT_EQ(got, c.downloaded) << c.name;
  }
}

// The cases share one catalogue and what they arrange stays in force, so each must set up
// everything it relies on. The table and the audit log are counted once, after the last case,
// which covers all the refusals together.
TEST_F(SourceSync, EveryRefusalLeavesTheTableAsItWas) {
  auto set_payload = [&](const std::string& key, const std::string& ext, std::string body) {
    catalogue_.set_file("/files/" + key + "." + ext, std::move(body));
  };
  struct Case {
    const char* name;
    std::string key;
    std::function<void()> arrange;
    std::string message;
  };
  std::string nine = test::source_payload("labor_grade");
  // Cuts the payload at the start of its last object and closes the array again, turning ten valid
  // rows into nine. This works because the rows are flat objects.
  nine = nine.substr(0, nine.rfind(",{")) + "]";
  std::string health19 = "組別級距,投保等級,月投保金額,實際薪資月額\n";
  for (int i = 1; i <= 19; ++i) health19 += "第一組," + std::to_string(i) + ",1,1\n" + (i % 5 ? "" : "  \n\n");
  const Case cases[] = {
      {"an unknown source", "labor", [] {}, "薪資資料來源無效"},
      {"no source", "", [] {}, "薪資資料來源無效"},
      {"a catalogue that is not JSON", "labor_share", [&] { catalogue_.set_catalogue_reply("labor_share", "<html>"); },
       "政府資料目錄格式無法辨識；未匯入"},
      {"a catalogue without resources", "labor_share",
       [&] { catalogue_.set_catalogue_reply("labor_share", R"({"result":{"distribution":{}}})"); },
       "政府資料目錄缺少下載資源；未匯入"},
      {"a catalogue that is an array", "labor_share",
       [&] { catalogue_.set_catalogue_reply("labor_share", R"([{"result":1}])"); }, "政府資料目錄缺少下載資源；未匯入"},
      {"a result that is an array", "labor_share",
       [&] { catalogue_.set_catalogue_reply("labor_share", R"({"result":[{"distribution":[]}]})"); },
       "政府資料目錄缺少下載資源；未匯入"},
      {"a resource address of another scheme", "labor_share",
       [&] {
         catalogue_.set_resources(
             "labor_share", {{"114年勞工保險普通事故及就業保險合計之保險費分擔金額表", "JSON", "file:///etc/passwd"}});
       },
       "官方來源連線失敗：網址或轉址不是 http 或 https，已拒絕"},
      {"a missing resource", "labor_share",
       [&] {
         catalogue_.set_resources("labor_share",
                                  {{"114年勞工保險普通事故及就業保險合計之保險費分擔金額表", "JSON", url("/gone")}});
       },
       "官方來源連線失敗：伺服器回覆 HTTP 404"},
      {"not UTF-8", "labor_grade", [&] { set_payload("labor_grade", "json", "[\xff]"); }, "官方資料不是 UTF-8；未匯入"},
      {"nine rows", "labor_grade", [&] { set_payload("labor_grade", "json", nine); }, "勞保 API 資料筆數不足；未匯入"},
      {"a labour grade without its keys", "labor_grade",
       [&] { set_payload("labor_grade", "json", R"([{"序號":"1","月投保薪資":"1"}])"); },
       "勞保 API 格式或欄位與預期不符；未匯入"},
      {"a share table that is an object", "labor_share",
       [&] {
         // The case before left labor_share pointing at /gone, so the resource is set again before
         // its payload.
         catalogue_.set_resources("labor_share", {{"114年勞工保險普通事故及就業保險合計之保險費分擔金額表", "JSON",
                                                   url("/files/labor_share.json")}});
         set_payload("labor_share", "json", "{}");
       },
       "勞就保 API 格式或欄位與預期不符；未匯入"},
      {"a pension table missing a column", "labor_pension_grade",
       [&] { set_payload("labor_pension_grade", "json", R"([{"等級":"1","生效日":"x"}])"); },
       "官方 JSON 欄位與預期不符（勞工退休金月提繳分級表）；未匯入"},
      {"a disaster table of forty-nine rows", "labor_disaster_rate",
       [&] {
         std::string body = test::source_payload("labor_disaster_rate");
         set_payload("labor_disaster_rate", "json", body.substr(0, body.rfind(",{")) + "]");
       },
       "官方 JSON 筆數不足（職災保險行業別基礎費率表）；未匯入"},
      {"nineteen data lines between blank ones", "health_grade", [&] { set_payload("health_grade", "csv", health19); },
       "官方 CSV 資料筆數不足（健保投保金額分級表）；未匯入"},
      {"a header that changed", "health_share",
       [&] { set_payload("health_share", "csv", "投保金額,月投保金額\n" + std::string(60, '\n')); },
       "官方 CSV 欄位改變（有一定雇主受僱者健保費負擔金額表）；未匯入"},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto r = sync(c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  EXPECT_EQ(count("payroll_source_versions"), 0);
  EXPECT_EQ(count("auth_audit WHERE action='payroll_source_sync'"), 0);
}

// The mark is skipped when the header is read, or the import would be refused, but it remains in
// what is stored and hashed, so the digest matches the bytes as downloaded.
TEST_F(SourceSync, AByteOrderMarkIsKeptInThePayloadAndItsHash) {
  const std::string body = "\xEF\xBB\xBF" + test::source_payload("withholding_table");
  catalogue_.set_file("/files/withholding_table.csv", body);
  EXPECT_EQ(sync_text("withholding_table"), "已匯入官方資料為待確認版本 #1：20 筆；未自動套用");
  EXPECT_EQ(one("SELECT hex(substr(payload,1,3)),effective_from FROM payroll_source_versions"),
            "EFBBBF|114年1月薪資所得扣繳稅額表");
  EXPECT_EQ(one("SELECT sha256 FROM payroll_source_versions"), test::sha_of(body));
}

TEST(SourceChecks, DescriptionDatesAndEffectiveTexts) {
  struct Case {
    const char* description;
    std::int32_t year, month;
  };
  // The year is the number right before the first 年 and the month the number right after it, up to
  // 月; a missing part is 0. In 113年度（114年1月修正） the first 年 is followed by 度, so the result is 113
  // and 0, and the later date is ignored. A year too large for the field becomes 0 while its
  // month, 3, is kept.
  for (const Case& c :
       {Case{"114年1月勞工保險投保薪資分級表", 114, 1}, Case{"自114年12月起", 114, 12}, Case{"民國114年度", 114, 0},
        Case{"年1月", 0, 1}, Case{"114年", 114, 0}, Case{"99999999999年3月", 0, 3}, Case{"表", 0, 0},
        Case{"114年月", 114, 0}, Case{"114年 2月", 114, 0}, Case{"113年度（114年1月修正）", 113, 0}}) {
    const DescriptionDate d = description_date(c.description);
    EXPECT_EQ(d.year, c.year) << c.description;
    EXPECT_EQ(d.month, c.month) << c.description;
  }
  const OfficialSourceSpec& pension = *find_official_source("labor_pension_grade");
  std::string rows;
  // No single row has all the columns: fifty hold only 等級 and the last only the others, so the
  // columns are looked for across the whole table. Of the 51 objects 50 are counted, and the null
  // 生效日 gives the fallback text instead of a date.
  for (int i = 1; i <= 50; ++i) rows += std::string(i > 1 ? "," : "") + R"({"等級":"1"})";
  auto undated = check_source_text(
      pension, "  [" + rows +
                   R"(,{"實際工資/執行業務所得":"","月提繳工資金額/月提繳執行業務所得金額":"","生效日":null}]  )" +
                   "\n");
  ASSERT_TRUE(undated) << undated.error().message;
  EXPECT_EQ(undated->count, 50u);
  EXPECT_EQ(undated->effective, "依官方版本說明");
  auto share = check_source_text(*find_official_source("labor_share"), test::source_payload("labor_share"));
  ASSERT_TRUE(share);
  EXPECT_EQ(share->effective, std::nullopt);  // the description stands in
}

}  // namespace
}  // namespace vorn::payroll
