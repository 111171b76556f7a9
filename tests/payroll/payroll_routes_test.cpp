// The payroll routes over real HTTP with the program's route table on a temp database: the month sheet, the pay
// profile and item checks in their order, the official sources synced from a fake catalogue on loopback and
// activated, and the industry templates, each with the reply, the stored rows and the audit rows it leaves.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "payroll/payroll_sources.h"
#include "payroll_fixture.h"
#include "support/db_fixture.h"
#include "support/stepped_clock.h"
#include "web/reply.h"

namespace vorn::payroll {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;
using vorn::test::db_one;
using vorn::test::db_rows;

// The exact body for May 2025 with nothing stored. It is compared as text, so the alphabetical key
// order and the false flag of each of the seven sources are part of the expectation, and a new
// source or field must be added here too.
constexpr const char* kFreshSheet =
    R"({"attendance_closed":false,"items":[],"month":"2025-05","ok":true,"people":[],"sources":{"health_grade":false,)"
    R"("health_share":false,"labor_disaster_rate":false,"labor_grade":false,"labor_pension_grade":false,)"
    R"("labor_share":false,"withholding_table":false}})";

// Case A of a monthly, included, resident person from 2025-01-01.
const std::vector<std::pair<std::string, std::string>> kProfile = {{"user_no", "1"},
                                                                   {"effective_from", "2025-01-01"},
                                                                   {"base_salary", "45800"},
                                                                   {"pay_type", "monthly"},
                                                                   {"daily_rate", ""},
                                                                   {"hourly_rate", ""},
                                                                   {"labor_wage", "45800"},
                                                                   {"health_wage", "45800"},
                                                                   {"pension_wage", "45800"},
                                                                   {"health_dependents", "0"},
                                                                   {"tax_dependents", "0"},
                                                                   {"monthly_withholding_method", "table"},
                                                                   {"tax_residency", "resident"},
                                                                   {"employer_pension_rate", "6"},
                                                                   {"voluntary_pension_rate", "0"},
                                                                   {"disaster_rate_bp", "21"},
                                                                   {"included", "1"},
                                                                   {"exception_note", ""}};

// An item that is accepted as it stands once user 1 has an included profile for May. The payment
// date is the last day of the month, so the base form already touches the upper edge of the
// allowed range.
const std::vector<std::pair<std::string, std::string>> kItem = {{"month", "2025-05"},
                                                                {"user_no", "1"},
                                                                {"kind", "earning"},
                                                                {"label", "交通津貼"},
                                                                {"amount", "2000"},
                                                                {"note", "五月份交通補助"},
                                                                {"payment_date", "2025-05-31"},
                                                                {"withholding_method", "monthly_table"},
                                                                {"nhi_company_salary", "1"},
                                                                {"nhi_employee_bonus", "0"}};

// The fields with some replaced (a value of "\x01" leaves the field out).
std::string form(std::vector<std::pair<std::string, std::string>> fields,
                 const std::vector<std::pair<std::string, std::string>>& changes = {}) {
  // Replaces values of fields that are already in the list and adds none: a key that is not there
  // is ignored, so a misspelt change would send the unchanged form. If a key is given twice, the
  // later value wins.
  for (const auto& [key, value] : changes)
    for (auto& f : fields)
      if (f.first == key) f.second = value;
  std::string out;
  for (const auto& [key, value] : fields) {
    // Leaving a field out differs from sending it empty: an empty value still goes out as "key=",
    // which lets a case tell a missing field from a blank one.
    if (value == "\x01") continue;
    // Only the value is encoded, since the keys are plain names. Fields keep their order, for
    // example user_no=1&effective_from=2025-01-01.
    out += (out.empty() ? "" : "&") + key + "=" + web::percent_encode(value);
  }
  return out;
}

// A form with some fields changed, and the refusal it gets.
struct FormCase {
  // Applied over kProfile or kItem by form(). A case with two changes holds two faults, and its
  // message shows which check comes first.
  std::vector<std::pair<std::string, std::string>> changes;
  // The text without the status; the loops put "400 " in front of it before comparing with
  // outcome().
  const char* message;
};

// Googletest builds a new fixture for each test, so each has its own server, database and
// catalogue. That is why the tests can count on row ids that start from 1.
class PayrollRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in before the caller is made and before any request, so time read through the
    // platform clock during the test comes from clock_.
    platform::set_clock(&clock_);
    clerk_ = make_caller(db_, "clerk", "payroll");
    testing::set_catalogue_access(catalogue_.access());
  }
  void TearDown() override {
    // Both settings live outside the fixture while what they refer to belongs to it. They are
    // reset here, before the members are destroyed, so that the next test does not meet a stopped
    // catalogue or a dangling clock pointer.
    testing::set_catalogue_access(std::nullopt);
    platform::set_clock(nullptr);
  }

  vorn::test::HttpResponse post(const std::string& path, const std::string& body, const Caller* as = nullptr) {
    // Sends as the payroll clerk unless a test passes another caller. The pointer is only read
    // during the call, so the address of a local is enough.
    return server_.post(path, body, (as ? *as : clerk_).headers(true));
  }
  vorn::test::HttpResponse get(const std::string& target) { return server_.get(target, clerk_.headers(false)); }
  // "status msg" of a json_ok_msg reply.
  std::string outcome(const vorn::test::HttpResponse& r) {
    // Puts the code and the message in one string, so one comparison checks both: "400 Bad
    // Request" with its msg becomes "400 <msg>". A reply without msg gives a visible marker
    // instead of throwing, and then fails the comparison.
    auto doc = json_of(r);
    return r.status.substr(0, 3) + " " + doc.value("msg", std::string("<no msg>"));
  }
  std::vector<std::string> rows(const std::string& query) { return db_rows(db_, query); }
  std::string one(const std::string& query) { return db_one(db_, query); }
  // ASSERT_TRUE needs a function that returns void. On a failed statement it leaves this helper
  // and marks the test as failed, with the SQL in the output.
  void exec(const std::string& sql) { ASSERT_TRUE(db_.exec(sql)) << sql; }

  vorn::test::SteppedClock clock_;
  AuthServer server_;
  // Members are built in the order written, and this initializer uses server_, so server_ has to
  // stay above it.
  core::Db db_ = server_.db();
  Caller clerk_;
  test::FakeCatalogue catalogue_;
};

