// The pure pieces of the calculation: the amount readers of table members and cells, the grade and share
// look-ups, the pension ranges, the withholding table with its cutoff and the 2,001 rule, the 5 % methods, the
// supplementary premium over the year's bonuses, rounding, and the overflow refusals.
#include <gtest/gtest.h>

#include <limits>

#include "payroll/insurance_lookups.h"
#include "payroll/payroll_money.h"
#include "payroll/withholding.h"

namespace vorn::payroll {
namespace {

using json = nlohmann::json;
// Runs the calculation functions on small tables and item lists written in the tests and compares
// amounts and exact refusal texts. Raw JSON or CSV text goes through a read_ function, which gives
// a parsed table or an error; the look-ups then take that table with an insured amount, wage or
// income. The payment tests skip the tables and build their items with item(). Tests share no
// changing state, so their order doesn't matter. Where value_or(-1) is used, a refusal becomes -1,
// which none of those checks expects, so it shows up as a failed comparison.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A success gives "<ok>", so a refusal that fails to happen shows as a plain text mismatch instead
// of reading the error of a result that holds a value.
std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error().message; }

TEST(PayrollLookups, AmountsAreReadFromTheDigitsOfTextsAndWholeNumbers) {
  // The reader joins the digits and drops everything else, so a decimal point or minus sign is
  // lost: "1.5" gives 15 and "-5" gives 5. A number one above the 64-bit maximum gives 0; it
  // neither wraps nor stops at the maximum.
  const std::pair<const char*, std::int64_t> texts[] = {
      {"2,470", 2470}, {"NT$ 1,23", 123}, {"1.5", 15}, {"", 0}, {"無", 0}, {"-5", 5},
      {"9223372036854775807", kMax}, {"9223372036854775808", 0}, {"00042", 42}};
  for (const auto& [text, amount] : texts) EXPECT_EQ(amount_from_text(text), amount) << text;

  // A JSON integer keeps its sign, unlike a text, so -3 stays -3. A number written with a fraction
  // reads 0 even when it is whole, as 45800.0 is, and so does an unsigned value too large for a
  // signed 64-bit integer.
  const json element = json::parse(
      R"({"text":"45,800","int":45800,"negative":-3,"fraction":45800.0,"flag":true,"null":null,"huge":18446744073709551615})");
  const std::pair<const char*, std::int64_t> members[] = {{"text", 45800}, {"int", 45800}, {"negative", -3},
                                                          {"fraction", 0}, {"flag", 0},    {"null", 0},
                                                          {"missing", 0},  {"huge", 0}};
  for (const auto& [key, amount] : members) EXPECT_EQ(json_amount(element, key), amount) << key;
  // An element that is not an object has no members to look up and also gives 0.
  EXPECT_EQ(json_amount(json::array({1}), "text"), 0);
}

TEST(PayrollLookups, CsvCellsAreFoundByTheLeftmostHeaderContainingTheName) {
  // The first header carries two byte-order marks and a suffix, yet it wins over the exact match
  // in the second column, so the cell read is "1,000" and not "2".
  const std::vector<std::string> header = {"\xEF\xBB\xBF\xEF\xBB\xBF月投保金額(元)", "月投保金額", "本人負擔金額"};
  EXPECT_EQ(csv_cell(header, {"1,000", "2", "3"}, "月投保金額"), "1,000");
  EXPECT_EQ(csv_amount(header, {"1,000", "2", "3"}, "月投保金額"), 1000);
  // An empty cell is an amount of 0, while a cell that can't be found gives no value at all; the
  // two must stay distinguishable.
  EXPECT_EQ(csv_amount(header, {"1", "2", ""}, "本人負擔金額"), 0);               // present and empty
  EXPECT_EQ(csv_amount(header, {"1", "2"}, "本人負擔金額"), std::nullopt);          // the record is shorter
  EXPECT_EQ(csv_amount(header, {"1", "2", "3"}, "投保單位負擔金額"), std::nullopt);  // no such header
}

TEST(PayrollLookups, GradesMustBeInTheTablesAndSharesComeFromTheFirstMatch) {
  // The amounts come as a text with a comma, a fraction and an integer. 45,800 is matched through
  // the text row; the fraction row reads as 0 and does no harm.
  const auto grades = read_labor_grade(R"([{"月投保薪資":"45,800"},{"月投保薪資":45800.0},{"月投保薪資":48200}])");
  ASSERT_TRUE(grades);
  EXPECT_TRUE(check_labor_grade(*grades, 45800, "甲"));
  EXPECT_TRUE(check_labor_grade(*grades, 48200, "甲"));
  // With the fraction row alone, 45,800 is refused, because 45800.0 is read as 0. The refusal
  // begins with the name passed in.
  const auto only_fraction = read_labor_grade(R"([{"月投保薪資":45800.0}])");
  EXPECT_EQ(error_of(check_labor_grade(*only_fraction, 45800, "甲")), "甲 的勞保投保薪資不在目前核准級距表");
  // Three failures have their own texts: valid JSON that is not an array, broken JSON with the
  // byte position (the one-byte "[" ends too early at byte 2), and bytes that are not UTF-8.
  EXPECT_EQ(error_of(read_labor_grade(R"({"月投保薪資":1})")), "勞保投保級距表格式無效");
  EXPECT_EQ(error_of(read_labor_grade("[")), "官方資料「labor_grade」JSON 解析失敗（第 2 位元組）");
  EXPECT_EQ(error_of(read_labor_grade("[\"\xFF\"]")), "官方資料「labor_grade」不是 UTF-8");
  // A leading byte-order mark is skipped, and an empty array is accepted: this reader sets no
  // minimum number of rows.
  EXPECT_TRUE(read_labor_grade("\xEF\xBB\xBF[]"));

  // Both records are for 45,800. Taking the second would give an employee share of 1, so the
  // expected 1,145 and 4,008 prove that the first match wins.
  const auto labor = read_labor_share(
      R"([{"投保薪資":"45,800","勞工應負擔保費金額":"1,145","單位應負擔保費金額":4008},{"投保薪資":45800,"勞工應負擔保費金額":1}])");
  const auto shares = labor_shares(*labor, 45800);
  ASSERT_TRUE(shares);
  EXPECT_EQ(shares->employee, 1145);
  EXPECT_EQ(shares->employer, 4008);
  EXPECT_EQ(error_of(labor_shares(*labor, 40100)), "勞保投保級距找不到此金額；請核對人員設定");
  EXPECT_EQ(error_of(read_labor_share("{}")), "勞就保費率表格式無效");

  const auto health = read_health_share(
      "月投保金額,本人負擔金額,本人+1眷口負擔金額,本人+3眷口負擔金額,投保單位負擔金額\n45800,710,,2840,2216\n"
      "40100,622,1244,2488\n");
  ASSERT_FALSE(health);  // a record one field short fails the whole read
  const auto table = read_health_share(
      "月投保金額,本人負擔金額,本人+1眷口負擔金額,本人+3眷口負擔金額,投保單位負擔金額\n45800,710,,2840,2216\n");
  ASSERT_TRUE(table);
  EXPECT_EQ(health_shares(*table, 45800, 0)->employee, 710);
  EXPECT_EQ(health_shares(*table, 45800, 1)->employee, 0);  // an empty cell is 0
  EXPECT_EQ(health_shares(*table, 45800, 3)->employee, 2840);
  EXPECT_EQ(health_shares(*table, 45800, 3)->employer, 2216);
  // The number of dependants picks the column. This table has no +2 column, so 2 is refused,
  // whereas the empty +1 cell above still counts as a share of 0.
  EXPECT_EQ(error_of(health_shares(*table, 45800, 2)), "健保表缺少符合眷屬數的員工負擔欄");
  EXPECT_EQ(error_of(health_shares(*table, 40100, 0)), "健保費分擔表找不到投保金額；請核對人員設定");
  const auto no_employer = read_health_share("月投保金額,本人負擔金額\n45800,710\n");
  EXPECT_EQ(error_of(health_shares(*no_employer, 45800, 0)), "健保表缺少投保單位負擔欄");
  // The quoted "45,800" stays one field in spite of its comma. The match is exact: 45,801 is
  // refused, not moved to a neighbouring grade.
  const auto health_grade = read_health_grade("\xEF\xBB\xBF月投保金額(元),x\n\"45,800\",1\n");
  EXPECT_TRUE(check_health_grade(*health_grade, 45800, "乙"));
  EXPECT_EQ(error_of(check_health_grade(*health_grade, 45801, "乙")), "乙 的健保投保金額不在目前核准級距表");
}

TEST(PayrollLookups, ThePensionGradeIsFoundByRange) {
  const std::string key = "月提繳工資金額/月提繳執行業務所得金額";
  // Rows are tried in table order. A wage of 200,000 fits both open-ended rows and takes the
  // first, giving 1, while 150,000 fits just the last. The row whose range is a bare number is
  // passed over, and the third piece of "42,001至43,900至99" is ignored.
  const auto table = read_pension_grade(
      R"([{"實際工資/執行業務所得":"200,000以上","月提繳工資金額/月提繳執行業務所得金額":"1"},)"
      R"({"實際工資/執行業務所得":"40,101至42,000","月提繳工資金額/月提繳執行業務所得金額":"42,000"},)"
      R"({"實際工資/執行業務所得":42001,"月提繳工資金額/月提繳執行業務所得金額":"9"},)"
      R"({"實際工資/執行業務所得":"42,001至","月提繳工資金額/月提繳執行業務所得金額":"8"},)"
      R"({"實際工資/執行業務所得":"42,001至43,900至99","月提繳工資金額/月提繳執行業務所得金額":43900},)"
      R"({"實際工資/執行業務所得":"147,901以上","月提繳工資金額/月提繳執行業務所得金額":"150,000"}])");
  ASSERT_TRUE(table);
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {40101, 42000}, {42000, 42000}, {43900, 43900}, {150000, 150000}, {147901, 150000}, {200000, 1}};
  for (const auto& [wage, grade] : cases) EXPECT_EQ(pension_grade(*table, wage).value_or(-1), grade) << wage;
  // "42,001至" reads as 42001 to 0, so 42,001 falls to the next range.
  EXPECT_EQ(pension_grade(*table, 42001).value_or(-1), 43900);
  // 40,100 lies one below the lowest range, which starts at 40,101, and is refused instead of
  // being given the lowest grade.
  EXPECT_EQ(error_of(pension_grade(*table, 40100)), "勞退月提繳級距找不到此薪資");
  // Without an open-ended row, a wage above the last range is refused too.
  const auto no_top = read_pension_grade(R"([{"實際工資/執行業務所得":"1至2","月提繳工資金額/月提繳執行業務所得金額":2}])");
  EXPECT_EQ(error_of(pension_grade(*no_top, 3)), "勞退月提繳級距找不到此薪資");
  EXPECT_EQ(error_of(read_pension_grade("3")), "勞退級距表格式無效");
}

