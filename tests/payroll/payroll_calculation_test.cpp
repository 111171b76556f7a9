// The monthly calculation on a real database file: the month's gates in their order, each refusing the whole
// month and leaving no run, and a fixture month of three people whose every amount is worked out by hand below,
// down to the stored snapshot text and its SHA-256.
#include <gtest/gtest.h>

#include "calculation_fixture.h"
#include "payroll/payroll_calculation.h"
#include "payroll/payroll_json.h"
#include "payroll/payroll_runs.h"
#include "support/db_fixture.h"
#include "support/stepped_clock.h"

namespace vorn::payroll {
namespace {

using json = nlohmann::json;

// Runs the monthly calculation against a seeded database and compares refusals, amounts and stored
// text to the letter. Each test starts from the same valid fixture month and changes it with SQL:
// the gate test breaks one thing at a time, and the others calculate a month that goes through.
// Amounts are compared as serialized JSON, so a changed key, number format or item order fails as
// well as a wrong sum. The clock is process-wide and belongs to the fixture, so it is installed
// before the seed and removed at teardown.
class PayrollCalculation : public vorn::test::DbTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the seed below writes through db().
    DbTest::SetUp();
    platform::set_clock(&clock_);
    test::seed_fixture_month(db());
  }
  // Takes the pointer to clock_ out of the process-wide slot before the fixture, and clock_ with
  // it, is destroyed.
  void TearDown() override { platform::set_clock(nullptr); }

  // The month stored as a run the way the calculate route does it, or its refusal (rolled back).
  std::string calculate_and_store() {
    // Both early returns leave the transaction uncommitted, so whatever the run wrote before a
    // refusal is not kept.
    auto tx = core::Transaction::begin(db());
    if (!tx) return tx.error().message;
    // 7 is the acting user; it comes back as created_by in the stored row.
    auto run = run_payroll_calculation(db(), "2025-05", 7);
    if (!run) return run.error().message;
    EXPECT_TRUE(tx->commit());
    // A marker that cannot be mistaken for a refusal message, so the caller can compare one string
    // for either outcome.
    return "<stored>";
  }

  // Stands still until a test advances it, which is why two calculations in a row can carry the
  // same generated_at.
  vorn::test::SteppedClock clock_;
};

