#pragma once
// How the calculation reads the official insurance tables: the readers of amounts in JSON members and CSV cells,
// the checks that a person's insured amounts are grades of the approved tables (they are never moved to a
// grade), the premium shares read from the share tables, and the labour pension grade found by range. Each table
// is read from its payload once per calculation into the form its look-up needs; a payload is only read when the
// first included person needs it, so a refusal names the same table it would if every person read it afresh.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "payroll/official_tables.h"
#include "platform/result.h"

namespace vorn::payroll {

// The ASCII digits of the text in order, read as a decimal number; 0 without digits or when they overflow
// ("2,470" is 2470, "NT$ 1,23" is 123, "1.5" is 15).
std::int64_t amount_from_text(std::string_view text);
// The member key of an object element: its value when an integer, amount_from_text when a text, else 0 (also for
// a number with a fraction, a missing member or an element that is no object).
std::int64_t json_amount(const nlohmann::json& element, std::string_view key);
// amount_from_text of csv_cell: 0 for a present empty cell, none for a missing one.
std::optional<std::int64_t> csv_amount(const std::vector<std::string>& header, const std::vector<std::string>& row,
                                       std::string_view name);

// A JSON payload: valid UTF-8, leading U+FEFF removed, parsed; the failure names the source.
Result<nlohmann::json> read_official_json(std::string_view payload, std::string_view source_key);

// labor_grade: the insured salaries of its elements. The payload must be an array ("勞保投保級距表格式無效").
struct LaborGradeTable {
  std::vector<std::int64_t> grades;
};
Result<LaborGradeTable> read_labor_grade(std::string_view payload);
// "{name} 的勞保投保薪資不在目前核准級距表" unless labor_wage is one of the grades.
Result<void> check_labor_grade(const LaborGradeTable& table, std::int64_t labor_wage, std::string_view name);

// health_grade: the insured amount of each data record (none where its cell is missing).
struct HealthGradeTable {
  std::vector<std::optional<std::int64_t>> amounts;
};
Result<HealthGradeTable> read_health_grade(std::string_view payload);
Result<void> check_health_grade(const HealthGradeTable& table, std::int64_t health_wage, std::string_view name);

struct PremiumShares {
  std::int64_t employee = 0;
  std::int64_t employer = 0;
};

// labor_share: per element its insured salary and the two shares ("勞就保費率表格式無效" when not an array).
struct LaborShareTable {
  struct Row {
    std::int64_t wage, employee, employer;
  };
  std::vector<Row> rows;
};
Result<LaborShareTable> read_labor_share(std::string_view payload);
// The first element whose insured salary is labor_wage.
Result<PremiumShares> labor_shares(const LaborShareTable& table, std::int64_t labor_wage);

// health_share: the CSV with the insured amount of each record.
struct HealthShareTable {
  OfficialCsv csv;
  std::vector<std::optional<std::int64_t>> amounts;
};
Result<HealthShareTable> read_health_share(std::string_view payload);
// The first record of health_wage; the employee column chosen by the number of dependants.
Result<PremiumShares> health_shares(const HealthShareTable& table, std::int64_t health_wage,
                                    std::int64_t health_dependents);

// labor_pension_grade: per element its range ("X以上", "X至Y" or neither) and grade ("勞退級距表格式無效" when
// not an array).
struct PensionGradeTable {
  struct Row {
    enum class Kind { none, at_least, between } kind = Kind::none;
    std::int64_t low = 0, high = 0, grade = 0;
  };
  std::vector<Row> rows;
};
Result<PensionGradeTable> read_pension_grade(std::string_view payload);
// The grade of the first element whose range holds pension_wage; "勞退月提繳級距找不到此薪資" when none does.
Result<std::int64_t> pension_grade(const PensionGradeTable& table, std::int64_t pension_wage);

}  // namespace vorn::payroll