const char* kWithholding =
    "每月薪資所得,配偶及受扶養親屬計0人,配偶及受扶養親屬計1人\n\"84,001~88,500\",0,0\n\"88,501~89,500\",2000,0\n"
    "\"89,501~90,500\",2001,0\n\"90,501~91,500\",,5\n\"91,501~92,500\",2110\n";

TEST(PayrollLookups, TheMonthlyTableWithItsCutoffAndThe2001Rule) {
  // kWithholding's last record is one field short, which fails the whole read; this table is whole.
  const auto table = read_withholding_table(
      "每月薪資所得,配偶及受扶養親屬計0人,配偶及受扶養親屬計1人\n\"84,001~88,500\",0,0\n\"88,501~89,500\",2000,0\n"
      "\"89,501~90,500\",2001,0\n\"90,501~91,500\",,2500\n");
  ASSERT_TRUE(table);
  EXPECT_FALSE(read_withholding_table(kWithholding));
  // The cutoff is the lower bound of the first range whose tax without dependants is not 0. The
  // 2,000 listed there counts, although the monthly method withholds it as 0.
  EXPECT_EQ(zero_dependants_cutoff(*table).value_or(-1), 88501);
  const std::tuple<std::int64_t, std::int64_t, std::int64_t> cases[] = {
      {84000, 0, 0},      // below every range
      {88500, 0, 0},      // in a range taxed 0
      {89500, 0, 0},      // 2,000 on the upper bound is withheld as 0
      {89501, 0, 2001},   // 2,001 is withheld in full
      {90501, 0, 0},      // an empty cell reads 0
      {90501, 1, 2500},  // the column of the dependants
  };
  for (const auto& [base, dependants, tax] : cases)
    EXPECT_EQ(monthly_withholding(*table, "table", base, dependants, "甲").value_or(-1), tax) << base;
  // The two ends differ: an income below the first range is taxed 0, but 91,501, one above the
  // last upper bound, is refused.
  EXPECT_EQ(error_of(monthly_withholding(*table, "table", 91501, 0, "甲")), "扣繳表沒有涵蓋此月薪範圍");
  // 88,000 lies inside the first range, so this refusal comes from the missing column for two
  // dependants.
  EXPECT_EQ(error_of(monthly_withholding(*table, "table", 88000, 2, "甲")), "扣繳表缺少此扶養人數欄");
  EXPECT_EQ(error_of(monthly_withholding(*table, "weekly", 88000, 0, "甲")), "甲 的月薪扣繳方式無效");

  // An empty income cell makes the smallest first piece 0, so a base in no range refuses instead of being 0.
  const auto gap = read_withholding_table("每月薪資所得,配偶及受扶養親屬計0人\n,0\n\"88,501~89,500\",2010\n");
  EXPECT_EQ(error_of(monthly_withholding(*gap, "table", 50000, 0, "甲")), "扣繳表沒有涵蓋此月薪範圍");
  // No tax in the column is above 0, so there is no cutoff to find and the function refuses
  // instead of choosing one.
  const auto untaxed = read_withholding_table("每月薪資所得,配偶及受扶養親屬計0人\n\"1~2\",0\n");
  EXPECT_EQ(error_of(zero_dependants_cutoff(*untaxed)), "扣繳表無法判斷零扶養欄起扣標準；停止試算");

  // Five per cent: 40,000 gives 2,000, withheld as 0; 40,020 gives 2,001.
  EXPECT_EQ(monthly_withholding(*table, "five_percent", 40000, 0, "甲").value_or(-1), 0);
  EXPECT_EQ(monthly_withholding(*table, "five_percent", 40020, 0, "甲").value_or(-1), 2001);
}