TEST_F(PayrollRoutes, TheMonthSheetRefusesBadMonthsAndStartsEmpty) {
  // The values go into the URL as they are: 2025%2F05 arrives as 2025/05. The others have month
  // 13, a one-digit month, month 00 and no text at all.
  for (const char* month : {"2025-13", "2025-5", "2025%2F05", "2025-00", ""}) {
    auto r = get(std::string("/api/payroll/setup?month=") + month);
    EXPECT_EQ(r.status, "400 Bad Request") << month;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"月份格式必須為 YYYY-MM"})") << month;
  }
  // Leaving the parameter out gets the same status as sending it empty.
  EXPECT_EQ(get("/api/payroll/setup").status, "400 Bad Request");
  auto fresh = get("/api/payroll/setup?month=2025-05");
  EXPECT_EQ(fresh.status, "200 OK");
  EXPECT_EQ(fresh.body, kFreshSheet);
}

TEST_F(PayrollRoutes, TheSheetListsThePeopleEmployedInTheMonthWithTheVersionThatApplies) {
  // Each row is an edge of "employed in May". User 2 left the day before the month and 3 on its
  // first day; 6 starts the day after it and 7 on its last day. User 4 has no dates and counts as
  // employed, while 5 is inactive with no end date and does not. An empty end date, as for 7, is
  // read as open.
  exec(R"(INSERT INTO users(user_no,name,emp_id,employment_status,employment_start,employment_end) VALUES
    (1,'甲','E1','active','2024-01-01',NULL),
    (2,'乙',NULL,'active','2024-01-01','2025-04-30'),
    (3,'丙','E3','inactive','2024-01-01','2025-05-01'),
    (4,NULL,NULL,'active',NULL,NULL),
    (5,'戊',NULL,'inactive','',NULL),
    (6,'己',NULL,'active','2025-06-01',NULL),
    (7,'',NULL,'leave_pending','2025-05-31',''))");
  // This becomes profile 1, in force from January. The next save becomes profile 2, dated in the
  // middle of May, so that May and June pick different versions.
  ASSERT_EQ(outcome(post("/api/payroll/profile/save", form(kProfile))), "200 薪資設定已新增版本；既有月份與舊版本不變");
  ASSERT_EQ(outcome(post("/api/payroll/profile/save", form(kProfile, {{"effective_from", "2025-05-15"},
                                                                      {"base_salary", "50000"},
                                                                      {"employer_pension_rate", "6.5"}}))),
            "200 薪資設定已新增版本；既有月份與舊版本不變");
  // May was closed and then reopened, which must not count as closed; June is closed.
  exec(
      "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
      "VALUES('2025-05',1,'reopened','{}','x',1),('2025-06',1,'closed','{}','x',1)");

  auto may = json_of(get("/api/payroll/setup?month=2025-05"));
  std::vector<std::string> listed;
  // Reading name as a string would throw on JSON null, so this also requires the stored NULL of
  // user 4 to arrive as an empty string.
  for (const auto& p : may["people"])
    listed.push_back(std::to_string(p["user_no"].get<int>()) + p["name"].get<std::string>());
  // Without a name first (by number), then by name in byte order (丙 is E4 B8 99, 甲 E7 94 B2).
  EXPECT_EQ(listed, (std::vector<std::string>{"4", "7", "3丙", "1甲"}));
  EXPECT_EQ(may["attendance_closed"], false);
  // May shows profile 1 with 45800, not the 50000 that starts on the 15th: the version has to be
  // in force when the month begins. The dump also fixes the types, with rates as reals (6.0),
  // amounts as integers, included as a boolean and the open end date as null.
  EXPECT_EQ(
      may["people"][3].dump(),
      R"({"base_salary":45800,"daily_rate":0,"disaster_rate_bp":21,"effective_from":"2025-01-01","emp_id":"E1",)"
      R"("employer_pension_rate":6.0,"employment_end":null,"employment_start":"2024-01-01","exception_note":"",)"
      R"("health_dependents":0,"health_wage":45800,"hourly_rate":0,"included":true,"labor_wage":45800,)"
      R"("monthly_withholding_method":"table","name":"甲","pay_type":"monthly","pension_wage":45800,)"
      R"("profile_id":1,"tax_dependents":0,"tax_residency":"resident","user_no":1,"voluntary_pension_rate":0.0})");
  // A person without any profile stays on the sheet with null profile fields, so the reader can
  // see who still needs one.
  EXPECT_TRUE(may["people"][0]["profile_id"].is_null());
  EXPECT_TRUE(may["people"][0]["included"].is_null());

  // The version dated inside May applies from June.
  auto june = json_of(get("/api/payroll/setup?month=2025-06"));
  EXPECT_EQ(june["attendance_closed"], true);
  EXPECT_EQ(june["people"].size(), 4u);  // 丙 left on the first of May
  // User 6 starts on the first of June and is now listed. The order is 4, 7, 6, 1, because 己 (E5
  // B7 B1) sorts before 甲 (E7 94 B2).
  EXPECT_EQ(june["people"][2]["user_no"], 6);
  EXPECT_EQ(june["people"][3]["profile_id"], 2);
  EXPECT_EQ(june["people"][3]["employer_pension_rate"].dump(), "6.5");
}

