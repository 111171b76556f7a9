/*
 * Works out the payroll of one month and returns it as a JSON snapshot, or the first reason why
 * the month cannot be calculated. calculate_payroll first checks the attendance close, employment
 * dates, pay types and items, then loads the official tables, and only then runs calculate_person
 * for each included person. MonthTables is shared by these runs and holds each parsed table, or
 * its refusal, for the whole calculation. Amounts are added through guarded_add, so an overflow
 * ends in a refusal. Each person's result feeds the company totals, and the snapshot records the
 * ids and hashes of the sources used.
 */
#include "payroll/payroll_calculation.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "attendance/period_close.h"
#include "core/settings.h"
#include "core/sha256.h"
#include "core/text.h"
#include "payroll/industry_templates.h"
#include "payroll/insurance_lookups.h"
#include "payroll/official_tables.h"
#include "payroll/payroll_json.h"
#include "payroll/payroll_money.h"
#include "payroll/payroll_month.h"
#include "payroll/withholding.h"
#include "web/form.h"

namespace vorn::payroll {

namespace {

using json = nlohmann::json;

// The seven sources in catalogue order, with their member names in the snapshot's source_versions.
struct SourceName {
  // key is the source_key in the database; snapshot_member is the name under source_versions. They
  // differ for some sources, such as labor_disaster_rate and labor_disaster.
  std::string_view key;
  std::string_view snapshot_member;
};
constexpr std::array<SourceName, 7> kSources = {{{"labor_grade", "labor_grade"},
                                                 {"labor_share", "labor_share"},
                                                 {"labor_disaster_rate", "labor_disaster"},
                                                 {"labor_pension_grade", "labor_pension"},
                                                 {"health_grade", "health_grade"},
                                                 {"health_share", "health_share"},
                                                 {"withholding_table", "withholding"}}};
// These values index both kSources and MonthTables::loaded, so the order here and in kSources must
// change together; otherwise a payload would reach the wrong reader.
enum SourceIndex { kLaborGrade, kLaborShare, kLaborDisaster, kPensionGrade, kHealthGrade, kHealthShare, kWithholding };

// The loaded versions of the month, each payload read into its look-up form on first use and kept, so a payload
// is parsed once per calculation and a table no included person reaches is never parsed.
class MonthTables {
 public:
  explicit MonthTables(CalculationStats& stats) : stats_(stats) {}
  // Must be filled in kSources order before any getter is called. The kLaborDisaster entry has no
  // getter: its version has to be in force and is recorded in the snapshot, while the rate used
  // comes from the person's profile.
  std::array<LoadedOfficialTable, 7> loaded;

  // The pointers these getters return lead into this object's own slots. They stay valid while the
  // object lives, because a filled slot is not assigned again.
  Result<const LaborGradeTable*> labor_grade() { return get(labor_grade_, kLaborGrade, read_labor_grade); }
  Result<const LaborShareTable*> labor_share() { return get(labor_share_, kLaborShare, read_labor_share); }
  Result<const PensionGradeTable*> pension_grade() { return get(pension_, kPensionGrade, read_pension_grade); }
  Result<const HealthGradeTable*> health_grade() { return get(health_grade_, kHealthGrade, read_health_grade); }
  Result<const HealthShareTable*> health_share() { return get(health_share_, kHealthShare, read_health_share); }
  Result<const WithholdingTable*> withholding() { return get(withholding_, kWithholding, read_withholding_table); }
  // The cutoff depends on the table alone; its refusal repeats for every person as a fresh reading would.
  Result<std::int64_t> cutoff() {
    if (!cutoff_) {
      auto table = withholding();
      cutoff_ = table ? zero_dependants_cutoff(**table) : Result<std::int64_t>(std::unexpected(table.error()));
    }
    return *cutoff_;
  }

 private:
  template <typename T, typename Read>
  Result<const T*> get(std::optional<Result<T>>& slot, SourceIndex index, Read read) {
    // An empty slot means not read yet; a filled one holds either the table or its refusal. A
    // failed read is therefore kept as well and counts as one parse, however many people ask for
    // the table.
    if (!slot) {
      const auto& bytes = loaded[index].payload;
      slot = read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      ++stats_.payload_parses;
    }
    if (!*slot) return std::unexpected((*slot).error());
    // The first star opens the optional and the second the Result; the address is that of the
    // table stored in the slot.
    return &**slot;
  }