// The date comes before the two flags in the parameters but last in the braces, whose order must
// follow the fields of ItemAmount. Both flags are bool, so swapping them would still compile.
ItemAmount item(std::int64_t id, std::string kind, std::int64_t amount, std::string method, std::string date = "2025-05-20",
                bool company = false, bool employee_bonus = false) {
  return {id, std::move(kind), amount, std::move(method), company, employee_bonus, std::move(date)};
}

TEST(PayrollLookups, NonMonthlyPaymentsAreTaxedFromTheCutoffEachRoundedByItself) {
  const std::vector<ItemAmount> items = {
      item(1, "earning", 88501, "nonmonthly_5"),   // at the cutoff: 4,425.05 → 4,425
      item(2, "earning", 88500, "nonmonthly_5"),   // a dollar below: untaxed
      item(3, "bonus", 88510, "nonmonthly_5"),     // 4,425.5 → 4,426
      item(4, "earning", 100000, "monthly_table"), // monthly, not here
      item(5, "deduction", 100000, "nonmonthly_5"),
  };
  // The cutoff is applied to each payment, not to their sum. The deduction adds nothing, although
  // its method is nonmonthly_5.
  EXPECT_EQ(nonmonthly_withholding(items, 88501, "甲").value_or(-1), 4425 + 4426);
  // 40,000 of salary plus the 100,000 earning marked monthly_table.
  EXPECT_EQ(monthly_withholding_base(40000, items, "甲").value_or(-1), 140000);  // the bonus never enters it
}

