#include "payroll/payroll_setup.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "payroll/official_tables.h"
#include "payroll/payroll_json.h"
#include "payroll/payroll_month.h"
#include "payroll/payroll_sources.h"
#include "platform/cmdline.h"

namespace vorn::payroll {

namespace {

using nlohmann::json;

// The sheet lists every person employed in the month, so its elements are written straight into the reply
// instead of through a tree of values per person; every value is written as payroll_json would write it.

// Valid UTF-8 gets the writer's own escapes (the standard short ones, \u00xx for the other control characters,
// everything else copied); text that is not UTF-8 goes through the writer, which replaces the bad bytes.
void add_text(std::string& out, std::string_view text) {
  if (platform::is_valid_utf8(text)) core::append_json_string(out, text);
  else out += payroll_json(json(std::string(text)));
}

// A whole number of a rate (6, 0; not -0) is written as the writer writes it, "6.0"; any other number through the
// writer itself (the shortest digits that read back, its own exponent form).
void add_real(std::string& out, double value) {
  if (!std::signbit(value) && value <= 1e6 && value == static_cast<double>(static_cast<std::int64_t>(value))) {
    out += std::to_string(static_cast<std::int64_t>(value));
    out += ".0";
  } else {
    out += payroll_json(json(value));
  }
}

// How a column is written: always present, or null when the column is NULL.
enum class Shape { text, integer, flag, text_or_null, integer_or_null, real_or_null, flag_or_null };
struct Member {
  std::string_view name;
  int col;
  Shape shape;
};

void add_member(std::string& out, const core::Stmt& s, const Member& m) {
  out += '"';
  out += m.name;  // plain ASCII names, no escapes needed
  out += "\":";
  const bool null = s.is_null(m.col);
  switch (m.shape) {
    case Shape::text_or_null:
      if (null) break;
      [[fallthrough]];
    case Shape::text: add_text(out, s.text(m.col)); return;
    case Shape::integer_or_null:
      if (null) break;
      [[fallthrough]];
    case Shape::integer: out += std::to_string(s.int64(m.col)); return;
    case Shape::flag_or_null:
      if (null) break;
      [[fallthrough]];
    case Shape::flag: out += s.int64(m.col) != 0 ? "true" : "false"; return;
    case Shape::real_or_null:
      if (null) break;
      add_real(out, s.real(m.col));
      return;
  }
  out += "null";
}

// One row as an object whose members come in byte order of their names, as the JSON writer orders them.
template <std::size_t N>
void add_row(std::string& out, const core::Stmt& s, const Member (&members)[N]) {
  out += '{';
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ',';
    add_member(out, s, members[i]);
  }
  out += '}';
}

// A person is employed in the month when active without a recorded start, or started by the month's last day
// and not ended before its first. The applying version is found through the (user_no, effective_from) index.
// The rows come in position order and are sorted here (see append_people); the last column tells a name stored
// as a blob, which sorts after every text.
constexpr std::string_view kPeopleSql = R"SQL(
SELECT u.user_no,COALESCE(u.name,''),COALESCE(u.emp_id,''),p.id,p.effective_from,p.base_salary,p.pay_type,
  p.daily_rate,p.hourly_rate,p.labor_wage,p.health_wage,p.pension_wage,p.health_dependents,p.tax_dependents,
  p.employer_pension_rate,p.voluntary_pension_rate,p.disaster_rate_bp,p.included,p.exception_note,
  p.monthly_withholding_method,p.tax_residency,u.employment_start,u.employment_end,
  typeof(COALESCE(u.name,''))='blob'
FROM users u
LEFT JOIN payroll_profiles p ON p.id=(SELECT id FROM payroll_profiles q WHERE q.user_no=u.user_no
  AND q.effective_from<=?1 ORDER BY q.effective_from DESC LIMIT 1)
WHERE (u.employment_status='active' AND COALESCE(u.employment_start,'')='')
  OR (COALESCE(u.employment_start,'')<>'' AND u.employment_start<=?2
      AND (COALESCE(u.employment_end,'')='' OR u.employment_end>=?1))
)SQL";