// Each row pairs a change with the one message it must produce. Where a change breaks several
// things, the message shows which gate or person comes first: with a bad start date on person 3
// and a bad end date on everyone, person 1 is named. The rows follow the order of the gates, so
// moving a gate in the calculation can change which message a row gets.
TEST_F(PayrollCalculation, TheMonthGatesRefuseInTheirOrderAndLeaveNoRun) {
  // The largest signed 64-bit integer, written as text because it is pasted into SQL.
  constexpr const char* kMax = "9223372036854775807";
  // Several rows sit right at an edge. 李美華 has a gross of 140,000 and 5,000 already deducted, so
  // 135,001 more gives 140,001 and exceeds it, while 135,000 gives exactly 140,000. For 陳大同 the
  // item of 9223372036854675807 plus the 100,000 award equals the integer maximum, and only the
  // 150,000 base overflows; the kMax item overflows with the award alone. The withholding row
  // replaces payload and digest together, which takes it past the integrity check to the reading
  // of the table.
  const std::pair<std::string, std::string> cases[] = {
      {"DELETE FROM attendance_period_closes", "請先完成並鎖定同月份考勤月結，再進行薪資試算"},
      {"UPDATE attendance_period_closes SET status='reopened'", "請先完成並鎖定同月份考勤月結，再進行薪資試算"},
      {"UPDATE users SET employment_start='2024-1-05' WHERE user_no=3; UPDATE users SET employment_end='x'",
       "人員 #1 的離職日資料「x」無效；請修正後再試算"},
      {"UPDATE users SET employment_start='2024-1-05' WHERE user_no=3",
       "人員 #3 的到職日資料「2024-1-05」無效；請修正後再試算"},
      {"UPDATE users SET employment_end='2025-02-30' WHERE user_no=2", "人員 #2 的離職日資料「2025-02-30」無效；請修正後再試算"},
      {"UPDATE users SET employment_end='2019-01-01' WHERE user_no=1", "人員 #1 的到職日晚於離職日；請修正任職日期後再試算"},
      // A version dated inside the month, for an active person; the first by date, then number.
      {"INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
       "created_by) VALUES(3,'2025-05-20',1,1,1,1,1),(2,'2025-05-02',1,1,1,1,1),(1,'2025-06-01',1,1,1,1,1)",
       "人員 2 的薪資版本於 2025-05-02 生效；本版尚無核定的月中拆算規則，已停止 2025-05 試算"},
      {"UPDATE users SET employment_end='2025-05-31' WHERE user_no=3",
       "人員 #3 的任職結束日 2025-05-31 落在 2025-05；尚無核定的到離職按比例規則，已停止試算"},
      {"INSERT INTO users(user_no,name,employment_status) VALUES(4,'趙','active')",
       "人員 #4 尚未設定到職日；無法確認 2025-05 是否為完整任職月份，已停止試算"},
      {"INSERT INTO users(user_no,name,employment_status,employment_start) VALUES(4,'趙','active','2025-05-02')",
       "人員 #4 的到職日 2025-05-02 落在 2025-05；尚無核定的到職按比例規則，已停止試算"},
      {"UPDATE payroll_profiles SET pay_type='daily',base_salary=0,daily_rate=2000 WHERE user_no=2",
       "李美華 的計薪類型為「日薪」；目前僅支援月薪試算，已停止計算，避免將日／時薪基準誤算為月薪"},
      {"INSERT INTO app_settings(key,value) VALUES('industry_template_selection_v1','retail_hourly')",
       "王小明 的計薪類型為「月薪」，與已選「餐飲零售時薪」範本不符；已停止試算"},
      {"INSERT INTO app_settings(key,value) VALUES('industry_template_selection_v1','bakery')",
       "已選行業範本無效；請重新選擇範本後再試算"},
      {"UPDATE payroll_profiles SET included=0,exception_note='轉調子公司中' WHERE user_no=2",
       "有 2 筆薪資項目不會納入本月份試算；請確認人員任職期間與計薪狀態，或移除項目後再試算"},
      {"UPDATE attendance_period_closes SET snapshot_json=snapshot_json||' '",
       "2025-05 的考勤月結快照完整性驗證失敗；已停止薪資試算"},
      {"INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,"
       "status,applicable_from,reviewed_by) VALUES('withholding_table','t','u',x'00','x',1,'pending','2025-05-15',1)",
       "官方資料「withholding_table」於 2025-05 月中有新版本；本版不會套用未核定的月中拆算，已停止試算"},
      {"UPDATE payroll_source_versions SET reviewed_by=NULL WHERE source_key='health_share'",
       "官方資料「health_share」尚無已核准且適用於 2025-05 的版本；請確認版本適用起日並核准"},
      {"UPDATE payroll_source_versions SET payload=CAST('[]' AS BLOB) WHERE source_key='labor_share'",
       "官方資料「labor_share」完整性驗證失敗；已停止試算"},
      {"INSERT INTO users(user_no,name,employment_status,employment_start) VALUES(4,'趙','active','2024-01-01')",
       "有 1 位在職人員尚未設定本月份薪資；請建立薪資設定，或明確排除並註明原因後再試算"},
      {"DELETE FROM payroll_items; DELETE FROM payroll_profiles; DELETE FROM users WHERE user_no=2;"
       "UPDATE users SET employment_end='2025-04-30'",
       "沒有已設定薪資的人員；請先建立生效中的人員薪資設定"},
      // The person stages, for the first included person they stop at.
      {"UPDATE payroll_profiles SET tax_residency='unverified' WHERE user_no=2",
       "李美華 的所得稅居住者身分尚未確認；本版只計算境內居住者，請確認身分或排除後再試算"},
      {"UPDATE payroll_profiles SET disaster_rate_bp=0 WHERE user_no=3",
       "陳大同 尚未設定公司核定職災費率；為避免低估公司成本，暫停此月份試算"},
      {"UPDATE payroll_profiles SET labor_wage=45801 WHERE user_no=1", "王小明 的勞保投保薪資不在目前核准級距表"},
      {"UPDATE payroll_profiles SET health_wage=45801 WHERE user_no=1", "王小明 的健保投保金額不在目前核准級距表"},
      {"UPDATE payroll_profiles SET pension_wage=30000 WHERE user_no=1", "勞退月提繳級距找不到此薪資"},
      {"UPDATE payroll_source_versions SET payload=CAST('x' AS BLOB),sha256='2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881' "
       "WHERE source_key='withholding_table'",
       "扣繳表無法判斷零扶養欄起扣標準；停止試算"},
      {"UPDATE payroll_profiles SET tax_dependents=2 WHERE user_no=3", "扣繳表缺少此扶養人數欄"},
      {"UPDATE payroll_profiles SET base_salary=160000 WHERE user_no=3", "扣繳表沒有涵蓋此月薪範圍"},
      {"INSERT INTO payroll_items(month,user_no,kind,label,amount,payment_date,created_by) VALUES"
       "('2025-05',2,'deduction','扣回',135001,'2025-05-31',1)",
       "李美華 的其他扣款超過本期應發金額"},
      // Equal to gross passes the first check; the statutory deductions then exceed it.
      {"INSERT INTO payroll_items(month,user_no,kind,label,amount,payment_date,created_by) VALUES"
       "('2025-05',2,'deduction','扣回',135000,'2025-05-31',1)",
       "李美華 的員工扣款超過本期應發金額；已停止試算"},
      {std::string("INSERT INTO payroll_items(month,user_no,kind,label,amount,payment_date,created_by) VALUES"
                   "('2025-05',3,'earning','x',") + kMax + ",'2025-05-31',1)",
       "應發薪資總額超出整數可表示範圍；已停止試算"},
      {"INSERT INTO payroll_items(month,user_no,kind,label,amount,payment_date,created_by) VALUES"
       "('2025-05',3,'earning','x',9223372036854675807,'2025-05-31',1)",
       "陳大同 的應發薪資超出整數可表示範圍；已停止試算"},
      {"INSERT INTO payroll_items(month,user_no,kind,label,amount,payment_date,nhi_employee_bonus,created_by) VALUES"
       "('2025-05',3,'bonus','x',1,'',1,1)",
       "陳大同 有舊獎金資料缺少實際發放日；請刪除該項目並以實際日期重新輸入"},
  };
  for (const auto& [change, refusal] : cases) {
    // The savepoint isolates the rows from each other, so each change meets the untouched fixture
    // month.
    exec("SAVEPOINT gate");
    exec(change);
    auto result = calculate_payroll(db(), "2025-05");
    // An unexpected success is compared as a marker text, so it fails the row with a readable
    // message instead of asking a result without an error for one.
    EXPECT_EQ(result ? std::string("<snapshot>") : result.error().message, refusal) << change;
    // ROLLBACK TO undoes the change but leaves the savepoint open; RELEASE closes it, otherwise
    // each row would nest inside the one before.
    exec("ROLLBACK TO gate; RELEASE gate");
  }
  // The month text is refused before any data matters; month 13 has the right shape but does not
  // exist.
  EXPECT_EQ(calculate_payroll(db(), "2025-13").error().message, "月份格式必須為 YYYY-MM");
  // The route's path: the refusal stores nothing.
  exec("UPDATE attendance_period_closes SET status='reopened'");
  // The change above is made outside a savepoint and stays in force, so these checks have to come
  // last in the test.
  EXPECT_EQ(calculate_and_store(), "請先完成並鎖定同月份考勤月結，再進行薪資試算");
  EXPECT_EQ(count("payroll_runs"), 0);
  // count takes whatever follows FROM, so a condition can ride along with the table name. A
  // refused calculation leaves no audit entry either.
  EXPECT_EQ(count("auth_audit WHERE action='payroll_calculate'"), 0);
}