TEST_F(PayrollRoutes, ProfileRefusalsComeInTheirOrder) {
  // User 2 exists but is inactive, and user 9 of the last case does not exist; both get the same
  // refusal.
  exec(
      "INSERT INTO users(user_no,name,employment_status,employment_start) VALUES(1,'甲','active','2024-01-01'),"
      "(2,'乙','inactive','2024-01-01')");
  // The rows run from reading the fields, through the rules between fields and the ranges, to the
  // lookup of the person. A base salary of -1 reads as a number and so falls to the range check,
  // as does a rate of nan, while "4.5" fails at reading. The note "轉調子公" has four characters once
  // its outer spaces, the wide one included, are gone, one short of five. Included counts as
  // excluded for "true" and when missing.
  const FormCase cases[] = {
      {{{"user_no", "-1"}}, "人員編號無效"},
      {{{"user_no", " 1"}}, "人員編號無效"},
      {{{"effective_from", "2025-1-01"}}, "生效日格式無效"},
      {{{"effective_from", "2025-02-30"}}, "生效日格式無效"},
      {{{"base_salary", ""}}, "本薪必須是非負整數"},
      {{{"base_salary", "4.5"}, {"labor_wage", "x"}}, "本薪必須是非負整數"},
      {{{"labor_wage", "x"}, {"tax_dependents", "x"}}, "勞保投保薪資必須是非負整數"},
      {{{"pension_wage", "\x01"}}, "勞退月提繳工資必須是非負整數"},
      {{{"tax_dependents", "一"}}, "扣繳扶養人數無效"},
      {{{"monthly_withholding_method", "Table"}, {"tax_residency", ""}}, "請選擇月薪扣繳方式"},
      {{{"tax_residency", "unverified"}}, "請核對並選擇員工所得稅居住者身分"},
      {{{"pay_type", "weekly"}}, "薪資類型無效"},
      {{{"daily_rate", "1.5"}}, "日薪基準必須是非負整數"},
      {{{"employer_pension_rate", "六"}}, "雇主勞退提繳率無效"},
      {{{"voluntary_pension_rate", ""}}, "自願提繳率無效"},
      {{{"disaster_rate_bp", "0x10"}}, "職災費率無效"},
      {{{"tax_residency", "nonresident"}}, "本版僅自動計算境內居住者；非居住者須排除並由專業人員另行計算"},
      {{{"included", "true"}, {"exception_note", "\u3000 轉調子公 "}}, "排除計薪時請填寫至少 5 個字的原因"},
      {{{"included", "\x01"}, {"exception_note", "     "}}, "排除計薪時請填寫至少 5 個字的原因"},
      {{{"base_salary", "-1"}}, "薪資、投保級距或提繳設定超出可用範圍"},
      {{{"health_wage", "0"}}, "薪資、投保級距或提繳設定超出可用範圍"},
      {{{"health_dependents", "4"}}, "薪資、投保級距或提繳設定超出可用範圍"},
      {{{"disaster_rate_bp", "201"}}, "薪資、投保級距或提繳設定超出可用範圍"},
      {{{"employer_pension_rate", "5.9"}}, "薪資、投保級距或提繳設定超出可用範圍"},
      {{{"employer_pension_rate", "nan"}}, "薪資、投保級距或提繳設定超出可用範圍"},
      {{{"voluntary_pension_rate", "6.01"}}, "薪資、投保級距或提繳設定超出可用範圍"},
      {{{"daily_rate", "1000000001"}, {"pay_type", "daily"}}, "薪資、投保級距或提繳設定超出可用範圍"},
      {{{"hourly_rate", "200"}}, "月薪設定不可同時填寫日薪或時薪基準"},
      {{{"pay_type", "daily"}, {"daily_rate", "2000"}}, "日薪類型須只填寫正數日薪基準，月本薪與時薪留空"},
      {{{"pay_type", "part_time"}, {"base_salary", "0"}}, "時薪／部分工時類型須只填寫正數時薪基準，月本薪與日薪留空"},
      {{{"user_no", "2"}}, "人員不存在或已離職"},
      {{{"user_no", "9"}}, "人員不存在或已離職"},
  };
  // The changed form is printed on failure, because many rows share one message and the text alone
  // would not tell which row failed.
  for (const FormCase& c : cases) {
    auto r = post("/api/payroll/profile/save", form(kProfile, c.changes));
    EXPECT_EQ(outcome(r), std::string("400 ") + c.message) << form(kProfile, c.changes);
  }
  // None of the refusals may leave a row. This also keeps the dates free for the saves that
  // follow.
  EXPECT_EQ(one("SELECT COUNT(*) FROM payroll_profiles"), "0");

  // An empty pay type is stored as monthly, and a leading plus sign is accepted. 100 is in range
  // for the employer rate, where 5.9 was refused.
  auto saved = post("/api/payroll/profile/save", form(kProfile, {{"pay_type", ""}, {"employer_pension_rate", "+100"}}));
  EXPECT_EQ(saved.body, R"({"ok":true,"msg":"薪資設定已新增版本；既有月份與舊版本不變"})");
  // The same person and effective date as the row just saved. Versions are added and not
  // overwritten, so a different salary on the same date is refused.
  EXPECT_EQ(outcome(post("/api/payroll/profile/save", form(kProfile, {{"base_salary", "50000"}}))),
            "400 此生效日已有版本；請使用新的生效日，舊資料會保留");
  // An excluded non-resident is stored with its note as sent; an hourly version needs only its rate.
  EXPECT_EQ(outcome(post("/api/payroll/profile/save", form(kProfile, {{"effective_from", "2025-03-01"},
                                                                      {"included", "0"},
                                                                      {"tax_residency", "nonresident"},
                                                                      {"exception_note", " 外籍顧問另計 "}}))),
            "200 薪資設定已新增版本；既有月份與舊版本不變");
  // The counterpart of the refused hourly-type row: base salary 0, a blank daily rate and a
  // positive hourly rate. The disaster rate of 200 is accepted where 201 was refused.
  EXPECT_EQ(outcome(post("/api/payroll/profile/save", form(kProfile, {{"effective_from", "2025-04-01"},
                                                                      {"pay_type", "hourly"},
                                                                      {"base_salary", "0"},
                                                                      {"hourly_rate", "+190"},
                                                                      {"disaster_rate_bp", "200"}}))),
            "200 薪資設定已新增版本；既有月份與舊版本不變");
  // Comparing created_by with the clerk's id inside the query gives 1 on a match, so the test need
  // not know the id. The note keeps its outer spaces, although its length was judged without them.
  EXPECT_EQ(rows("SELECT effective_from,base_salary,pay_type,hourly_rate,employer_pension_rate,tax_residency,included,"
                 "exception_note,created_by=" +
                 std::to_string(clerk_.id) + " FROM payroll_profiles ORDER BY id"),
            (std::vector<std::string>{"2025-01-01|45800|monthly|0|100.0|resident|1||1",
                                      "2025-03-01|45800|monthly|0|6.0|nonresident|0| 外籍顧問另計 |1",
                                      "2025-04-01|0|hourly|190|6.0|resident|1||1"}));
  // Three rows for three saves: neither the refused forms nor the repeated date left a row under
  // this action.
  EXPECT_EQ(rows("SELECT target||'|'||outcome FROM auth_audit WHERE action='payroll_profile_save' ORDER BY id"),
            (std::vector<std::string>{"user_no=1;effective=2025-01-01;included=true|saved",
                                      "user_no=1;effective=2025-03-01;included=false|saved",
                                      "user_no=1;effective=2025-04-01;included=true|saved"}));
}

