#pragma once
// The monthly payroll calculation under the engine "tw-payroll-v1": for one calendar month, every person employed
// for the whole month with a pay profile in force on its first day, from their profile, their items of the month
// and the seven reviewed official tables, into one PayrollSnapshot value. It only reads, on the caller's
// connection and inside the caller's transaction. The engine is narrow and every limit is a refusal: monthly pay
// only, whole months only (no proration), tax residents only, reviewed tables only, and a closed, intact
// attendance month. Every problem refuses the whole month with one message; there is no partial result.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "platform/result.h"

namespace vorn::payroll {

inline constexpr std::string_view kPayrollEngine = "tw-payroll-v1";

// One person of the month: the users row joined with the profile version in force on the month's first day.
struct PayrollPersonRow {
  std::uint32_t user_no = 0;
  std::string name;
  std::int64_t profile_id = 0;
  std::string effective_from;
  std::int64_t base_salary = 0, labor_wage = 0, health_wage = 0, pension_wage = 0;
  std::int64_t health_dependents = 0, tax_dependents = 0;
  double employer_pension_rate = 0, voluntary_pension_rate = 0;
  std::int64_t disaster_rate_bp = 0;
  bool included = false;
  std::string exception_note, monthly_withholding_method, tax_residency, pay_type;
  std::int64_t daily_rate = 0, hourly_rate = 0;
};

// What one calculation did, for the benchmark: official payloads parsed, included people.
struct CalculationStats {
  int payload_parses = 0;
  std::int64_t included_people = 0;
};

// The month's snapshot value, or the one refusal. month is "YYYY-MM".
Result<nlohmann::json> calculate_payroll(core::Db& db, std::string_view month, CalculationStats* stats = nullptr);

}  // namespace vorn::payroll