// Worked out by hand from the fixture (tables in calculation_fixture.h):
// 王小明 gross 45,000 + 3,000 = 48,000; labour 45,800: 1,145 / 4,008; health 45,800 with 1 dependant: 1,420 /
//   2,216; monthly base 48,000 lies below the table's first range (84,001): tax 0; pension 48,200 is the top of
//   45,801至48,200: grade 48,200, employer 6 % = 2,892; accident 21 bp × 48,200 = 101.22 → 101; deductions
//   1,145 + 1,420 = 2,565, net 45,435; cost 48,000 + 4,008 + 2,216 + 2,892 + 101 = 57,217; company share
//   48,000 − 45,800 = 2,200.
// 李美華 gross 40,000 + 100,000 bonus = 140,000, 5,000 deducted; labour 40,100: 1,003 / 3,509; health 40,100:
//   622 / 1,940; 5 % of 40,000 is 2,000, withheld as 0; the bonus is at or above the cutoff 88,501: 5,000;
//   pension grade 40,100: employer 2,406, voluntary 6 % 2,406; accident 18 bp × 40,100 = 72.18 → 72; bonus
//   premium: threshold 4 × 40,100 = 160,400, February's 80,000 before it (2024's does not count), cumulative
//   180,000: base 19,600, premium 413.56 → 414; deductions 1,003 + 622 + 5,000 + 2,406 + 5,000 + 414 = 14,445,
//   net 125,555; cost 140,000 + 3,509 + 1,940 + 2,406 + 72 = 147,927; company share 40,000 − 40,100 = −100.
// 陳大同 gross 150,000 + 100,000 = 250,000; labour 45,800: 1,145 / 4,008; health 150,000 with 2 dependants:
//   6,975 / 7,256; monthly base 150,000 in 145,001~155,000 with 1 dependant: 6,000; the award is non-monthly:
//   5,000; pension 150,000 from 147,901以上: employer 7.5 % = 11,250; accident 21 bp × 150,000 = 315;
//   deductions 1,145 + 6,975 + 11,000 = 19,120, net 230,880; cost 250,000 + 4,008 + 7,256 + 11,250 + 315 =
//   272,829; company share 250,000 − 150,000 = 100,000.
// Totals: gross 438,000, items 203,000; company base 2,200 − 100 + 100,000 = 102,100, premium 2,154.31 → 2,154.
constexpr const char* kPersonA =
    R"({"base_salary":45000,"employer_cost":57217,"excluded":false,"gross":48000,"inputs":{"base_salary":45000,)"
    R"("daily_rate":0,"disaster_rate_basis_points":21,"employer_pension_rate_percent":6.0,"health_dependents":1,)"
    R"("health_insured_wage":45800,"hourly_rate":0,"labor_insured_wage":45800,"monthly_withholding_method":"table",)"
    R"("pay_type":"monthly","pension_wage":48200,"tax_residency":"resident","tax_withholding_count":0,)"
    R"("voluntary_pension_rate_percent":0.0},"insurance":{"disaster_employer":101,"health_employee":1420,)"
    R"("health_employer":2216,"health_supplementary_base":0,"health_supplementary_employee":0,)"
    R"("labor_employee":1145,"labor_employer":4008,"pension_base":48200,"pension_employer":2892,)"
    R"("pension_voluntary":0,"withholding":0,"withholding_monthly":0,"withholding_nonmonthly":0},)"
    R"("items":[{"amount":3000,"id":3,"kind":"earning","label":"交通津貼","nhi_company_salary":true,)"
    R"("nhi_employee_bonus":false,"note":"五月份交通補助","payment_date":"2025-05-31",)"
    R"("withholding_method":"monthly_table"}],"manual_deduction":0,"name":"王小明","net":45435,)"
    R"("profile_effective_from":"2025-01-01","profile_id":1,"total_employee_deductions":2565,"user_no":1})";