  CalculationStats& stats_;
  std::optional<Result<LaborGradeTable>> labor_grade_;
  std::optional<Result<LaborShareTable>> labor_share_;
  std::optional<Result<PensionGradeTable>> pension_;
  std::optional<Result<HealthGradeTable>> health_grade_;
  std::optional<Result<HealthShareTable>> health_share_;
  std::optional<Result<WithholdingTable>> withholding_;
  std::optional<Result<std::int64_t>> cutoff_;
};

// Step 3: every stored employment date must be a real date written YYYY-MM-DD, and no end before its start.
Result<void> check_employment_dates(core::Db& db) {
  auto stmt = TRY(db.prepare("SELECT user_no,employment_start,employment_end FROM users ORDER BY user_no"));
  while (TRY(stmt.step())) {
    const std::int64_t user_no = stmt.int64(0);
    const std::string start = stmt.text(1), end = stmt.text(2);
    // An empty start passes here. check_whole_month refuses it later, and only for people who are
    // active or whose employment ended on or after the first of the month.
    if (!start.empty() && !web::is_valid_ymd(start))
      return fail(fmt::format("人員 #{} 的到職日資料「{}」無效；請修正後再試算", user_no, start));
    if (!end.empty() && !web::is_valid_ymd(end))
      return fail(fmt::format("人員 #{} 的離職日資料「{}」無效；請修正後再試算", user_no, end));
    // Comparing as text gives date order only for well-formed dates, which is why both validity
    // checks come first. Equal dates pass.
    if (!start.empty() && !end.empty() && end < start)
      return fail(fmt::format("人員 #{} 的到職日晚於離職日；請修正任職日期後再試算", user_no));
  }
  return {};
}

// Steps 4 to 7: the month must be a whole month of pay and employment for everyone.
Result<void> check_whole_month(core::Db& db, std::string_view month, const MonthDays& days) {
  {
    // A version effective on the first day covers the whole month and passes; one effective from
    // the second to the last day stops the month. Only active people are looked at, and the
    // earliest such version is the one named.
    auto stmt = TRY(db.prepare(
        "SELECT p.user_no,p.effective_from FROM payroll_profiles p JOIN users u ON u.user_no=p.user_no "
        "WHERE u.employment_status='active' AND p.effective_from>?1 AND p.effective_from<=?2 "
        "ORDER BY p.effective_from,p.user_no LIMIT 1"));
    TRY(stmt.bind_all(days.first, days.last));
    if (TRY(stmt.step()))
      return fail(fmt::format("人員 {} 的薪資版本於 {} 生效；本版尚無核定的月中拆算規則，已停止 {} 試算",
                              stmt.int64(0), stmt.text(1), month));
  }
  {
    // Both bounds are inclusive, so an end on the very last day of the month stops the calculation
    // just as one in the middle does. COALESCE leaves out people whose end is null or empty.
    auto stmt = TRY(db.prepare(
        "SELECT user_no,employment_end FROM users WHERE COALESCE(employment_end,'')<>'' AND employment_end>=?1 "
        "AND employment_end<=?2 ORDER BY employment_end,user_no LIMIT 1"));
    TRY(stmt.bind_all(days.first, days.last));
    if (TRY(stmt.step()))
      return fail(fmt::format("人員 #{} 的任職結束日 {} 落在 {}；尚無核定的到離職按比例規則，已停止試算",
                              stmt.int64(0), stmt.text(1), month));
  }
  // People who are not active and left before the month are passed over, so an old record without
  // a start date does not block it. The query yields a user_no only when someone is affected, and
  // that number goes into the message.
  if (auto missing = TRY(db.query_int(
          "SELECT user_no FROM users WHERE (employment_status='active' OR employment_end>=?1) "
          "AND COALESCE(employment_start,'')='' ORDER BY user_no LIMIT 1",
          days.first)))
    return fail(fmt::format("人員 #{} 尚未設定到職日；無法確認 {} 是否為完整任職月份，已停止試算", *missing, month));
  {
    // A start on the first day counts as a full month, hence the strict lower bound. Together with
    // the queries above, this means that everyone read_population returns was employed for the
    // whole month.
    auto stmt = TRY(db.prepare(
        "SELECT user_no,employment_start FROM users WHERE employment_start>?1 AND employment_start<=?2 "
        "ORDER BY employment_start,user_no LIMIT 1"));
    TRY(stmt.bind_all(days.first, days.last));
    if (TRY(stmt.step()))
      return fail(fmt::format("人員 #{} 的到職日 {} 落在 {}；尚無核定的到職按比例規則，已停止試算", stmt.int64(0),
                              stmt.text(1), month));
  }
  return {};
}

// The people employed in the month (a start on or before its last day, an end empty or on or after its first
// day), in user_no order, with the version in force on the first day; those without a version are only counted.
struct Population {
  std::vector<PayrollPersonRow> rows;
  std::int64_t without_profile = 0;
};

Result<Population> read_population(core::Db& db, const MonthDays& days) {
  // The inner query picks, per person, the latest version effective on or before the first day.
  // The outer join keeps people who have none, so that they can be counted and refused later
  // instead of vanishing from the payroll.
  auto stmt = TRY(db.prepare(
      "SELECT u.user_no,COALESCE(u.name,''),p.id,p.effective_from,p.base_salary,p.labor_wage,p.health_wage,"
      "p.pension_wage,p.health_dependents,p.tax_dependents,p.employer_pension_rate,p.voluntary_pension_rate,"
      "p.disaster_rate_bp,p.included,p.exception_note,p.monthly_withholding_method,p.tax_residency,p.pay_type,"
      "p.daily_rate,p.hourly_rate FROM users u LEFT JOIN payroll_profiles p ON p.id=(SELECT q.id FROM "
      "payroll_profiles q WHERE q.user_no=u.user_no AND q.effective_from<=?1 ORDER BY q.effective_from DESC LIMIT 1) "
      "WHERE u.employment_start<=?2 AND (COALESCE(u.employment_end,'')='' OR u.employment_end>=?1) "
      "ORDER BY u.user_no"));
  TRY(stmt.bind_all(days.first, days.last));
  Population population;
  while (TRY(stmt.step())) {
    // The profile's id is null only when the join found no version.
    if (stmt.is_null(2)) {
      ++population.without_profile;
      continue;
    }
    PayrollPersonRow r;
    r.user_no = static_cast<std::uint32_t>(stmt.int64(0));
    r.name = stmt.text(1);
    r.profile_id = stmt.int64(2);
    r.effective_from = stmt.text(3);
    r.base_salary = stmt.int64(4);
    r.labor_wage = stmt.int64(5);
    r.health_wage = stmt.int64(6);
    r.pension_wage = stmt.int64(7);
    r.health_dependents = stmt.int64(8);
    r.tax_dependents = stmt.int64(9);
    r.employer_pension_rate = stmt.real(10);
    r.voluntary_pension_rate = stmt.real(11);
    r.disaster_rate_bp = stmt.int64(12);
    // Only a stored 1 includes the person; any other value leaves them out.
    r.included = stmt.int64(13) == 1;
    r.exception_note = stmt.text(14);
    r.monthly_withholding_method = stmt.text(15);
    r.tax_residency = stmt.text(16);
    r.pay_type = stmt.text(17);
    r.daily_rate = stmt.int64(18);
    r.hourly_rate = stmt.int64(19);
    population.rows.push_back(std::move(r));
  }
  return population;
}

// otherwise is the wording for an unknown pay type, as the two callers phrase that case
// differently.
std::string_view pay_type_label(std::string_view pay_type, std::string_view otherwise) {
  if (pay_type == "monthly") return "月薪";
  if (pay_type == "daily") return "日薪";
  if (pay_type == "hourly") return "時薪";
  if (pay_type == "part_time") return "部分工時";
  return otherwise;
}

// Steps 8 and 9: monthly pay only, and only pay types the selected industry template allows.
Result<void> check_pay_types(core::Db& db, const Population& population) {
  // Excluded people may have any pay type, since no amount is worked out for them.
  for (const PayrollPersonRow& r : population.rows)
    if (r.included && r.pay_type != "monthly") {
      return fail(fmt::format("{} 的計薪類型為「{}」；目前僅支援月薪試算，已停止計算，避免將日／時薪基準誤算為月薪",
                              r.name, pay_type_label(r.pay_type, "非月薪")));
    }
  // A setting that was never stored counts as "none", which skips the template test.
  const std::string selection = TRY(core::get_setting(db, "industry_template_selection_v1")).value_or("none");
  if (selection == "none") return {};
  struct Allowed {
    std::string_view id, name;
    std::vector<std::string_view> pay_types;
  };
  static const Allowed kAllowed[] = {{"general_office", "一般辦公室", {"monthly"}},
                                     {"manufacturing_shift", "製造輪班", {"monthly", "daily"}},
                                     {"retail_hourly", "餐飲零售時薪", {"hourly", "part_time"}}};
  const Allowed* chosen = nullptr;
  for (const Allowed& a : kAllowed)
    if (a.id == selection) chosen = &a;
  // An unknown selection stops the calculation rather than being treated as "none".
  if (!chosen) return fail("已選行業範本無效；請重新選擇範本後再試算");
  // Everyone included is on monthly pay by now, so general_office and manufacturing_shift let them
  // pass, while retail_hourly refuses the first included person.
  for (const PayrollPersonRow& r : population.rows) {
    if (!r.included) continue;
    if (std::find(chosen->pay_types.begin(), chosen->pay_types.end(), r.pay_type) != chosen->pay_types.end()) continue;
    return fail(fmt::format("{} 的計薪類型為「{}」，與已選「{}」範本不符；已停止試算", r.name,
                            pay_type_label(r.pay_type, "未知計薪類型"), chosen->name));
  }
  return {};
}

// The month's items, per person in payment_date and then id order: what the calculation reads and the object the
// snapshot shows.
struct MonthItem {
  ItemAmount amount;
  json object;
};

Result<std::map<std::uint32_t, std::vector<MonthItem>>> read_month_items(core::Db& db, std::string_view month) {
  // The sort order fixes the sequence of items within each person's list, both for the calculation
  // and for the snapshot.
  auto stmt = TRY(db.prepare(
      "SELECT id,user_no,kind,label,amount,note,payment_date,withholding_method,nhi_company_salary,"
      "nhi_employee_bonus FROM payroll_items WHERE month=?1 ORDER BY user_no,payment_date,id"));
  TRY(stmt.bind(1, month));
  std::map<std::uint32_t, std::vector<MonthItem>> items;
  while (TRY(stmt.step())) {
    MonthItem item;
    ItemAmount& a = item.amount;
    a.id = stmt.int64(0);
    a.kind = stmt.text(2);
    // The table keeps whole amounts; anything else would count as 0.
    a.amount = sqlite3_column_type(stmt.raw(), 4) == SQLITE_INTEGER ? stmt.int64(4) : 0;
    a.payment_date = stmt.text(6);
    a.withholding_method = stmt.text(7);
    a.nhi_company_salary = stmt.int64(8) == 1;
    a.nhi_employee_bonus = stmt.int64(9) == 1;
    // Built from the values already read into the amount, so the snapshot shows what was
    // calculated with, including an amount that was replaced by 0.
    item.object = json{{"amount", a.amount},
                       {"id", a.id},
                       {"kind", a.kind},
                       {"label", stmt.text(3)},
                       {"nhi_company_salary", a.nhi_company_salary},
                       {"nhi_employee_bonus", a.nhi_employee_bonus},
                       {"note", stmt.text(5)},
                       {"payment_date", a.payment_date},
                       {"withholding_method", a.withholding_method}};
    items[static_cast<std::uint32_t>(stmt.int64(1))].push_back(std::move(item));
  }
  return items;
}

// The eligible bonuses of the year paid up to the month's last eligible bonus, of every person, in one query.
Result<std::unordered_map<std::uint32_t, std::vector<BonusPaid>>> read_bonuses_paid(
    core::Db& db, std::string_view year_start, std::string_view up_to) {
  std::unordered_map<std::uint32_t, std::vector<BonusPaid>> paid;
  // Both date bounds are inclusive and the payroll month is not a condition, so bonuses of the
  // current month fall in the result too. Each carries its id next to its date and amount.
  auto stmt = TRY(db.prepare(
      "SELECT user_no,payment_date,id,amount FROM payroll_items WHERE kind='bonus' AND nhi_employee_bonus=1 "
      "AND payment_date>=?1 AND payment_date<=?2 ORDER BY user_no,payment_date,id"));
  TRY(stmt.bind_all(year_start, up_to));
  while (TRY(stmt.step()))
    paid[static_cast<std::uint32_t>(stmt.int64(0))].push_back({stmt.text(1), stmt.int64(2), stmt.int64(3)});
  return paid;
}

// What the company totals need from a person, beside the finished snapshot object. variable is the
// sum of earnings and bonuses, already part of gross; company_share is the person's contribution
// to the company-wide supplementary base.
struct PersonResult {
  json object;
  std::int64_t gross = 0;
  std::int64_t variable = 0;
  std::int64_t company_share = 0;
};

// Stand for a person without items or bonuses. They live as long as the program, so
// calculate_person can take a reference to them and no list is copied.
const std::vector<MonthItem> kNoItems;
const std::vector<BonusPaid> kNoBonuses;

// The stages of one included person.
Result<PersonResult> calculate_person(const PayrollPersonRow& r, const std::vector<MonthItem>& month_items,
                                      const std::vector<BonusPaid>& paid, MonthTables& tables,
                                      std::string_view month) {
  const std::string& name = r.name;
  // The person's own settings are checked before any table is touched, so an unconfirmed residency
  // or a missing rate is reported ahead of a table problem.
  if (r.tax_residency != "resident")
    return fail(fmt::format("{} 的所得稅居住者身分尚未確認；本版只計算境內居住者，請確認身分或排除後再試算", name));
  // 0 stands for a rate not yet set, so it is refused instead of giving an employer cost without
  // this premium.
  if (r.disaster_rate_bp == 0)
    return fail(fmt::format("{} 尚未設定公司核定職災費率；為避免低估公司成本，暫停此月份試算", name));
  TRY(check_labor_grade(*TRY(tables.labor_grade()), r.labor_wage, name));
  TRY(check_health_grade(*TRY(tables.health_grade()), r.health_wage, name));

  std::vector<ItemAmount> items;
  items.reserve(month_items.size());
  for (const MonthItem& item : month_items) items.push_back(item.amount);

  PersonResult out;
  std::int64_t manual_deduction = 0;
  const std::string gross_label = labelled_overflow("應發薪資"), deduction_label = labelled_overflow("其他扣款");
  for (const ItemAmount& item : items) {
    // Deductions are kept apart because they lower the net amount, not the gross. With a base of
    // 40,000, an earning of 2,000, a bonus of 5,000 and a deduction of 1,000, variable is 7,000,
    // gross 47,000 and manual_deduction 1,000.
    if (item.kind == "earning" || item.kind == "bonus") out.variable = TRY(guarded_add(out.variable, item.amount, gross_label));
    if (item.kind == "deduction") manual_deduction = TRY(guarded_add(manual_deduction, item.amount, deduction_label));
  }
  out.gross = TRY(guarded_add(r.base_salary, out.variable, fmt::format("{} 的應發薪資{}", name, kOverflowTail)));
  // Tested before the sum of all deductions, so that manual deductions that are too high on their
  // own get their own message.
  if (manual_deduction > out.gross) return fail(fmt::format("{} 的其他扣款超過本期應發金額", name));

  const PremiumShares labor = TRY(labor_shares(*TRY(tables.labor_share()), r.labor_wage));
  const PremiumShares health = TRY(health_shares(*TRY(tables.health_share()), r.health_wage, r.health_dependents));

  const std::int64_t base = TRY(monthly_withholding_base(r.base_salary, items, name));
  // The cutoff is asked for before the monthly tax, so a withholding table that cannot be read is
  // refused here first.
  const std::int64_t cutoff = TRY(tables.cutoff());
  const std::int64_t monthly =
      TRY(monthly_withholding(*TRY(tables.withholding()), r.monthly_withholding_method, base, r.tax_dependents, name));
  const std::int64_t nonmonthly = TRY(nonmonthly_withholding(items, cutoff, name));
  const std::int64_t withholding =
      TRY(guarded_add(monthly, nonmonthly, fmt::format("{} 的所得稅扣繳{}", name, kOverflowTail)));

  const std::int64_t grade = TRY(pension_grade(*TRY(tables.pension_grade()), r.pension_wage));
  // The rates are percentages and apply to the grade, not to the pension_wage that found it. A
  // grade of 30,300 at 6 percent gives 30,300 × 6 / 100 = 1,818. Employer and voluntary parts are
  // rounded separately.
  const std::int64_t pension_employer = rounded(r.employer_pension_rate * static_cast<double>(grade) / 100.0);
  const std::int64_t pension_voluntary = rounded(static_cast<double>(grade) * r.voluntary_pension_rate / 100.0);
  // This rate is in basis points, hence the division by 10,000, and its base is pension_wage
  // itself, not the grade. 20 basis points of 40,000 give 80.
  const std::int64_t disaster_employer =
      rounded(static_cast<double>(r.disaster_rate_bp) * static_cast<double>(r.pension_wage) / 10000.0);

  const SupplementaryPremium supplementary = TRY(supplementary_premium(items, paid, r.health_wage, month, name));
  // This share only feeds the company-wide sum; it is not added to the person's employer_cost.
  out.company_share = TRY(company_supplementary_share(r.base_salary, items, r.health_wage, name));

  std::int64_t deductions = 0;
  const std::string deductions_label = labelled_overflow("員工扣款");
  // All six amounts are paid by the employee. The voluntary pension part belongs here and is
  // therefore missing from the employer's cost below.
  for (std::int64_t part : {labor.employee, health.employee, withholding, pension_voluntary, manual_deduction,
                            supplementary.employee})
    deductions = TRY(guarded_add(deductions, part, deductions_label));
  // Deductions equal to the gross amount pass and leave a net of 0; a single dollar more stops the
  // whole month, not just this person.
  if (deductions > out.gross) return fail(fmt::format("{} 的員工扣款超過本期應發金額；已停止試算", name));
  const std::int64_t net = TRY(guarded_sub(out.gross, deductions, fmt::format("{} 的實發金額{}", name, kOverflowTail)));
  std::int64_t employer_cost = 0;
  const std::string cost_label = labelled_overflow("雇主成本");
  // Starts from gross, since the employee's deductions are paid out of it and add nothing for the
  // employer. A gross of 47,000 with parts of 2,000, 1,500, 1,818 and 80 costs 52,398.
  for (std::int64_t part : {out.gross, labor.employer, health.employer, pension_employer, disaster_employer})
    employer_cost = TRY(guarded_add(employer_cost, part, cost_label));

  json item_objects = json::array();
  for (const MonthItem& item : month_items) item_objects.push_back(item.object);
  // inputs repeats the profile values used, so the result can be followed without the profile row.
  // In insurance, withholding is the sum of withholding_monthly and withholding_nonmonthly, and
  // pension_base is the grade found. The library sorts members by name, so their order here does
  // not affect the output.
  out.object = json{
      {"base_salary", r.base_salary},
      {"employer_cost", employer_cost},
      {"excluded", false},
      {"gross", out.gross},
      {"inputs",
       {{"base_salary", r.base_salary},
        {"daily_rate", r.daily_rate},
        {"disaster_rate_basis_points", r.disaster_rate_bp},
        {"employer_pension_rate_percent", r.employer_pension_rate},
        {"health_dependents", r.health_dependents},
        {"health_insured_wage", r.health_wage},
        {"hourly_rate", r.hourly_rate},
        {"labor_insured_wage", r.labor_wage},
        {"monthly_withholding_method", r.monthly_withholding_method},
        {"pay_type", r.pay_type},
        {"pension_wage", r.pension_wage},
        {"tax_residency", r.tax_residency},
        {"tax_withholding_count", r.tax_dependents},
        {"voluntary_pension_rate_percent", r.voluntary_pension_rate}}},
      {"insurance",
       {{"disaster_employer", disaster_employer},
        {"health_employee", health.employee},
        {"health_employer", health.employer},
        {"health_supplementary_base", supplementary.base},
        {"health_supplementary_employee", supplementary.employee},
        {"labor_employee", labor.employee},
        {"labor_employer", labor.employer},
        {"pension_base", grade},
        {"pension_employer", pension_employer},
        {"pension_voluntary", pension_voluntary},
        {"withholding", withholding},
        {"withholding_monthly", monthly},
        {"withholding_nonmonthly", nonmonthly}}},
      {"items", std::move(item_objects)},
      {"manual_deduction", manual_deduction},
      {"name", name},
      {"net", net},
      {"profile_effective_from", r.effective_from},
      {"profile_id", r.profile_id},
      {"total_employee_deductions", deductions},
      {"user_no", r.user_no}};
  return out;
}

// Carries no gross, net or insurance members, so a reader must look at excluded before using
// amounts. A fixed reason stands in when the profile has no exception note.
json excluded_person(const PayrollPersonRow& r) {
  return json{{"excluded", true},
              {"inputs", {{"daily_rate", r.daily_rate}, {"hourly_rate", r.hourly_rate}, {"pay_type", r.pay_type}}},
              {"name", r.name},
              {"profile_effective_from", r.effective_from},
              {"profile_id", r.profile_id},
              {"reason", r.exception_note.empty() ? std::string("設定為不納入薪資") : r.exception_note},
              {"user_no", r.user_no}};
}

// Step 17's industry template part: null for "none", else the selected template with the hash of its parameters.
Result<json> template_part(core::Db& db) {
  const std::string text = TRY(industry_templates(db));
  // With exceptions turned off, a text that does not parse comes back as a discarded value, which
  // is turned into a refusal.
  const json list = json::parse(text, nullptr, false);
  if (list.is_discarded()) return fail("行業範本快照格式無效");
  auto selected = list.find("selected");
  if (selected == list.end() || !selected->is_string()) return fail("行業範本選擇格式無效");
  const std::string& id = selected->get_ref<const std::string&>();
  if (id == "none") return json(nullptr);
  auto templates = list.find("templates");
  if (templates != list.end() && templates->is_array())
    for (const json& t : *templates) {
      // The object test must come first, because value() throws on anything else. Comparing as
      // JSON makes a missing id null, which does not equal the selected text.
      if (!t.is_object() || t.value("id", json()) != json(id)) continue;
      const json parameters = t.value("parameters", json());
      // The hash is taken over the payroll_json text of the same parameters stored beside it, so a
      // later change to either one shows.
      return json{{"id", t.value("id", json())},
                  {"name", t.value("name", json())},
                  {"parameters", parameters},
                  {"parameters_sha256", core::sha256_hex(payroll_json(parameters))},
                  {"review_status", t.value("review_status", json())},
                  {"version", t.value("version", json())}};
    }
  return fail("選用的行業範本不存在");
}

}  // namespace

// The many separate queries see one state of the database only if the caller holds a transaction
// around the call. Each TRY leaves with the first refusal, so the order of the steps decides which
// message is given when several apply.
Result<json> calculate_payroll(core::Db& db, std::string_view month, CalculationStats* stats_out) {
  CalculationStats stats;
  const MonthDays days = TRY(parse_payroll_month(month));
  const auto close = TRY(attendance::load_valid_close(db, month));
  // No close at all is this refusal; a failure while looking for one has already returned with its
  // own message.
  if (!close) return fail("請先完成並鎖定同月份考勤月結，再進行薪資試算");
  TRY(check_employment_dates(db));
  TRY(check_whole_month(db, month, days));
  const Population population = TRY(read_population(db, days));
  TRY(check_pay_types(db, population));

  // Step 10: items only of people employed in the month and included by the version in force.
  auto items = TRY(read_month_items(db, month));
  // Holds only people with a version in force that includes them. Items of anyone else, whether
  // excluded, without a version or not employed in the month, count as left out.
  std::unordered_set<std::uint32_t> included;
  for (const PayrollPersonRow& r : population.rows)
    if (r.included) included.insert(r.user_no);
  // Counts items, not people: two people with 2 and 3 such items are reported as 5. One is enough
  // to stop, so no entered amount is dropped silently.
  std::int64_t left_out = 0;
  for (const auto& [user_no, list] : items)
    if (!included.contains(user_no)) left_out += static_cast<std::int64_t>(list.size());
  if (left_out > 0)
    return fail(fmt::format(
        "有 {} 筆薪資項目不會納入本月份試算；請確認人員任職期間與計薪狀態，或移除項目後再試算", left_out));

  // No amount is taken from the attendance snapshot here. The close is a condition for the run,
  // and its id, version and hash are recorded in the result.
  if (!attendance::snapshot_digest_matches(*close))
    return fail(fmt::format("{} 的考勤月結快照完整性驗證失敗；已停止薪資試算", month));

  // All seven versions are loaded before anyone is calculated, so a source without an approved
  // version stops the month even if no included person would need its table.
  MonthTables tables(stats);
  for (std::size_t i = 0; i < kSources.size(); ++i)
    tables.loaded[i] = TRY(load_official_tables(db, kSources[i].key, month));

  if (population.without_profile > 0)
    return fail(fmt::format(
        "有 {} 位在職人員尚未設定本月份薪資；請建立薪資設定，或明確排除並註明原因後再試算",
        population.without_profile));
  // Excluded people are rows too, so a month in which everyone is excluded passes and ends with a
  // count and gross of 0.
  if (population.rows.empty()) return fail("沒有已設定薪資的人員；請先建立生效中的人員薪資設定");

  // The year's earlier eligible bonuses, read once for everyone and only when the month pays any.
  std::string last_bonus_date;
  // An empty text sorts before any date, so the first eligible bonus with a date replaces it. If
  // it stays empty, no bonus query is made.
  for (const auto& [user_no, list] : items)
    for (const MonthItem& item : list)
      if (item.amount.kind == "bonus" && item.amount.nhi_employee_bonus && item.amount.payment_date > last_bonus_date)
        last_bonus_date = item.amount.payment_date;
  std::unordered_map<std::uint32_t, std::vector<BonusPaid>> paid;
  // parse_payroll_month has accepted the month by now, so its first four characters are the year:
  // "2024-03" gives "2024-01-01".
  if (!last_bonus_date.empty()) paid = TRY(read_bonuses_paid(db, std::string(month.substr(0, 4)) + "-01-01", last_bonus_date));

  json people = json::array();
  bool complete = true;
  std::int64_t company_accumulator = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> gross_and_variable;
  const std::string company_refusal = "公司補充保費基礎" + std::string(kOverflowTail);
  for (const PayrollPersonRow& r : population.rows) {
    if (!r.included) {
      people.push_back(excluded_person(r));
      // A single excluded person is enough to make the company's supplementary premium unknown, as
      // that person's share is not calculated.
      complete = false;
      continue;
    }
    auto it = items.find(r.user_no);
    auto bonuses = paid.find(r.user_no);
    // A refusal for one person ends the whole calculation, so a snapshot holds either every
    // included person or does not exist.
    PersonResult person = TRY(calculate_person(r, it == items.end() ? kNoItems : it->second,
                                               bonuses == paid.end() ? kNoBonuses : bonuses->second, tables, month));
    company_accumulator = TRY(guarded_add(company_accumulator, person.company_share, company_refusal));
    gross_and_variable.emplace_back(person.gross, person.variable);
    people.push_back(std::move(person.object));
  }
  // The totals come after every person, so a person's own refusal is the one given.
  std::int64_t total_gross = 0, total_variable = 0;
  // Excluded people appear in the people list but not in this count or in the sums.
  const std::int64_t employee_count = static_cast<std::int64_t>(gross_and_variable.size());
  for (const auto& [gross, variable] : gross_and_variable)
    total_gross = TRY(guarded_add(total_gross, gross, "本月薪資總額" + std::string(kOverflowTail)));
  for (const auto& [gross, variable] : gross_and_variable)
    total_variable = TRY(guarded_add(total_variable, variable, "本月薪資項目總額" + std::string(kOverflowTail)));
  stats.included_people = employee_count;

  // The premium comes once from the company-wide sum, not from adding up premiums per person.
  const CompanySupplementary company = company_supplementary(company_accumulator);
  // The employer's premium and its base are null rather than 0 when someone was excluded, so an
  // unknown amount cannot be taken for none owed.
  json totals = {{"employee_count", employee_count},
                 {"gross", total_gross},
                 {"supplementary_health_complete", complete},
                 {"supplementary_health_employer", complete ? json(company.premium) : json(nullptr)},
                 {"supplementary_health_employer_base", complete ? json(company.base) : json(nullptr)},
                 {"variable_earnings", total_variable}};

  json industry_template = TRY(template_part(db));
  json source_versions = json::object();
  for (std::size_t i = 0; i < kSources.size(); ++i) {
    // The loaded table carries only the id, payload and hash, so the day it applies from is
    // fetched by id. The id also ensures that the day belongs to the version actually used.
    const auto effective = TRY(db.query_text("SELECT applicable_from FROM payroll_source_versions WHERE id=?1",
                                             tables.loaded[i].id));
    source_versions[std::string(kSources[i].snapshot_member)] = {{"effective_from", effective.value_or("")},
                                                                 {"id", tables.loaded[i].id},
                                                                 {"sha256", tables.loaded[i].sha256}};
  }
  // formula_rules is fixed descriptive text that the calculation does not read, so a change to a
  // rule has to be written here as well. The large parts are moved in, so people, totals and the
  // others must not be used afterwards.
  json snapshot = {
      {"attendance_close", {{"id", close->id}, {"sha256", close->snapshot_sha256}, {"version", close->version}}},
      {"formula_rules",
       {{"monthly_withholding", "MOF monthly table; monthly tax <= NT$2,000 exempt"},
        {"nhi_bonus_threshold",
         "annual eligible bonus above 4x current monthly insured amount; per-payment base cap 10,000,000"},
        {"nhi_supplementary_rate", "2.11%"},
        {"nonmonthly_withholding", "5% per payment; exempt below current no-dependent table cutoff"}}},
      {"generated_at", core::format_local_datetime(core::unix_now())},
      {"industry_template", std::move(industry_template)},
      {"month", std::string(month)},
      {"people", std::move(people)},
      {"schema", std::string(kPayrollEngine)},
      {"source_versions", std::move(source_versions)},
      {"totals", std::move(totals)}};
  // Handed out only on success; after a refusal the caller's object is unchanged.
  if (stats_out) *stats_out = stats;
  return snapshot;
}

}  // namespace vorn::payroll