TEST_F(PayrollRoutes, ItemsFollowTheirKindAndTheirMonth) {
  // User 1 is the working case. User 2 will get an excluded profile, 3 has no start date, and 4
  // left the day before May.
  exec(
      "INSERT INTO users(user_no,name,employment_status,employment_start,employment_end) VALUES"
      "(1,'甲','active','2024-01-01',NULL),(2,'乙','active','2024-01-01',NULL),(3,'丙','active',NULL,NULL),"
      "(4,'丁','active','2024-01-01','2025-04-30')");
  ASSERT_EQ(outcome(post("/api/payroll/profile/save", form(kProfile))), "200 薪資設定已新增版本；既有月份與舊版本不變");
  ASSERT_EQ(outcome(post("/api/payroll/profile/save",
                         form(kProfile, {{"user_no", "2"}, {"included", "0"}, {"exception_note", "留職停薪中"}}))),
            "200 薪資設定已新增版本；既有月份與舊版本不變");
  // Users 3 and 4 get a valid, included profile, so their later refusals can only come from their
  // employment dates. The month sheet lists an active person without dates, but an item for one is
  // refused.
  for (const char* user : {"3", "4"})
    ASSERT_EQ(json_of(post("/api/payroll/profile/save", form(kProfile, {{"user_no", user}})))["ok"], true);

  std::string long_label;
  // 61 characters, which is 183 bytes in UTF-8. With the 60 characters (180 bytes) accepted
  // further down, this shows that the limit counts characters.
  for (int i = 0; i < 61; ++i) long_label += "項";
  // December 2024 is refused because the first profile starts in January 2025. April 30 is a real
  // date but outside the item's month, and May 32 is no date. An amount of -5 reads as a number
  // and is refused by the later check, unlike the empty one. The note "四個字呢" has four characters
  // without its spaces, and 241 is one over the limit.
  const FormCase cases[] = {
      {{{"month", "2025-5"}}, "月份格式必須為 YYYY-MM"},
      {{{"user_no", "x"}}, "人員編號無效"},
      {{{"user_no", "2"}}, "該人員已設定為不納入本月份薪資，不能新增薪資項目"},
      {{{"user_no", "3"}}, "該人員本月份沒有可計薪的生效薪資設定；請先確認任職日期與薪資設定"},
      {{{"user_no", "4"}}, "該人員本月份沒有可計薪的生效薪資設定；請先確認任職日期與薪資設定"},
      {{{"month", "2024-12"}}, "該人員本月份沒有可計薪的生效薪資設定；請先確認任職日期與薪資設定"},
      {{{"payment_date", "2025-04-30"}}, "發放日須為有效日期，且位於所選薪資月份內"},
      {{{"payment_date", "2025-05-32"}}, "發放日須為有效日期，且位於所選薪資月份內"},
      {{{"amount", ""}}, "金額必須是非負整數"},
      {{{"kind", "Earning"}}, "薪資項目類型無效"},
      {{{"withholding_method", "none"}}, "請選擇有效的所得稅扣繳方式"},
      {{{"label", long_label}}, "請輸入有效項目名稱與金額"},
      {{{"label", "\u3000 "}}, "請輸入有效項目名稱與金額"},
      {{{"amount", "-5"}}, "請輸入有效項目名稱與金額"},
      {{{"note", " 四個字呢 "}}, "請填寫 5 至 240 字的薪資調整原因"},
      {{{"note", std::string(241, 'x')}}, "請填寫 5 至 240 字的薪資調整原因"},
  };
  for (const FormCase& c : cases)
    EXPECT_EQ(outcome(post("/api/payroll/item/save", form(kItem, c.changes))), std::string("400 ") + c.message)
        << form(kItem, c.changes);
  // The refusals stored nothing, so the first accepted item below gets id 1.
  EXPECT_EQ(one("SELECT COUNT(*) FROM payroll_items"), "0");

  std::string label60;
  for (int i = 0; i < 60; ++i) label60 += "項";
  // The label is sent with spaces around it; the row read back below holds it trimmed.
  EXPECT_EQ(post("/api/payroll/item/save", form(kItem, {{"label", " 交通津貼 "}})).body,
            R"({"ok":true,"msg":"本月薪資項目已新增"})");
  // A bonus with the longest label, paid on the first day of the month, the lower edge of the date
  // range.
  EXPECT_EQ(
      outcome(post(
          "/api/payroll/item/save",
          form(kItem,
               {{"kind", "bonus"}, {"label", label60}, {"payment_date", "2025-05-01"}, {"nhi_employee_bonus", "1"}}))),
      "200 本月薪資項目已新增");
  // A deduction sent with both nhi flags on and the monthly table as its method, to show that the
  // kind decides what is stored.
  EXPECT_EQ(outcome(post(
                "/api/payroll/item/save",
                form(kItem,
                     {{"kind", "deduction"}, {"label", "借支扣回"}, {"amount", "1000"}, {"nhi_employee_bonus", "1"}}))),
            "200 本月薪資項目已新增");
  // The kind overrides what was posted. All three forms asked for monthly_table, but the bonus is
  // stored as nonmonthly_5 and the deduction as none, with both of the deduction's flags cleared.
  // Only the earning keeps its method as sent.
  EXPECT_EQ(rows("SELECT kind,label,amount,note,payment_date,withholding_method,nhi_company_salary,nhi_employee_bonus "
                 "FROM payroll_items ORDER BY id"),
            (std::vector<std::string>{"earning|交通津貼|2000|五月份交通補助|2025-05-31|monthly_table|1|0",
                                      "bonus|" + label60 + "|2000|五月份交通補助|2025-05-01|nonmonthly_5|1|1",
                                      "deduction|借支扣回|1000|五月份交通補助|2025-05-31|none|0|0"}));
  // The query matches three audit rows, and the expected text is that of the first save. It shows
  // the trimmed label, the same one as in the item row.
  EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='payroll_item_save' ORDER BY id"),
            "month=2025-05;user_no=1;kind=earning;label=交通津貼;amount=2000");

  auto sheet = json_of(get("/api/payroll/setup?month=2025-05"));
  ASSERT_EQ(sheet["items"].size(), 3u);
  // The flags are stored as 1 and 0 but leave as JSON booleans. The id is the one the delete
  // request takes.
  EXPECT_EQ(
      sheet["items"][0].dump(),
      R"({"amount":2000,"id":1,"kind":"earning","label":"交通津貼","nhi_company_salary":true,"nhi_employee_bonus":false,)"
      R"("note":"五月份交通補助","payment_date":"2025-05-31","user_no":1,"withholding_method":"monthly_table"})");

  // Delete: an unreadable id is 0; an approved month refuses until it is reopened.
  EXPECT_EQ(outcome(post("/api/payroll/item/delete", "id=abc")), "400 找不到此薪資項目");
  // The approved run is inserted straight into the table, so the test depends only on its month
  // and status and not on a payroll calculation.
  exec(
      "INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
      "VALUES('2025-05',1,'approved','{}','x',1)");
  EXPECT_EQ(outcome(post("/api/payroll/item/delete", "id=1")), "400 此月份已正式定稿；請先由系統管理者重開");
  // Adding is blocked by the approved run as deleting is, with its own message. This is also the
  // last save request of the test, which the final check on the result row relies on.
  EXPECT_EQ(outcome(post("/api/payroll/item/save", form(kItem))), "400 此月份已有正式薪資版本；請先由系統管理者重開");
  exec("UPDATE payroll_runs SET status='reopened'");
  // %2B is an encoded plus sign; a bare plus in a form body would be read as a space. So the id
  // arrives as "+1" and is read as 1.
  EXPECT_EQ(post("/api/payroll/item/delete", "id=%2B1").body, R"({"ok":true,"msg":"薪資項目已刪除"})");
  // The label and amount are in the audit target because the item row itself is gone after the
  // delete.
  EXPECT_EQ(one("SELECT target||'|'||outcome FROM auth_audit WHERE action='payroll_item_delete'"),
            "month=2025-05;user_no=1;label=交通津貼;amount=2000|deleted");
  EXPECT_EQ(one("SELECT COUNT(*) FROM payroll_items"), "2");
  // The router's result row of a refused change says it was not completed.
  EXPECT_EQ(one("SELECT outcome FROM auth_audit WHERE action='result' AND target='/api/payroll/item/save' "
                "ORDER BY id DESC LIMIT 1"),
            "not_completed");
}