// The monthly tax of 2,000 is withheld as 0 because the rule stored in the snapshot exempts
// amounts up to and including 2,000; the whole withholding of 5,000 comes from the bonus. The
// bonus is marked as an employee bonus and not as company salary, so it feeds the supplementary
// premium base but stays out of the company share. Items are not in id order: 5 stands before 4.
// The total of 14,445 already contains the manual deduction of 5,000.
constexpr const char* kPersonB =
    R"({"base_salary":40000,"employer_cost":147927,"excluded":false,"gross":140000,"inputs":{"base_salary":40000,)"
    R"("daily_rate":0,"disaster_rate_basis_points":18,"employer_pension_rate_percent":6.0,"health_dependents":0,)"
    R"("health_insured_wage":40100,"hourly_rate":0,"labor_insured_wage":40100,)"
    R"("monthly_withholding_method":"five_percent","pay_type":"monthly","pension_wage":40100,)"
    R"("tax_residency":"resident","tax_withholding_count":0,"voluntary_pension_rate_percent":6.0},)"
    R"("insurance":{"disaster_employer":72,"health_employee":622,"health_employer":1940,)"
    R"("health_supplementary_base":19600,"health_supplementary_employee":414,"labor_employee":1003,)"
    R"("labor_employer":3509,"pension_base":40100,"pension_employer":2406,"pension_voluntary":2406,)"
    R"("withholding":5000,"withholding_monthly":0,"withholding_nonmonthly":5000},"items":[{"amount":100000,)"
    R"("id":5,"kind":"bonus","label":"年終獎金","nhi_company_salary":false,"nhi_employee_bonus":true,)"
    R"("note":"年度績效年終獎金","payment_date":"2025-05-20","withholding_method":"nonmonthly_5"},{"amount":5000,)"
    R"("id":4,"kind":"deduction","label":"預支扣回","nhi_company_salary":false,"nhi_employee_bonus":false,)"
    R"("note":"四月預支薪資扣回","payment_date":"2025-05-31","withholding_method":"none"}],"manual_deduction":5000,)"
    R"("name":"李美華","net":125555,"profile_effective_from":"2025-01-01","profile_id":2,)"
    R"("total_employee_deductions":14445,"user_no":2})";