// The members of a person, in byte order of their names (columns of kPeopleSql).
constexpr Member kPersonMembers[] = {
    {"base_salary", 5, Shape::integer_or_null},
    {"daily_rate", 7, Shape::integer_or_null},
    {"disaster_rate_bp", 16, Shape::integer_or_null},
    {"effective_from", 4, Shape::text_or_null},
    {"emp_id", 2, Shape::text},
    {"employer_pension_rate", 14, Shape::real_or_null},
    {"employment_end", 22, Shape::text_or_null},
    {"employment_start", 21, Shape::text_or_null},
    {"exception_note", 18, Shape::text_or_null},
    {"health_dependents", 12, Shape::integer_or_null},
    {"health_wage", 10, Shape::integer_or_null},
    {"hourly_rate", 8, Shape::integer_or_null},
    {"included", 17, Shape::flag_or_null},
    {"labor_wage", 9, Shape::integer_or_null},
    {"monthly_withholding_method", 19, Shape::text_or_null},
    {"name", 1, Shape::text},
    {"pay_type", 6, Shape::text_or_null},
    {"pension_wage", 11, Shape::integer_or_null},
    {"profile_id", 3, Shape::integer_or_null},
    {"tax_dependents", 13, Shape::integer_or_null},
    {"tax_residency", 20, Shape::text_or_null},
    {"user_no", 0, Shape::integer},
    {"voluntary_pension_rate", 15, Shape::real_or_null},
};

// The people by name, then position, in the order SQLite's ORDER BY COALESCE(name,''),user_no gives (texts in
// byte order before blobs in byte order). Each person's object is written as it is read and the objects are put
// in order afterwards over small keys: having SQLite sort the whole rows of 24 columns cost more on a large site.
Result<void> append_people(core::Db& db, const MonthDays& days, std::string& out) {
  struct Person {
    bool blob;
    std::string name;
    std::int64_t user_no;
    std::size_t at, size;
  };
  std::vector<Person> people;
  std::string objects;
  auto s = TRY(db.prepare(kPeopleSql));
  TRY(s.bind_all(days.first, days.last));
  while (TRY(s.step())) {
    const std::size_t at = objects.size();
    add_row(objects, s, kPersonMembers);
    people.push_back({s.int64(23) != 0, s.text(1), s.int64(0), at, objects.size() - at});
  }
  std::sort(people.begin(), people.end(), [](const Person& a, const Person& b) {
    return std::tie(a.blob, a.name, a.user_no) < std::tie(b.blob, b.name, b.user_no);
  });
  out.reserve(out.size() + objects.size() + people.size() + 512);
  for (std::size_t i = 0; i < people.size(); ++i) {
    if (i) out += ',';
    out.append(objects, people[i].at, people[i].size);
  }
  return {};
}

// The members of an item, in byte order of their names.
constexpr Member kItemMembers[] = {
    {"amount", 4, Shape::integer},
    {"id", 0, Shape::integer},
    {"kind", 2, Shape::text},
    {"label", 3, Shape::text},
    {"nhi_company_salary", 6, Shape::flag},
    {"nhi_employee_bonus", 7, Shape::flag},
    {"note", 5, Shape::text},
    {"payment_date", 8, Shape::text},
    {"user_no", 1, Shape::integer},
    {"withholding_method", 9, Shape::text},
};

Result<void> append_items(core::Db& db, std::string_view month, std::string& out) {
  auto s = TRY(db.prepare(
      "SELECT id,user_no,kind,label,amount,note,nhi_company_salary,nhi_employee_bonus,payment_date,withholding_method "
      "FROM payroll_items WHERE month=?1 ORDER BY user_no,id"));
  TRY(s.bind(1, month));
  for (bool first = true; TRY(s.step()); first = false) {
    if (!first) out += ',';
    add_row(out, s, kItemMembers);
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