TEST_F(PayrollRoutes, SyncStoresPendingVersionsAndAnswersFailuresWith502) {
  auto first = post("/api/payroll/sources/sync", "source=labor_grade");
  EXPECT_EQ(first.status, "200 OK");
  EXPECT_EQ(first.body, R"({"ok":true,"msg":"已匯入官方資料為待確認版本 #1：10 筆；未自動套用"})");
  // The hash is worked out from the payload the fake catalogue serves, so the test follows the
  // fixture if its data changes.
  const std::string sha = test::sha_of(test::source_payload("labor_grade"));
  // The same bytes again: the reply names version 1 and no second row is stored, so repeated syncs
  // do not pile up copies.
  EXPECT_EQ(outcome(post("/api/payroll/sources/sync", "source=labor_grade")),
            "200 官方資料未變更；沿用版本 #1，10 筆，SHA-256 " + sha);
  EXPECT_EQ(one("SELECT COUNT(*) FROM payroll_source_versions"), "1");

  // An unknown and a missing source get the same reply, with 502 like the failures on the
  // catalogue's side.
  EXPECT_EQ(outcome(post("/api/payroll/sources/sync", "source=nope")), "502 薪資資料來源無效");
  EXPECT_EQ(outcome(post("/api/payroll/sources/sync", "")), "502 薪資資料來源無效");
  // The catalogue still answers, but its listing now has no entry that the sync takes for this
  // source. The reply says so and nothing is imported.
  catalogue_.set_resources("labor_share", {{"116年1月勞工保險普通事故及就業保險合計之保險費分擔金額表", "JSON",
                                            catalogue_.base() + "/files/labor_share.json"}});
  EXPECT_EQ(outcome(post("/api/payroll/sources/sync", "source=labor_share")),
            "502 勞就保保險費分擔金額表 尚無本年度或較新的官方版本；未匯入");
  // The address comes from the catalogue's answer, not from the request. Its scheme is neither
  // http nor https, so it is refused with the message for a failed connection.
  catalogue_.set_resources("health_grade", {{"114年全民健康保險投保金額分級表", "CSV", "file:///etc/passwd"}});
  EXPECT_EQ(outcome(post("/api/payroll/sources/sync", "source=health_grade")),
            "502 官方來源連線失敗：網址或轉址不是 http 或 https，已拒絕");
  EXPECT_EQ(one("SELECT COUNT(*) FROM payroll_source_versions"), "1");

  auto list = get("/api/payroll/sources");
  EXPECT_EQ(list.status, "200 OK");
  // The whole body is compared, key order included. The "effective" date is already there after a
  // sync, while "applicable_from" and "reviewed" stay empty until someone activates the version.
  // The retrieval time is read from the row, since the test does not set it.
  EXPECT_EQ(list.body,
            R"({"ok":true,"sources":[{"id":1,"key":"labor_grade","title":"勞保投保薪資分級表","url":")" +
                catalogue_.base() + R"(/files/labor_grade.json","sha256":")" + sha +
                R"(","count":10,"effective":"114/01/01","applicable_from":"","status":"pending","retrieved":")" +
                one("SELECT retrieved_at FROM payroll_source_versions") + R"(","reviewed":""}]})");
}