// The award of 100,000 has the opposite marks to the bonus of 李美華: it counts as company salary and
// not as an employee bonus. Hence the supplementary base is 0 here, while the company share grows
// by the full amount. Withholding is the sum of its two parts, 6,000 + 5,000 = 11,000. The
// employer's pension rate is a fraction, 7.5, and whole rates are also written with a decimal, as
// 6.0.
constexpr const char* kPersonC =
    R"({"base_salary":150000,"employer_cost":272829,"excluded":false,"gross":250000,"inputs":{"base_salary":150000,)"
    R"("daily_rate":0,"disaster_rate_basis_points":21,"employer_pension_rate_percent":7.5,"health_dependents":2,)"
    R"("health_insured_wage":150000,"hourly_rate":0,"labor_insured_wage":45800,"monthly_withholding_method":"table",)"
    R"("pay_type":"monthly","pension_wage":150000,"tax_residency":"resident","tax_withholding_count":1,)"
    R"("voluntary_pension_rate_percent":0.0},"insurance":{"disaster_employer":315,"health_employee":6975,)"
    R"("health_employer":7256,"health_supplementary_base":0,"health_supplementary_employee":0,)"
    R"("labor_employee":1145,"labor_employer":4008,"pension_base":150000,"pension_employer":11250,)"
    R"("pension_voluntary":0,"withholding":11000,"withholding_monthly":6000,"withholding_nonmonthly":5000},)"
    R"("items":[{"amount":100000,"id":6,"kind":"earning","label":"專案獎金","nhi_company_salary":true,)"
    R"("nhi_employee_bonus":false,"note":"專案完成獎勵金","payment_date":"2025-05-25",)"
    R"("withholding_method":"nonmonthly_5"}],"manual_deduction":0,"name":"陳大同","net":230880,)"
    R"("profile_effective_from":"2025-01-01","profile_id":3,"total_employee_deductions":19120,"user_no":3})";

