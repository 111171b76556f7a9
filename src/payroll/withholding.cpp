/*
 * Works out income tax withholding and supplementary health premiums from a withholding table, a
 * person's pay items and the bonuses already paid. The table is parsed once into income ranges
 * that run parallel to its rows, and the lookups use both together. Monthly pay is first summed
 * into a base and then looked up or taxed at a flat rate, while other payments are judged one by
 * one. Sums of money go through guarded additions, so an overflow becomes a failure message
 * instead of a wrong amount.
 */
#include "payroll/withholding.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "payroll/insurance_lookups.h"
#include "payroll/payroll_money.h"

namespace vorn::payroll {

namespace {

// A monthly tax of NT$2,000 or less is not withheld.
std::int64_t exempt_small_tax(std::int64_t tax) { return tax < 2001 ? 0 : tax; }

}  // namespace

// Each row adds exactly one entry to ranges, even when its income cell is missing, so ranges[i]
// always belongs to csv.rows[i]. A cell "88501~89000" gives two pieces, and a cell without "~"
// gives one.
Result<WithholdingTable> read_withholding_table(std::string_view payload) {
  WithholdingTable table{TRY(read_official_csv(payload)), {}, 0};
  table.ranges.reserve(table.csv.rows.size());
  bool first = true;
  for (const auto& row : table.csv.rows) {
    std::vector<std::int64_t> pieces;
    const auto cell = csv_cell(table.csv.header, row, "每月薪資所得");
    std::string_view text = cell.value_or("");
    while (true) {
      const std::size_t at = text.find('~');
      pieces.push_back(amount_from_text(text.substr(0, at)));
      if (at == std::string_view::npos) break;
      text.remove_prefix(at + 1);
    }
    // The first row sets the value outright, because the initial 0 would otherwise win every
    // comparison with a positive bound.
    table.smallest_first = first ? pieces.front() : std::min(table.smallest_first, pieces.front());
    first = false;
    table.ranges.push_back(std::move(pieces));
  }
  return table;
}

// Takes the lowest lower bound among rows with a positive tax for zero dependants, whatever the
// row order. If 88001~88500 has tax 0 and 88501~89000 has tax 2010, the result is 88501.
Result<std::int64_t> zero_dependants_cutoff(const WithholdingTable& table) {
  std::optional<std::int64_t> cutoff;
  for (const auto& row : table.csv.rows) {
    const auto tax = csv_amount(table.csv.header, row, "配偶及受扶養親屬計0人");
    const auto income = csv_cell(table.csv.header, row, "每月薪資所得");
    if (!tax || *tax <= 0 || !income) continue;
    const std::int64_t low = amount_from_text(income->substr(0, income->find('~')));
    cutoff = cutoff ? std::min(*cutoff, low) : low;
  }
  if (!cutoff) return fail("扣繳表無法判斷零扶養欄起扣標準；停止試算");
  return *cutoff;
}

// The salary is added last so that an overflow at that point names the person. With a salary of
// 40000, a monthly_table earning of 3000 and a bonus of 5000, the base is 43000.
Result<std::int64_t> monthly_withholding_base(std::int64_t base_salary, const std::vector<ItemAmount>& items,
                                              std::string_view name) {
  std::int64_t sum = 0;
  const std::string labelled = labelled_overflow("月薪扣繳基礎");
  for (const ItemAmount& item : items)
    if (item.kind == "earning" && item.withholding_method == "monthly_table")
      sum = TRY(guarded_add(sum, item.amount, labelled));
  return guarded_add(sum, base_salary, fmt::format("{} 的月薪扣繳基礎{}", name, kOverflowTail));
}

Result<std::int64_t> monthly_withholding(const WithholdingTable& table, std::string_view method, std::int64_t base,
                                         std::int64_t tax_dependents, std::string_view name) {
  // A base of 40000 gives 2000, which is dropped to 0; a base of 40020 gives 2001, which is
  // withheld in full.
  if (method == "five_percent") return exempt_small_tax(rounded(static_cast<double>(base) * 0.05));
  if (method != "table") return fail(fmt::format("{} 的月薪扣繳方式無效", name));
  const std::string column = fmt::format("配偶及受扶養親屬計{}人", tax_dependents);
  for (std::size_t i = 0; i < table.ranges.size(); ++i) {
    const auto& pieces = table.ranges[i];
    // Both bounds are inclusive and the first matching row wins. A row with a single piece has no
    // upper bound to test and is passed over.
    if (pieces.size() < 2 || base < pieces[0] || base > pieces[1]) continue;
    const auto tax = csv_amount(table.csv.header, table.csv.rows[i], column);
    if (!tax) return fail("扣繳表缺少此扶養人數欄");
    return exempt_small_tax(*tax);
  }
  // Income below the whole table means no tax, but income above it or in a gap is an error, as is
  // an empty table.
  if (!table.ranges.empty() && base < table.smallest_first) return std::int64_t{0};
  return fail("扣繳表沒有涵蓋此月薪範圍");
}

Result<std::int64_t> nonmonthly_withholding(const std::vector<ItemAmount>& items, std::int64_t cutoff,
                                            std::string_view name) {
  std::int64_t sum = 0;
  const std::string refusal = fmt::format("{} 的非月薪扣繳{}", name, kOverflowTail);
  for (const ItemAmount& item : items) {
    if ((item.kind != "earning" && item.kind != "bonus") || item.withholding_method != "nonmonthly_5") continue;
    // The cutoff applies to each item, not to their sum: with a cutoff of 88501, two items of
    // 50000 give 0, while one of 100000 gives 5000.
    if (item.amount < cutoff) continue;
    sum = TRY(guarded_add(sum, rounded(static_cast<double>(item.amount) * 0.05), refusal));
  }
  return sum;
}

Result<SupplementaryPremium> supplementary_premium(const std::vector<ItemAmount>& items,
                                                   const std::vector<BonusPaid>& paid, std::int64_t health_wage,
                                                   std::string_view month, std::string_view name) {
  auto eligible = [](const ItemAmount& item) { return item.kind == "bonus" && item.nhi_employee_bonus; };
  // Checked before any amount is computed, because an empty date sorts before every real one and
  // would make the item look like the first payment of the year.
  for (const ItemAmount& item : items)
    if (eligible(item) && item.payment_date.empty())
      return fail(fmt::format("{} 有舊獎金資料缺少實際發放日；請刪除該項目並以實際日期重新輸入", name));

  // Dates are compared as text, which follows calendar order for year-month-day strings.
  const std::string year_start = std::string(month.substr(0, 4)) + "-01-01";
  // 4 × health_wage; an insured amount that large cannot be reached by any sum, so the threshold saturates.
  std::int64_t threshold = 0;
  if (__builtin_mul_overflow(health_wage, 4, &threshold)) threshold = std::numeric_limits<std::int64_t>::max();
  const std::string cumulative_refusal = fmt::format("{} 的年度獎金累計{}", name, kOverflowTail);
  SupplementaryPremium premium;
  for (const ItemAmount& item : items) {
    if (!eligible(item)) continue;
    std::int64_t prior = 0;
    for (const BonusPaid& b : paid) {
      if (b.payment_date < year_start) continue;
      // Payments on the same day are ordered by id, which also keeps an item from counting itself
      // as an earlier payment.
      const bool before = b.payment_date < item.payment_date || (b.payment_date == item.payment_date && b.id < item.id);
      if (!before) break;  // paid is ordered by date and id
      prior = TRY(guarded_add(prior, b.amount, cumulative_refusal));
    }
    // Only the part of this item that lies above the threshold is charged. With a health wage of
    // 50000 the threshold is 200000; after 180000 earlier, a bonus of 50000 reaches 230000, so
    // 30000 is charged and the premium is 633.
    const std::int64_t cumulative = TRY(guarded_add(prior, item.amount, cumulative_refusal));
    // Both differences are of non-negative amounts and cannot overflow.
    std::int64_t base = std::max<std::int64_t>(cumulative - threshold, 0) - std::max<std::int64_t>(prior - threshold, 0);
    base = std::min(base, item.amount);
    // The limit holds for each item separately, so the total base may exceed it.
    base = std::min<std::int64_t>(base, 10'000'000);
    premium.base = TRY(guarded_add(premium.base, base, fmt::format("{} 的補充保費基礎{}", name, kOverflowTail)));
    premium.employee = TRY(guarded_add(premium.employee, rounded(static_cast<double>(base) * 0.0211),
                                       fmt::format("{} 的補充保費{}", name, kOverflowTail)));
  }
  return premium;
}

// The result may be negative when the pay is below the health wage; it is returned as it is. For
// example 45000 + 10000 - 48200 = 6800.
Result<std::int64_t> company_supplementary_share(std::int64_t base_salary, const std::vector<ItemAmount>& items,
                                                 std::int64_t health_wage, std::string_view name) {
  std::int64_t salary = 0;
  const std::string labelled = labelled_overflow("雇主補充保費基礎");
  for (const ItemAmount& item : items)
    if (item.nhi_company_salary) salary = TRY(guarded_add(salary, item.amount, labelled));
  salary = TRY(guarded_add(salary, base_salary, fmt::format("{} 的雇主補充保費基礎{}", name, kOverflowTail)));
  return guarded_sub(salary, health_wage, "公司補充保費基礎" + std::string(kOverflowTail));
}

// A zero or negative total owes nothing; a total of 100000 gives a premium of 2110.
CompanySupplementary company_supplementary(std::int64_t accumulator) {
  const std::int64_t base = accumulator < 1 ? 0 : accumulator;
  return {base, rounded(static_cast<double>(base) * 0.0211)};
}

}  // namespace vorn::payroll