TEST_F(PayrollRoutes, SyncReachesAnHttpsCatalogue) {
  // A second catalogue that speaks TLS. Its access carries the CA file the client needs to accept
  // its certificate.
  test::FakeCatalogue secure(vorn::test::HttpFixture::Scheme::https);
  testing::set_catalogue_access(secure.access());
  EXPECT_EQ(outcome(post("/api/payroll/sources/sync", "source=health_share")),
            "200 已匯入官方資料為待確認版本 #1：50 筆；未自動套用");
  CatalogueAccess untrusted = secure.access();
  // Same server and address, but without the CA file, so the certificate can no longer be
  // verified. This shows that the first sync succeeded with verification on.
  untrusted.ca_file.clear();
  testing::set_catalogue_access(untrusted);
  auto refused = post("/api/payroll/sources/sync", "source=health_share");
  EXPECT_EQ(refused.status, "502 Bad Gateway");
  // Only the fixed start of the message is checked; the cause that follows it is left open.
  EXPECT_TRUE(json_of(refused)["msg"].get<std::string>().starts_with("官方來源連線失敗：")) << refused.body;
}

TEST_F(PayrollRoutes, ActivationChecksTheIdTheDateAndTheStoredBytes) {
  // These become versions 1 (health_grade) and 2 (health_share), the ids used in the requests
  // below.
  for (const char* key : {"health_grade", "health_share"})
    ASSERT_EQ(json_of(post("/api/payroll/sources/sync", std::string("source=") + key))["ok"], true);
  // One more line changes the bytes, so the next sync stores a new version instead of keeping
  // version 1. It then counts 21 records.
  catalogue_.set_file("/files/health_grade.csv", test::source_payload("health_grade") + "第一組,99,1,1\n");
  ASSERT_EQ(outcome(post("/api/payroll/sources/sync", "source=health_grade")),
            "200 已匯入官方資料為待確認版本 #3：21 筆；未自動套用");

  // Id, status and date of all rows in one string, taken before the refusals and compared after
  // them.
  const std::string before_any = one("SELECT group_concat(id||status||applicable_from) FROM payroll_source_versions");
  struct Case {
    const char* body;
    const char* reply;
  };
  // The id is read first, then the date, and only then is the version looked up, so 999 needs a
  // good date to reach its message. February 15 is a real date but not the first of a month,
  // February 30 does not exist, and 2025-2-01 lacks a digit.
  for (const Case& c :
       {Case{"id=abc&applicable_from=2025-02-01", "400 資料版本編號無效"},
        Case{"applicable_from=2025-02-01", "400 資料版本編號無效"},
        Case{"id=1&applicable_from=2025-02-15", "400 請輸入有效的計薪適用起日，且必須是每月 1 日（YYYY-MM-01）"},
        Case{"id=1&applicable_from=2025-02-30", "400 請輸入有效的計薪適用起日，且必須是每月 1 日（YYYY-MM-01）"},
        Case{"id=1&applicable_from=2025-2-01", "400 請輸入有效的計薪適用起日，且必須是每月 1 日（YYYY-MM-01）"},
        Case{"id=1", "400 請輸入有效的計薪適用起日，且必須是每月 1 日（YYYY-MM-01）"},
        Case{"id=999&applicable_from=2025-02-01", "400 找不到此官方資料版本"}})
    EXPECT_EQ(outcome(post("/api/payroll/sources/activate", c.body)), c.reply) << c.body;
  EXPECT_EQ(one("SELECT group_concat(id||status||applicable_from) FROM payroll_source_versions"), before_any);

  EXPECT_EQ(post("/api/payroll/sources/activate", "id=1&applicable_from=2025-01-01").body,
            R"({"ok":true,"msg":"已將此官方資料版本設為待薪資計算使用；舊版本保留"})");
  // The newer version's bytes were changed after download: it is not activated and version 1 stays active.
  exec("UPDATE payroll_source_versions SET payload=CAST('組別級距' AS BLOB) WHERE id=3");
  EXPECT_EQ(outcome(post("/api/payroll/sources/activate", "id=3&applicable_from=2025-06-01")),
            "400 官方資料版本完整性驗證失敗；未啟用");
  // The refused activation must not have retired version 1 on the way: a source keeps its active
  // version until another one really takes over.
  EXPECT_EQ(
      rows("SELECT id,status,applicable_from FROM payroll_source_versions WHERE source_key='health_grade' ORDER BY id"),
      (std::vector<std::string>{"1|active|2025-01-01", "3|pending|"}));

  // Put back as downloaded, it activates.
  const std::string grades = test::source_payload("health_grade") + "第一組,99,1,1\n";
  // The bytes are bound as a blob and must equal the download exactly, the added line included, or
  // the hash check would refuse again.
  ASSERT_TRUE(db_.run("UPDATE payroll_source_versions SET payload=?1 WHERE id=3",
                      std::vector<std::uint8_t>(grades.begin(), grades.end())));
  clock_.advance(60'000);
  // Version 3 takes over from version 1 in the same source. Version 2 belongs to another source
  // and is not touched by it.
  EXPECT_EQ(outcome(post("/api/payroll/sources/activate", "id=3&applicable_from=2025-06-01")),
            "200 已將此官方資料版本設為待薪資計算使用；舊版本保留");
  EXPECT_EQ(outcome(post("/api/payroll/sources/activate", "id=2&applicable_from=2025-03-01")),
            "200 已將此官方資料版本設為待薪資計算使用；舊版本保留");
  // The active row again, from another month: still the only active row of its source.
  EXPECT_EQ(outcome(post("/api/payroll/sources/activate", "id=2&applicable_from=2025-04-01")),
            "200 已將此官方資料版本設為待薪資計算使用；舊版本保留");
  // The superseded version 1 keeps its starting month and its reviewer. Version 2 ends with April:
  // activating it again replaced March in the same row.
  EXPECT_EQ(rows("SELECT id,source_key,status,applicable_from,reviewed_by=" + std::to_string(clerk_.id) +
                 " FROM payroll_source_versions ORDER BY id"),
            (std::vector<std::string>{"1|health_grade|superseded|2025-01-01|1", "2|health_share|active|2025-04-01|1",
                                      "3|health_grade|active|2025-06-01|1"}));
  // The row of version 2 holds only its last month, but the audit keeps both activations. The
  // refused attempts left no rows under this action.
  EXPECT_EQ(rows("SELECT target||'|'||outcome FROM auth_audit WHERE action='payroll_source_activate' ORDER BY id"),
            (std::vector<std::string>{"health_grade;version=1;applicable_from=2025-01-01|ok",
                                      "health_grade;version=3;applicable_from=2025-06-01|ok",
                                      "health_share;version=2;applicable_from=2025-03-01|ok",
                                      "health_share;version=2;applicable_from=2025-04-01|ok"}));
  auto list = json_of(get("/api/payroll/sources"));
  EXPECT_EQ(list["sources"][0]["id"], 3);  // by key, then newest first
  // The list runs 3, 1, 2. Version 1 is superseded by now and still shows the time it was
  // reviewed.
  EXPECT_EQ(list["sources"][1]["reviewed"], one("SELECT reviewed_at FROM payroll_source_versions WHERE id=1"));
  EXPECT_EQ(list["sources"][2]["key"], "health_share");
}

TEST_F(PayrollRoutes, TheListHoldsNinetyVersionsOverAllSources) {
  // Ids 1 to 60 are withholding_table and 61 to 95 health_grade. The hash "s" cannot match the
  // payload, and the rows are listed all the same: the stored bytes are checked on activation, not
  // here.
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<95)
    INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count)
    SELECT CASE WHEN i<=60 THEN 'withholding_table' ELSE 'health_grade' END,'t','u',x'00','s',1 FROM n)");
  auto list = json_of(get("/api/payroll/sources"));
  // The limit counts over the whole sorted list, not per source: all 35 health_grade rows come
  // first, which leaves 55 places for withholding_table.
  ASSERT_EQ(list["sources"].size(), 90u);
  EXPECT_EQ(list["sources"][0]["id"], 95);
  // Index 34 is the last of the 35 health_grade rows, and index 35 starts withholding_table with
  // its newest id, 60.
  EXPECT_EQ(list["sources"][34]["key"], "health_grade");
  EXPECT_EQ(list["sources"][35]["id"], 60);
  // The 55th withholding_table row from 60 downwards is 60 - 54 = 6, so the five oldest, 1 to 5,
  // are the ones cut off.
  EXPECT_EQ(list["sources"][89]["id"], 6);
}