// The whole snapshot text of the fixture month calculated at the pinned clock.
std::string fixture_snapshot_text(const std::string& close_digest, const std::string& generated_at) {
  std::string sources;
  // Listed in alphabetical order because the JSON object writes its keys that way. The number is
  // the table's row id, which follows the order of fixture_tables and not of this list.
  const std::pair<const char*, int> members[] = {{"health_grade", 5}, {"health_share", 6}, {"labor_disaster", 3},
                                                 {"labor_grade", 1},  {"labor_pension", 4}, {"labor_share", 2},
                                                 {"withholding", 7}};
  const auto tables = test::fixture_tables();
  // Ids start at 1 and the vector at 0, so labor_grade with id 1 takes its digest from tables[0].
  for (const auto& [member, id] : members)
    sources += std::string(sources.empty() ? "" : ",") + "\"" + member + R"(":{"effective_from":"2025-01-01","id":)" +
               std::to_string(id) + R"(,"sha256":")" + core::sha256_hex(tables[id - 1].payload) + "\"}";
  // Only the close digest and the time come from the caller; the rest is fixed text in the key
  // order of the serializer. The template is null because the fixture month selects none. The
  // company premium is 2.11 % of 102,100 = 2,154.31, stored as 2154.
  return std::string(R"({"attendance_close":{"id":1,"sha256":")") + close_digest + R"(","version":1},)" +
         R"("formula_rules":{"monthly_withholding":"MOF monthly table; monthly tax <= NT$2,000 exempt",)" +
         R"("nhi_bonus_threshold":"annual eligible bonus above 4x current monthly insured amount; per-payment base )" +
         R"(cap 10,000,000","nhi_supplementary_rate":"2.11%","nonmonthly_withholding":"5% per payment; exempt )" +
         R"(below current no-dependent table cutoff"},"generated_at":")" + generated_at +
         R"(","industry_template":null,"month":"2025-05","people":[)" + kPersonA + "," + kPersonB + "," + kPersonC +
         R"(],"schema":"tw-payroll-v1","source_versions":{)" + sources +
         R"(},"totals":{"employee_count":3,"gross":438000,"supplementary_health_complete":true,)" +
         R"("supplementary_health_employer":2154,"supplementary_health_employer_base":102100,)" +
         R"("variable_earnings":203000}})";
}

