#include "payroll/payroll_setup.h"

#include <nlohmann/json.hpp>

#include "payroll/official_tables.h"
#include "payroll/payroll_json.h"
#include "payroll/payroll_month.h"
#include "payroll/payroll_sources.h"

namespace vorn::payroll {

namespace {

using nlohmann::json;

json text_or_null(const core::Stmt& s, int col) { return s.is_null(col) ? json(nullptr) : json(s.text(col)); }
json int_or_null(const core::Stmt& s, int col) { return s.is_null(col) ? json(nullptr) : json(s.int64(col)); }
json real_or_null(const core::Stmt& s, int col) { return s.is_null(col) ? json(nullptr) : json(s.real(col)); }

// A person is employed in the month when active without a recorded start, or started by the month's last day
// and not ended before its first. The applying version is found through the (user_no, effective_from) index.
constexpr std::string_view kPeopleSql = R"SQL(
SELECT u.user_no,COALESCE(u.name,''),COALESCE(u.emp_id,''),p.id,p.effective_from,p.base_salary,p.pay_type,
  p.daily_rate,p.hourly_rate,p.labor_wage,p.health_wage,p.pension_wage,p.health_dependents,p.tax_dependents,
  p.employer_pension_rate,p.voluntary_pension_rate,p.disaster_rate_bp,p.included,p.exception_note,
  p.monthly_withholding_method,p.tax_residency,u.employment_start,u.employment_end
FROM users u
LEFT JOIN payroll_profiles p ON p.id=(SELECT id FROM payroll_profiles q WHERE q.user_no=u.user_no
  AND q.effective_from<=?1 ORDER BY q.effective_from DESC LIMIT 1)
WHERE (u.employment_status='active' AND COALESCE(u.employment_start,'')='')
  OR (COALESCE(u.employment_start,'')<>'' AND u.employment_start<=?2
      AND (COALESCE(u.employment_end,'')='' OR u.employment_end>=?1))
ORDER BY COALESCE(u.name,''),u.user_no
)SQL";

// Each element is written as soon as it is read, so a sheet of thousands of people never holds them all as a
// tree of values; the elements appear as the JSON writer writes them.
Result<void> append_people(core::Db& db, const MonthDays& days, std::string& out) {
  auto s = TRY(db.prepare(kPeopleSql));
  TRY(s.bind_all(days.first, days.last));
  bool first = true;
  while (TRY(s.step())) {
    json included = s.is_null(17) ? json(nullptr) : json(s.int64(17) != 0);
    if (!first) out += ',';
    first = false;
    out += payroll_json(json{{"user_no", s.int64(0)},
                             {"name", s.text(1)},
                             {"emp_id", s.text(2)},
                             {"profile_id", int_or_null(s, 3)},
                             {"effective_from", text_or_null(s, 4)},
                             {"base_salary", int_or_null(s, 5)},
                             {"pay_type", text_or_null(s, 6)},
                             {"daily_rate", int_or_null(s, 7)},
                             {"hourly_rate", int_or_null(s, 8)},
                             {"labor_wage", int_or_null(s, 9)},
                             {"health_wage", int_or_null(s, 10)},
                             {"pension_wage", int_or_null(s, 11)},
                             {"health_dependents", int_or_null(s, 12)},
                             {"tax_dependents", int_or_null(s, 13)},
                             {"employer_pension_rate", real_or_null(s, 14)},
                             {"voluntary_pension_rate", real_or_null(s, 15)},
                             {"disaster_rate_bp", int_or_null(s, 16)},
                             {"included", std::move(included)},
                             {"exception_note", text_or_null(s, 18)},
                             {"monthly_withholding_method", text_or_null(s, 19)},
                             {"tax_residency", text_or_null(s, 20)},
                             {"employment_start", text_or_null(s, 21)},
                             {"employment_end", text_or_null(s, 22)}});
  }
  return {};
}

Result<void> append_items(core::Db& db, std::string_view month, std::string& out) {
  auto s = TRY(db.prepare(
      "SELECT id,user_no,kind,label,amount,note,nhi_company_salary,nhi_employee_bonus,payment_date,withholding_method "
      "FROM payroll_items WHERE month=?1 ORDER BY user_no,id"));
  TRY(s.bind(1, month));
  bool first = true;
  while (TRY(s.step())) {
    if (!first) out += ',';
    first = false;
    out += payroll_json(json{{"id", s.int64(0)},
                             {"user_no", s.int64(1)},
                             {"kind", s.text(2)},
                             {"label", s.text(3)},
                             {"amount", s.int64(4)},
                             {"note", s.text(5)},
                             {"nhi_company_salary", s.int64(6) != 0},
                             {"nhi_employee_bonus", s.int64(7) != 0},
                             {"payment_date", s.text(8)},
                             {"withholding_method", s.text(9)}});
  }
  return {};
}

}  // namespace

Result<std::string> payroll_setup(core::Db& db, std::string_view month) {
  const MonthDays days = TRY(parse_payroll_month(month));
  const auto closed =
      TRY(db.query_int("SELECT 1 FROM attendance_period_closes WHERE month=?1 AND status='closed' LIMIT 1", month));
  json sources = json::object();
  for (const OfficialSourceSpec& spec : official_sources())
    sources[std::string(spec.key)] = official_table_in_force(db, spec.key, month).has_value();
  // The sheet's members in byte order of their names, as the JSON writer orders them.
  std::string out = std::string("{\"attendance_closed\":") + (closed ? "true" : "false") + ",\"items\":[";
  TRY(append_items(db, month, out));
  out += "],\"month\":" + payroll_json(std::string(month)) + ",\"ok\":true,\"people\":[";
  TRY(append_people(db, days, out));
  out += "],\"sources\":" + payroll_json(sources) + "}";
  return out;
}

}  // namespace vorn::payroll