TEST_F(PayrollRoutes, AllSevenSourcesSyncedAndActivatedMakeTheMonthReady) {
  exec("INSERT INTO users(user_no,name,employment_status,employment_start) VALUES(1,'甲','active','2024-01-01')");
  // Counts along with the row ids: each sync in this fresh database stores one new version, so the
  // ids follow the loop. The sync reply gives the number only inside its message.
  std::int64_t version = 0;
  // Takes the keys from the program's own list, so a source added there is synced here too and
  // then shows up in the expected flags below.
  for (const OfficialSourceSpec& spec : official_sources()) {
    auto synced = post("/api/payroll/sources/sync", "source=" + std::string(spec.key));
    ASSERT_EQ(synced.status, "200 OK") << synced.body;
    ++version;
    ASSERT_EQ(
        outcome(post("/api/payroll/sources/activate", "id=" + std::to_string(version) + "&applicable_from=2025-01-01")),
        "200 已將此官方資料版本設為待薪資計算使用；舊版本保留");
  }
  ASSERT_EQ(outcome(post("/api/payroll/profile/save", form(kProfile))), "200 薪資設定已新增版本；既有月份與舊版本不變");
  ASSERT_EQ(outcome(post("/api/payroll/item/save", form(kItem))), "200 本月薪資項目已新增");
  ASSERT_EQ(outcome(post("/api/payroll/item/save", form(kItem, {{"kind", "deduction"}, {"label", "借支扣回"}}))),
            "200 本月薪資項目已新增");
  // The close is written directly to the table, since the sheet needs only its month and status.
  exec(
      "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
      "VALUES('2025-05',1,'closed','{\"daily_rows\":[]}','x',1)");
  auto sheet = json_of(get("/api/payroll/setup?month=2025-05"));
  EXPECT_EQ(sheet["sources"].dump(),
            R"({"health_grade":true,"health_share":true,"labor_disaster_rate":true,"labor_grade":true,)"
            R"("labor_pension_grade":true,"labor_share":true,"withholding_table":true})");
  EXPECT_EQ(sheet["attendance_closed"], true);
  EXPECT_EQ(sheet["people"][0]["profile_id"], 1);
  EXPECT_EQ(sheet["items"].size(), 2u);
  // Each source is active but applies from January 2025, so the month before is not covered. The
  // flag depends on the month asked for and not just on the status.
  EXPECT_EQ(json_of(get("/api/payroll/setup?month=2024-12"))["sources"]["labor_grade"], false);
}