TEST(PayrollLookups, TheSupplementaryPremiumCountsTheYearsEarlierBonuses) {
  // A first bonus of 150,000 at an insured amount of 30,000 (threshold 120,000): base 30,000, premium 633.
  const auto first = supplementary_premium({item(7, "bonus", 150000, "nonmonthly_5", "2025-03-10", false, true)},
                                           {{"2025-03-10", 7, 150000}}, 30000, "2025-03", "甲");
  // The second argument lists the year's bonuses as date, id and amount, and includes the payment
  // being assessed.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->base, 30000);
  // 30,000 × 2.11 % = 633.
  EXPECT_EQ(first->employee, 633);
  // A second bonus of 10,000 later in the year counts in full.
  const auto second = supplementary_premium({item(9, "bonus", 10000, "nonmonthly_5", "2025-06-01", false, true)},
                                            {{"2025-03-10", 7, 150000}, {"2025-06-01", 9, 10000}}, 30000, "2025-06",
                                            "甲");
  // The earlier 150,000 is already past the threshold of 120,000. The excess is now 40,000, but
  // the base can't exceed the payment itself, so it is 10,000.
  EXPECT_EQ(second->base, 10000);
  EXPECT_EQ(second->employee, 211);
  // Two bonuses on one day: the smaller id is the earlier one; only bonuses flagged for the premium count.
  const std::vector<ItemAmount> same_day = {item(4, "bonus", 100000, "nonmonthly_5", "2025-05-20", false, true),
                                            item(3, "bonus", 100000, "nonmonthly_5", "2025-05-20", false, true),
                                            item(5, "bonus", 900000, "nonmonthly_5", "2025-05-20", false, false)};
  const auto both = supplementary_premium(same_day, {{"2025-05-20", 3, 100000}, {"2025-05-20", 4, 100000}}, 30000,
                                          "2025-05", "甲");
  EXPECT_EQ(both->base, 80000);  // id 3: 0 (100,000 < 120,000); id 4: 200,000 − 120,000
  // The base of one payment is capped at 10,000,000.
  const auto capped = supplementary_premium({item(1, "bonus", 20000000, "nonmonthly_5", "2025-01-05", false, true)},
                                            {{"2025-01-05", 1, 20000000}}, 30000, "2025-01", "甲");
  // 20,000,000 − 120,000 leaves 19,880,000, which the cap cuts to 10,000,000.
  EXPECT_EQ(capped->base, 10000000);
  EXPECT_EQ(capped->employee, 211000);
  // Without a date a bonus can't be placed among the year's others, so even an amount of 1 is
  // refused.
  EXPECT_EQ(error_of(supplementary_premium({item(1, "bonus", 1, "nonmonthly_5", "", false, true)}, {}, 30000, "2025-01",
                                           "甲")),
            "甲 有舊獎金資料缺少實際發放日；請刪除該項目並以實際日期重新輸入");
  // The earlier bonus already equals the 64-bit maximum, so adding 1 would overflow.
  EXPECT_EQ(error_of(supplementary_premium({item(2, "bonus", 1, "nonmonthly_5", "2025-02-01", false, true)},
                                           {{"2025-01-01", 1, kMax}}, 30000, "2025-02", "甲")),
            "甲 的年度獎金累計超出整數可表示範圍；已停止試算");

  // The company share: salary paid above the insured amount, negative below it; the company base floors at 0.
  const std::vector<ItemAmount> company = {item(1, "earning", 3000, "monthly_table", "2025-05-31", true),
                                           item(2, "deduction", 500, "none", "2025-05-31", true)};
  EXPECT_EQ(company_supplementary_share(45000, company, 45800, "甲").value_or(-1), 2700);
  EXPECT_EQ(company_supplementary_share(40000, {}, 40100, "甲").value_or(-1), -100);
  // The floor is applied here; company_supplementary_share returned its −100 unchanged.
  EXPECT_EQ(company_supplementary(-100).base, 0);
  EXPECT_EQ(company_supplementary(-100).premium, 0);
  // 102,100 × 2.11 % = 2,154.31, rounded to 2,154.
  EXPECT_EQ(company_supplementary(102100).premium, 2154);
}