TEST_F(PayrollCalculation, TheFixtureMonthGivesTheHandWorkedAmountsAndItsStoredText) {
  CalculationStats stats;
  auto snapshot = calculate_payroll(db(), "2025-05", &stats);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  // Seven tables are recorded as sources but only six are parsed. A higher count would mean that a
  // table is parsed again for each person.
  EXPECT_EQ(stats.payload_parses, 6);  // each table once; the accident table is recorded, never read
  EXPECT_EQ(stats.included_people, 3);
  // Each person is compared separately before the whole text, so a wrong amount shows up in one
  // short object.
  EXPECT_EQ(payroll_json((*snapshot)["people"][0]), kPersonA);
  EXPECT_EQ(payroll_json((*snapshot)["people"][1]), kPersonB);
  EXPECT_EQ(payroll_json((*snapshot)["people"][2]), kPersonC);

  // Calculates the month a second time, through the storing path. The clock has not moved, so the
  // stored text must carry the same generated_at as the snapshot above.
  ASSERT_EQ(calculate_and_store(), "<stored>");
  // Read from the database instead of being written out here, so the expected text follows
  // whatever close the fixture seeded.
  const std::string close_digest = one("SELECT snapshot_sha256 FROM attendance_period_closes");
  const std::string generated_at = (*snapshot)["generated_at"].get<std::string>();
  const std::string expected = fixture_snapshot_text(close_digest, generated_at);
  EXPECT_EQ(one("SELECT snapshot_json FROM payroll_runs"), expected);
  // The digest is taken over the exact stored text, so any change in serialization changes it too.
  // A first run gets version 1 and the status preview.
  EXPECT_EQ(one("SELECT month||'|'||version||'|'||status||'|'||snapshot_sha256||'|'||created_by FROM payroll_runs"),
            "2025-05|1|preview|" + core::sha256_hex(expected) + "|7");
  EXPECT_EQ(one("SELECT target||'|'||outcome FROM auth_audit WHERE action='payroll_calculate'"),
            "month=2025-05;run=1;version=1;sha256=" + core::sha256_hex(expected) + "|preview");
  // Unchanged data calculates to the same snapshot apart from generated_at.
  clock_.advance(90'000);
  auto again = calculate_payroll(db(), "2025-05");
  EXPECT_NE((*again)["generated_at"], (*snapshot)["generated_at"]);
  json a = *snapshot, b = *again;
  // same_snapshot_value does not skip generated_at. Whoever wants to know whether the data changed
  // must blank that field on both sides first, as the next lines do on copies.
  EXPECT_FALSE(same_snapshot_value(a, b));
  a["generated_at"] = nullptr;
  b["generated_at"] = nullptr;
  EXPECT_TRUE(same_snapshot_value(a, b));
  EXPECT_EQ(payroll_json(a), payroll_json(b));
}

TEST_F(PayrollCalculation, AnExcludedPersonIsListedWithoutAmountsAndMakesTheCompanyPremiumIncomplete) {
  // The person's item for the month has to go first: an item belonging to someone who is not
  // included makes the calculation refuse the month. The empty note leads to the default reason,
  // and the quote and backslash in the name exercise JSON escaping.
  exec("DELETE FROM payroll_items WHERE user_no=3 AND month='2025-05';"
       "UPDATE payroll_profiles SET included=0,exception_note='' WHERE user_no=3;"
       "UPDATE users SET name='陳\"大\\同' WHERE user_no=3;"
       "INSERT INTO app_settings(key,value) VALUES('industry_template_selection_v1','general_office')");
  auto snapshot = calculate_payroll(db(), "2025-05");
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  // Inside the raw string the backslashes are JSON's own escapes; the stored name holds one quote
  // and one backslash.
  EXPECT_EQ(payroll_json((*snapshot)["people"][2]),
            R"({"excluded":true,"inputs":{"daily_rate":0,"hourly_rate":0,"pay_type":"monthly"},"name":"陳\"大\\同",)"
            R"("profile_effective_from":"2025-01-01","profile_id":3,"reason":"設定為不納入薪資","user_no":3})");
  // Only the two included people count: gross is 48,000 + 140,000 = 188,000 and variable earnings
  // are 3,000 + 100,000 = 103,000. The company premium and its base become null, not a partial
  // sum, because one person's share is unknown.
  EXPECT_EQ(payroll_json((*snapshot)["totals"]),
            R"({"employee_count":2,"gross":188000,"supplementary_health_complete":false,)"
            R"("supplementary_health_employer":null,"supplementary_health_employer_base":null,)"
            R"("variable_earnings":103000})");
  const json& chosen = (*snapshot)["industry_template"];
  EXPECT_EQ(chosen["id"], "general_office");
  // The digest covers the parameters exactly as payroll_json writes them, so it can be recomputed
  // from the snapshot alone.
  EXPECT_EQ(chosen["parameters_sha256"], core::sha256_hex(payroll_json(chosen["parameters"])));
  EXPECT_TRUE(chosen.contains("review_status") && chosen.contains("version") && chosen.contains("name"));
}

TEST(PayrollSnapshotValue, ValuesAreEqualOnlyInTheSameKind) {
  // Stricter than the library's own comparison, under which 5 equals 5.0. A key holding null also
  // differs from a missing key, true differs from 1, and array order counts.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {R"({"a":5})", R"({"a":5})", true},       {R"({"a":5})", R"({"a":5.0})", false},
      {R"({"a":-1})", R"({"a":-1})", true},     {R"([1,2])", R"([2,1])", false},
      {R"({"a":null})", R"({})", false},        {R"({"a":"x"})", R"({"a":"y"})", false},
      {R"({"a":6.0})", R"({"a":6.0})", true},   {R"({"a":true})", R"({"a":1})", false},
  };
  for (const auto& [a, b, equal] : cases)
    EXPECT_EQ(same_snapshot_value(json::parse(a), json::parse(b)), equal) << a << " " << b;
  // Parsed 5 is unsigned, calculated 5 is signed: the same kind.
  EXPECT_TRUE(same_snapshot_value(json::parse("5"), json(std::int64_t{5})));
  // Both values have the same 64 bits, so a comparison that merely casts one to the other's type
  // would call them equal. The sign has to be considered before signed and unsigned integers count
  // as one kind.
  EXPECT_FALSE(same_snapshot_value(json(std::int64_t{-1}), json(std::uint64_t{18446744073709551615ull})));
}

}  // namespace
}  // namespace vorn::payroll