TEST_F(PayrollRoutes, TemplatesAreChosenAndTheirParametersChecked) {
  auto fresh = json_of(get("/api/payroll/templates"));
  // With no setting stored, the selection reads as "none" and each template still comes with
  // default parameters.
  EXPECT_EQ(fresh["selected"], "none");
  ASSERT_EQ(fresh["templates"].size(), 3u);
  EXPECT_EQ(fresh["templates"][1]["id"], "manufacturing_shift");
  EXPECT_EQ(fresh["templates"][0]["parameters"].dump(),
            R"({"late_grace_minutes":null,"leave_allowances":{},"official_rate_tables":{},"salary_rates":{}})");
  std::vector<std::string> titles;
  for (const auto& s : fresh["templates"][2]["legal_sources"]) titles.push_back(s["title"]);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"2026 年最低工資（自 2026-01-01 適用）", "2027 年最低工資（自 2027-01-01 適用）",
                                      "僱用部分時間工作勞工應行注意事項第 6 點", "時薪制勞工的權益與延時工資說明",
                                      "勞動基準法第 24 條：延長工時工資"}));

  // Both values are encoded because JSON and the Chinese keys hold characters that a form body
  // cannot carry as they are.
  auto params = [&](const std::string& id, const std::string& json) {
    return outcome(post("/api/payroll/templates/parameters",
                        "template_id=" + web::percent_encode(id) + "&parameters=" + web::percent_encode(json)));
  };
  // The code must match exactly: a leading space is not trimmed and a capital letter is not
  // folded.
  EXPECT_EQ(outcome(post("/api/payroll/templates/select", "template_id=%20general_office")), "400 行業範本代碼無效");
  EXPECT_EQ(outcome(post("/api/payroll/templates/select", "template_id=General_office")), "400 行業範本代碼無效");
  EXPECT_EQ(outcome(post("/api/payroll/templates/select", "")), "400 行業範本代碼無效");
  // An empty object is refused because the fields must be those of the template, as shown in the
  // defaults above; nothing is filled in for a missing one.
  EXPECT_EQ(params("general_office", "{}"), "400 範本參數欄位與目前範本版本不符");
  EXPECT_EQ(params("general_office",
                   R"({"late_grace_minutes":241,"leave_allowances":{},"salary_rates":{},"official_rate_tables":{}})"),
            "400 範本參數 `late_grace_minutes` 格式或範圍不正確");
  // The refused key sits inside salary_rates and is written with a capital, so the search for
  // formulas goes below the top level and does not depend on case.
  EXPECT_EQ(params("general_office", R"({"late_grace_minutes":null,"leave_allowances":{},"salary_rates":{"Formula":1},)"
                                     R"("official_rate_tables":{}})"),
            "400 行業範本不支援客戶自訂公式或程式");
  // "none" can be selected but is not a template, so it has no parameters to save.
  EXPECT_EQ(params("none", "{}"), "400 行業範本代碼無效");
  EXPECT_EQ(params("general_office", "{"), "400 範本參數 JSON 格式錯誤");
  EXPECT_EQ(outcome(post("/api/payroll/templates/parameters", "template_id=general_office")), "400 缺少範本參數");
  // Neither a selection nor parameters were stored by the refusals.
  EXPECT_EQ(one("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'industry_template%'"), "0");

  EXPECT_EQ(post("/api/payroll/templates/select", "template_id=retail_hourly").body,
            R"({"ok":true,"msg":"行業範本選擇已保存；未套用薪資數值或公式"})");
  // The fields differ from those of general_office: hourly_rates is required and there is no
  // late_grace_minutes. They are sent out of order on purpose, to compare with the stored form.
  EXPECT_EQ(params("retail_hourly",
                   R"({"salary_rates":{"b":[1,2.5],"a":"x"},"official_rate_tables":{},"hourly_rates":{"正職":200}})"),
            "200 範本參數已保存；尚未套用薪資公式");
  // Stored as compact JSON with sorted keys at each level, while the array keeps its order. The
  // template's code is part of the setting key, so each template has its own parameters.
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='industry_template_parameters_v1_retail_hourly'"),
            R"({"hourly_rates":{"正職":200},"official_rate_tables":{},"salary_rates":{"a":"x","b":[1,2.5]}})");
  // Choosing none keeps what was saved.
  EXPECT_EQ(outcome(post("/api/payroll/templates/select", "template_id=none")),
            "200 行業範本選擇已保存；未套用薪資數值或公式");
  auto saved = json_of(get("/api/payroll/templates"));
  EXPECT_EQ(saved["selected"], "none");
  EXPECT_EQ(saved["templates"][2]["parameters"]["salary_rates"]["b"].dump(), "[1,2.5]");
  // Three accepted changes in the order they were made; the refused ones have no row under these
  // actions.
  EXPECT_EQ(
      rows(
          "SELECT action||'|'||target||'|'||outcome FROM auth_audit WHERE action LIKE 'payroll_template%' ORDER BY id"),
      (std::vector<std::string>{"payroll_template_select|retail_hourly|saved",
                                "payroll_template_parameters_save|retail_hourly|saved",
                                "payroll_template_select|none|saved"}));

  // A stored object that no longer passes fails the list until a valid one is saved.
  exec(
      "UPDATE app_settings SET value='{\"hourly_rates\":{}}' WHERE "
      "key='industry_template_parameters_v1_retail_hourly'");
  // The selection is "none" at this point, so stored parameters are checked for the list whether
  // or not their template is chosen. One bad object fails the whole reply with 500.
  auto broken = get("/api/payroll/templates");
  EXPECT_EQ(broken.status, "500 Internal Server Error");
  EXPECT_EQ(broken.body, R"({"ok":false,"msg":"範本參數欄位與目前範本版本不符"})");
  // This value is not JSON at all. It gets a message of its own that names the template, unlike
  // the object with missing fields.
  exec("UPDATE app_settings SET value='{' WHERE key='industry_template_parameters_v1_retail_hourly'");
  EXPECT_EQ(json_of(get("/api/payroll/templates"))["msg"], "範本 retail_hourly 已保存的參數格式無效");

  // The administrator may choose a template without the payroll word, but not while payroll is off.
  auto admin = make_caller(db_, "admin", "system");
  // The choice goes through although the parameters of retail_hourly are still unreadable:
  // selecting does not depend on them.
  EXPECT_EQ(outcome(post("/api/payroll/templates/select", "template_id=general_office", &admin)),
            "200 行業範本選擇已保存；未套用薪資數值或公式");
  // Switching the module off blocks the administrator as well, with 403 and not 400, since the
  // request is turned away before the template code matters.
  exec("INSERT INTO app_settings(key,value) VALUES('module_payroll','off')");
  auto off = post("/api/payroll/templates/select", "template_id=none", &admin);
  EXPECT_EQ(off.status, "403 Forbidden");
  EXPECT_EQ(off.body, R"({"ok":false,"msg":"薪資功能未啟用；請到「設定 → 使用情境與功能」開啟"})");
  // Still the administrator's earlier choice, so the blocked request changed nothing.
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='industry_template_selection_v1'"), "general_office");
}

}  // namespace
}  // namespace vorn::payroll
