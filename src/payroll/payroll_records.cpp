/*
 * Checks submitted form fields and writes payroll profiles and monthly items, each change followed
 * by an audit entry. Profiles are only ever added, one per person and effective date, while items
 * can be added and deleted as long as their month has no approved run. Every check comes before
 * the first write, so a refused form changes nothing. No transaction is opened here: a change and
 * its audit entry stand or fall together only inside one held by the caller.
 */
#include "payroll/payroll_records.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "core/audit.h"
#include "core/parse.h"
#include "core/text.h"
#include "payroll/payroll_month.h"

namespace vorn::payroll {

namespace {

// Inclusive upper limit for both the daily and the hourly rate.
constexpr std::int64_t kRateMax = 1'000'000'000;

// Tells only whether the field parsed; sign and range are left to the callers, as in in_range and
// the item's amount check.
std::optional<std::int64_t> read_i64(const web::FormFields& f, std::string_view key) {
  auto n = core::parse_int<std::int64_t>(web::form_text(f, key));
  return n ? std::optional(*n) : std::nullopt;
}

// A decimal number with an optional sign and fraction ("6", "6.5", "+0.5"); an empty text is none.
std::optional<double> read_decimal(const web::FormFields& f, std::string_view key) {
  // The named string owns the bytes that text views, so it must outlive the parsing below.
  const std::string field = web::form_text(f, key);
  std::string_view text = field;
  // std::from_chars accepts no leading plus, so one is dropped here; a second one, as in "++6", is
  // refused by the next line.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // Parsing stops at the first character that doesn't fit, so "6%" yields 6 with text left over;
  // the end check refuses it.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Counts characters, not bytes: five Chinese characters usually take 15 bytes in UTF-8 but count
// as 5.
std::size_t trimmed_chars(std::string_view text) { return core::utf8_char_count(core::trim_unicode_space(text)); }

bool within(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }
// False for NaN as well.
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// The checked form of one profile version. The exception note is not kept here;
// save_payroll_profile reads it from the form again.
struct Profile {
  std::uint32_t user_no = 0;
  std::string effective_from;
  std::int64_t base_salary = 0, labor_wage = 0, health_wage = 0, pension_wage = 0;
  std::int64_t health_dependents = 0, tax_dependents = 0;
  std::string method, residency, pay_type;
  std::int64_t daily_rate = 0, hourly_rate = 0;
  double employer_rate = 0, voluntary_rate = 0;
  std::int64_t disaster_rate_bp = 0;
  bool included = false;
};

// Steps 1 to 12 of a profile save: the fields read and checked in their fixed order.
Result<Profile> read_profile(const web::FormFields& f) {
  Profile p;
  auto user_no = core::parse_int<std::uint32_t>(web::form_text(f, "user_no"));
  if (!user_no) return fail("人員編號無效");
  p.user_no = *user_no;
  p.effective_from = web::form_text(f, "effective_from");
  if (!web::is_valid_ymd(p.effective_from)) return fail("生效日格式無效");

  struct Amount {
    const char* field;
    std::int64_t* into;
    const char* refusal;
  };
  // Table order decides which refusal a form with several bad fields gets, since the loop stops at
  // the first.
  const Amount amounts[] = {
      {"base_salary", &p.base_salary, "本薪必須是非負整數"},
      {"labor_wage", &p.labor_wage, "勞保投保薪資必須是非負整數"},
      {"health_wage", &p.health_wage, "健保投保金額必須是非負整數"},
      {"pension_wage", &p.pension_wage, "勞退月提繳工資必須是非負整數"},
      {"health_dependents", &p.health_dependents, "健保眷屬數無效"},
      {"tax_dependents", &p.tax_dependents, "扣繳扶養人數無效"},
  };
  for (const Amount& a : amounts) {
    auto v = read_i64(f, a.field);
    if (!v) return fail(a.refusal);
    *a.into = *v;
  }

  p.method = web::form_text(f, "monthly_withholding_method");
  if (p.method != "table" && p.method != "five_percent") return fail("請選擇月薪扣繳方式");
  p.residency = web::form_text(f, "tax_residency");
  if (p.residency != "resident" && p.residency != "nonresident") return fail("請核對並選擇員工所得稅居住者身分");
  p.pay_type = web::form_text(f, "pay_type");
  // A form without a pay type counts as monthly, and is then held to the monthly rule on rates
  // below.
  if (p.pay_type.empty()) p.pay_type = "monthly";
  if (p.pay_type != "monthly" && p.pay_type != "daily" && p.pay_type != "hourly" && p.pay_type != "part_time")
    return fail("薪資類型無效");

  for (auto [field, into, refusal] : {std::tuple{"daily_rate", &p.daily_rate, "日薪基準必須是非負整數"},
                                      std::tuple{"hourly_rate", &p.hourly_rate, "時薪基準必須是非負整數"}}) {
    // An empty rate keeps its default of 0, which the pay type rules below treat as not filled in.
    if (web::form_text(f, field).empty()) continue;
    auto v = read_i64(f, field);
    if (!v) return fail(refusal);
    *into = *v;
  }
  auto employer = read_decimal(f, "employer_pension_rate");
  if (!employer) return fail("雇主勞退提繳率無效");
  auto voluntary = read_decimal(f, "voluntary_pension_rate");
  if (!voluntary) return fail("自願提繳率無效");
  p.employer_rate = *employer;
  p.voluntary_rate = *voluntary;
  auto bp = read_i64(f, "disaster_rate_bp");
  if (!bp) return fail("職災費率無效");
  p.disaster_rate_bp = *bp;

  // Exactly "1" includes the person; any other text, or none, excludes them and makes the note
  // compulsory.
  p.included = web::form_text(f, "included") == "1";
  if (p.included && p.residency != "resident")
    return fail("本版僅自動計算境內居住者；非居住者須排除並由專業人員另行計算");
  if (!p.included && trimmed_chars(web::form_text(f, "exception_note")) < 5)
    return fail("排除計薪時請填寫至少 5 個字的原因");

  // Signs and limits are checked together once all fields have parsed. Bounds are inclusive: an
  // employer rate of 6.0 passes and 5.9 fails. The three insured wages must be above zero, while
  // base salary may be 0, as daily and hourly types require.
  const bool in_range = p.base_salary >= 0 && within(p.daily_rate, 0, kRateMax) && within(p.hourly_rate, 0, kRateMax) &&
                        p.labor_wage > 0 && p.health_wage > 0 && p.pension_wage > 0 &&
                        within(p.health_dependents, 0, 3) && within(p.tax_dependents, 0, 11) &&
                        within(p.employer_rate, 6.0, 100.0) && within(p.voluntary_rate, 0.0, 6.0) &&
                        within(p.disaster_rate_bp, 0, 200);
  if (!in_range) return fail("薪資、投保級距或提繳設定超出可用範圍");

  // Each pay type has its own basis and the others must be 0. A daily profile with daily_rate 2000
  // and hourly_rate 200 is refused, so a stored version never carries two competing bases.
  if (p.pay_type == "monthly" && (p.daily_rate != 0 || p.hourly_rate != 0))
    return fail("月薪設定不可同時填寫日薪或時薪基準");
  if (p.pay_type == "daily" && (p.daily_rate <= 0 || p.base_salary != 0 || p.hourly_rate != 0))
    return fail("日薪類型須只填寫正數日薪基準，月本薪與時薪留空");
  if ((p.pay_type == "hourly" || p.pay_type == "part_time") &&
      (p.hourly_rate <= 0 || p.base_salary != 0 || p.daily_rate != 0))
    return fail("時薪／部分工時類型須只填寫正數時薪基準，月本薪與日薪留空");
  return p;
}

}  // namespace

// Used as the lock on a month: both item functions call it before writing. Runs in any other
// status do not block.
Result<bool> month_has_approved_run(core::Db& db, std::string_view month) {
  auto found = TRY(db.query_int("SELECT 1 FROM payroll_runs WHERE month=?1 AND status='approved' LIMIT 1", month));
  return found.has_value();
}

Result<std::string> save_payroll_profile(core::Db& db, const web::FormFields& f, std::int64_t actor_id) {
  const Profile p = TRY(read_profile(f));
  const auto person = TRY(db.query_int("SELECT 1 FROM users WHERE user_no=?1 AND employment_status<>'inactive'",
                                       static_cast<std::int64_t>(p.user_no)));
  if (!person) return fail("人員不存在或已離職");
  // An effective date is never overwritten; a correction needs a new date, which leaves the
  // earlier version in place.
  const auto taken = TRY(db.query_int("SELECT 1 FROM payroll_profiles WHERE user_no=?1 AND effective_from=?2",
                                      static_cast<std::int64_t>(p.user_no), p.effective_from));
  if (taken) return fail("此生效日已有版本；請使用新的生效日，舊資料會保留");
  // Values are bound by position, and the column order differs from the Profile struct: pay type
  // and the two rates come right after base salary. Change columns, placeholders and arguments
  // together.
  TRY(
      db.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,pay_type,daily_rate,hourly_rate,"
             "labor_wage,health_wage,pension_wage,health_dependents,tax_dependents,monthly_withholding_method,"
             "tax_residency,employer_pension_rate,voluntary_pension_rate,disaster_rate_bp,included,exception_note,"
             "created_by) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)",
             static_cast<std::int64_t>(p.user_no), p.effective_from, p.base_salary, p.pay_type, p.daily_rate,
             p.hourly_rate, p.labor_wage, p.health_wage, p.pension_wage, p.health_dependents, p.tax_dependents,
             p.method, p.residency, p.employer_rate, p.voluntary_rate, p.disaster_rate_bp, p.included,
             web::form_text(f, "exception_note"), actor_id));
  TRY(core::write_audit(
      db, actor_id, "payroll_profile_save",
      fmt::format("user_no={};effective={};included={}", p.user_no, p.effective_from, p.included ? "true" : "false"),
      "saved"));
  return std::string("薪資設定已新增版本；既有月份與舊版本不變");
}

// Adds one item to a month, for a person whose employment overlaps that month and whose applicable
// profile is included.
Result<std::string> save_payroll_item(core::Db& db, const web::FormFields& f, std::int64_t actor_id) {
  const std::string month = web::form_text(f, "month");
  const MonthDays days = TRY(parse_payroll_month(month));
  auto user_no = core::parse_int<std::uint32_t>(web::form_text(f, "user_no"));
  if (!user_no) return fail("人員編號無效");
  // The version that applies to the month of a person employed in it.
  const auto included = TRY(
      db.query_int("SELECT p.included FROM users u JOIN payroll_profiles p ON p.user_no=u.user_no WHERE u.user_no=?1 "
                   "AND COALESCE(u.employment_start,'')<>'' AND u.employment_start<=?3 "
                   "AND (COALESCE(u.employment_end,'')='' OR u.employment_end>=?2) AND p.effective_from<=?2 "
                   "ORDER BY p.effective_from DESC LIMIT 1",
                   static_cast<std::int64_t>(*user_no), days.first, days.last));
  // No row and a stored 0 are different refusals. The query takes the newest version effective by
  // the month's first day: for "2025-03", versions of 2025-01-01 and 2025-03-15 give the January
  // one.
  if (!included) return fail("該人員本月份沒有可計薪的生效薪資設定；請先確認任職日期與薪資設定");
  if (*included == 0) return fail("該人員已設定為不納入本月份薪資，不能新增薪資項目");

  const std::string payment_date = web::form_text(f, "payment_date");
  // Once the date is valid, the seven-character month is its prefix exactly when it falls in that
  // month: "2025-03-31" starts with "2025-03".
  if (!web::is_valid_ymd(payment_date) || !payment_date.starts_with(month))
    return fail("發放日須為有效日期，且位於所選薪資月份內");
  auto amount = read_i64(f, "amount");
  if (!amount) return fail("金額必須是非負整數");
  const std::string kind = web::form_text(f, "kind");
  if (kind != "earning" && kind != "bonus" && kind != "deduction") return fail("薪資項目類型無效");
  // Only an earning takes its method from the form; a bonus is fixed to "nonmonthly_5" and a
  // deduction to "none", whatever was submitted.
  std::string method = kind == "bonus" ? "nonmonthly_5" : "none";
  if (kind == "earning") {
    method = web::form_text(f, "withholding_method");
    if (method != "monthly_table" && method != "nonmonthly_5") return fail("請選擇有效的所得稅扣繳方式");
  }
  const std::string label(core::trim_unicode_space(web::form_text(f, "label")));
  const std::size_t label_chars = core::utf8_char_count(label);
  // The trimmed label is both measured and stored, so one made only of spaces counts 0 and is
  // refused. An amount of 0 is allowed.
  if (label_chars == 0 || label_chars > 60 || *amount < 0) return fail("請輸入有效項目名稱與金額");
  const std::string note(core::trim_unicode_space(web::form_text(f, "note")));
  const std::size_t note_chars = core::utf8_char_count(note);
  if (note_chars < 5 || note_chars > 240) return fail("請填寫 5 至 240 字的薪資調整原因");
  if (TRY(month_has_approved_run(db, month))) return fail("此月份已有正式薪資版本；請先由系統管理者重開");
  // Flags that don't fit the kind are dropped without a refusal: a deduction stores neither, and
  // an earning can store only the first.
  const bool company_salary = kind != "deduction" && web::form_text(f, "nhi_company_salary") == "1";
  const bool employee_bonus = kind == "bonus" && web::form_text(f, "nhi_employee_bonus") == "1";

  TRY(
      db.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,note,payment_date,withholding_method,"
             "nhi_company_salary,nhi_employee_bonus,created_by) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
             month, static_cast<std::int64_t>(*user_no), kind, label, *amount, note, payment_date, method,
             company_salary, employee_bonus, actor_id));
  TRY(core::write_audit(
      db, actor_id, "payroll_item_save",
      fmt::format("month={};user_no={};kind={};label={};amount={}", month, *user_no, kind, label, *amount), "saved"));
  return std::string("本月薪資項目已新增");
}

// Deletes one item by id, unless its month has an approved run.
Result<std::string> delete_payroll_item(core::Db& db, std::int64_t id, std::int64_t actor_id) {
  std::string month, label;
  std::int64_t user_no = 0, amount = 0;
  {
    // The row is read first because its month decides whether deletion is allowed, and the audit
    // entry needs its values after it is gone. The block ends the statement's life before the
    // DELETE runs.
    auto stmt = TRY(db.prepare("SELECT month,user_no,label,amount FROM payroll_items WHERE id=?1"));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return fail("找不到此薪資項目");
    month = stmt.text(0);
    user_no = stmt.int64(1);
    label = stmt.text(2);
    amount = stmt.int64(3);
  }
  if (TRY(month_has_approved_run(db, month))) return fail("此月份已正式定稿；請先由系統管理者重開");
  TRY(db.run("DELETE FROM payroll_items WHERE id=?1", id));
  TRY(core::write_audit(db, actor_id, "payroll_item_delete",
                        fmt::format("month={};user_no={};label={};amount={}", month, user_no, label, amount),
                        "deleted"));
  return std::string("薪資項目已刪除");
}

}  // namespace vorn::payroll