TEST(PayrollLookups, RoundingAndTheOverflowTexts) {
  // Halves round away from zero. Values outside the 64-bit range stop at its limits and NaN gives
  // 0, since casting such a double directly is undefined in C++.
  const std::pair<double, std::int64_t> cases[] = {{2.5, 3},   {-2.5, -3}, {2.4999, 2}, {413.56, 414}, {0.5, 1},
                                                   {1e300, kMax}, {-1e300, std::numeric_limits<std::int64_t>::min()},
                                                   {std::nan(""), 0}, {9.3e18, kMax}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(rounded(value), expected) << value;
  EXPECT_EQ(labelled_overflow("應發薪資"), "應發薪資總額超出整數可表示範圍；已停止試算");

  // Both items are monthly earnings and carry the company flag, so one list overflows both bases.
  const std::vector<ItemAmount> two_huge = {item(1, "earning", kMax, "monthly_table", "2025-05-01", true),
                                            item(2, "earning", 1, "monthly_table", "2025-05-02", true)};
  EXPECT_EQ(error_of(monthly_withholding_base(0, two_huge, "甲")), "月薪扣繳基礎總額超出整數可表示範圍；已停止試算");
  // Here the items fit and adding the salary of 1 overflows, so the text names the person; above,
  // the items alone overflowed and it named the total.
  EXPECT_EQ(error_of(monthly_withholding_base(1, {item(1, "earning", kMax, "monthly_table")}, "甲")),
            "甲 的月薪扣繳基礎超出整數可表示範圍；已停止試算");
  EXPECT_EQ(error_of(company_supplementary_share(0, two_huge, 0, "甲")),
            "雇主補充保費基礎總額超出整數可表示範圍；已停止試算");
  EXPECT_EQ(error_of(company_supplementary_share(1, {item(1, "earning", kMax, "none", "2025-05-01", true)}, 0, "甲")),
            "甲 的雇主補充保費基礎超出整數可表示範圍；已停止試算");
  // Each item is taxed 5 % of the maximum. Twenty together come to about the maximum, and the
  // twenty-first goes past it.
  const std::vector<ItemAmount> huge_nonmonthly(21, item(1, "earning", kMax, "nonmonthly_5"));
  EXPECT_EQ(error_of(nonmonthly_withholding(huge_nonmonthly, 0, "甲")), "甲 的非月薪扣繳超出整數可表示範圍；已停止試算");
}

}  // namespace
}  // namespace vorn::payroll
