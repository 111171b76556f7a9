#pragma once
// The parts of a person's month that depend on how and when money is paid: the income tax withheld (the monthly
// table or 5 %, with a monthly tax of NT$2,000 or less withheld as 0, and 5 % on each non-monthly payment from
// the table's no-dependants cutoff), the employee's supplementary health premium of 2.11 % on eligible bonuses
// above four times the insured amount in the calendar year, and the person's share of the company's
// supplementary base. "{}" in the refusals is the person's name.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/official_tables.h"
#include "platform/result.h"

namespace vorn::payroll {

// What the calculation reads back from one item of the month.
struct ItemAmount {
  std::int64_t id = 0;
  std::string kind;  // "earning", "bonus", "deduction"
  std::int64_t amount = 0;
  std::string withholding_method;  // "monthly_table", "nonmonthly_5", "none"
  bool nhi_company_salary = false;
  bool nhi_employee_bonus = false;
  std::string payment_date;
};

// withholding_table read once: the CSV, and per record the amounts of its "每月薪資所得" range pieces (split at
// "~"; a missing or empty cell is one piece of 0).
struct WithholdingTable {
  OfficialCsv csv;
  std::vector<std::vector<std::int64_t>> ranges;
  std::int64_t smallest_first = 0;
};
Result<WithholdingTable> read_withholding_table(std::string_view payload);

// The smallest monthly income the table taxes with no dependants.
Result<std::int64_t> zero_dependants_cutoff(const WithholdingTable& table);

// base_salary plus the earnings withheld by the monthly table; bonuses never enter it.
Result<std::int64_t> monthly_withholding_base(std::int64_t base_salary, const std::vector<ItemAmount>& items,
                                              std::string_view name);
// The monthly tax by method "table" (the column of tax_dependents) or "five_percent"; below 2,001 it is 0.
Result<std::int64_t> monthly_withholding(const WithholdingTable& table, std::string_view method, std::int64_t base,
                                         std::int64_t tax_dependents, std::string_view name);
// 5 % of each non-monthly earning or bonus at or above the cutoff, each rounded by itself.
Result<std::int64_t> nonmonthly_withholding(const std::vector<ItemAmount>& items, std::int64_t cutoff,
                                            std::string_view name);

// One earlier eligible bonus of the person (any month of the year): its payment date, id and amount.
struct BonusPaid {
  std::string payment_date;
  std::int64_t id = 0;
  std::int64_t amount = 0;
};
struct SupplementaryPremium {
  std::int64_t base = 0;
  std::int64_t employee = 0;
};
// The premium on the month's eligible bonuses. paid holds the person's eligible bonuses paid on or after the
// year's first day, ordered by payment date and then id (the month's own included); month is "YYYY-MM".
Result<SupplementaryPremium> supplementary_premium(const std::vector<ItemAmount>& items,
                                                   const std::vector<BonusPaid>& paid, std::int64_t health_wage,
                                                   std::string_view month, std::string_view name);
// The person's addition to the company base: base_salary plus the items counted as company salary, minus the
// insured amount (may be negative).
Result<std::int64_t> company_supplementary_share(std::int64_t base_salary, const std::vector<ItemAmount>& items,
                                                 std::int64_t health_wage, std::string_view name);

struct CompanySupplementary {
  std::int64_t base = 0;
  std::int64_t premium = 0;
};
// The company base (the accumulator, 0 below 1) and its premium.
CompanySupplementary company_supplementary(std::int64_t accumulator);

}  // namespace vorn::payroll
