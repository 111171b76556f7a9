/*
 * Decodes the official insurance tables and looks up grades and premium shares in them. Each
 * reader turns one payload into a small table, JSON sources through read_official_json and CSV
 * sources through read_official_csv, and the matching look-up scans that table from the front, so
 * file order decides between rows that both fit. A cell or member without a usable amount becomes
 * 0 or an empty optional instead of failing the read. What does fail is an undecodable payload, a
 * JSON document that is not an array, or a look-up without a match.
 */
#include "payroll/insurance_lookups.h"

#include <fmt/format.h>

#include <limits>

#include "core/text.h"
#include "platform/cmdline.h"

namespace vorn::payroll {

namespace {

using json = nlohmann::json;

// A payload that cannot be decoded keeps the message of read_official_json; the caller's refusal
// text is used only when the JSON is sound but its top level is not an array.
Result<json> read_array(std::string_view payload, std::string_view source_key, std::string_view refusal) {
  json doc = TRY(read_official_json(payload, source_key));
  if (!doc.is_array()) return fail(std::string(refusal));
  return doc;
}

// The parts of text between its separators, all of them (an empty text is one empty part).
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  // The parts are views into text, so text must outlive them. The separator must not be empty: an
  // empty one is found at 0 and removes nothing, so the loop would not end.
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

}  // namespace

std::int64_t amount_from_text(std::string_view text) {
  std::int64_t value = 0;
  bool any = false;
  for (char c : text) {
    // Everything but ASCII digits is skipped rather than ending the number, a minus sign included,
    // so the result is not negative. "2,470" builds up as 2, 24, 247, 2470.
    if (c < '0' || c > '9') continue;
    any = true;
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) return 0;
  }
  return any ? value : 0;
}

std::int64_t json_amount(const json& element, std::string_view key) {
  if (!element.is_object()) return 0;
  auto it = element.find(key);
  if (it == element.end()) return 0;
  // The unsigned test has to come first, because the library's is_number_integer is also true for
  // unsigned numbers. A value above the signed maximum gives 0 instead of wrapping to a negative
  // amount.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v)
                                                                                      : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) return amount_from_text(it->get_ref<const std::string&>());
  return 0;
}

std::optional<std::int64_t> csv_amount(const std::vector<std::string>& header, const std::vector<std::string>& row,
                                       std::string_view name) {
  auto cell = csv_cell(header, row, name);
  // Keeps a missing column apart from an empty cell: health_shares refuses the first, while the
  // second goes on as 0.
  if (!cell) return std::nullopt;
  return amount_from_text(*cell);
}

Result<json> read_official_json(std::string_view payload, std::string_view source_key) {
  if (!platform::is_valid_utf8(payload)) return fail(fmt::format("官方資料「{}」不是 UTF-8", source_key));
  // The byte position in a parse failure counts from the text after the marks, not from the start
  // of the payload.
  const std::string_view text = strip_byte_order_marks(payload);
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    // The parser's own text is English; the byte where it stopped is what helps.
    return fail(fmt::format("官方資料「{}」JSON 解析失敗（第 {} 位元組）", source_key, e.byte));
  }
}

Result<LaborGradeTable> read_labor_grade(std::string_view payload) {
  const json doc = TRY(read_array(payload, "labor_grade", "勞保投保級距表格式無效"));
  LaborGradeTable table;
  table.grades.reserve(doc.size());
  for (const json& element : doc) table.grades.push_back(json_amount(element, "月投保薪資"));
  return table;
}

Result<void> check_labor_grade(const LaborGradeTable& table, std::int64_t labor_wage, std::string_view name) {
  // Only an exact match passes. With grades 100 and 200, a wage of 150 is refused rather than
  // raised to 200.
  for (std::int64_t grade : table.grades)
    if (grade == labor_wage) return {};
  return fail(fmt::format("{} 的勞保投保薪資不在目前核准級距表", name));
}

Result<HealthGradeTable> read_health_grade(std::string_view payload) {
  const OfficialCsv csv = TRY(read_official_csv(payload));
  HealthGradeTable table;
  table.amounts.reserve(csv.rows.size());
  // One entry is kept per record, even where the cell is missing.
  for (const auto& row : csv.rows) table.amounts.push_back(csv_amount(csv.header, row, "月投保金額"));
  return table;
}

Result<void> check_health_grade(const HealthGradeTable& table, std::int64_t health_wage, std::string_view name) {
  // An empty optional is unequal to every number, so a record without the cell cannot match.
  for (const auto& amount : table.amounts)
    if (amount == health_wage) return {};
  return fail(fmt::format("{} 的健保投保金額不在目前核准級距表", name));
}

Result<LaborShareTable> read_labor_share(std::string_view payload) {
  const json doc = TRY(read_array(payload, "labor_share", "勞就保費率表格式無效"));
  LaborShareTable table;
  table.rows.reserve(doc.size());
  // The braces fill Row by position, so the order must stay wage, employee, employer.
  for (const json& element : doc)
    table.rows.push_back({json_amount(element, "投保薪資"), json_amount(element, "勞工應負擔保費金額"),
                          json_amount(element, "單位應負擔保費金額")});
  return table;
}

Result<PremiumShares> labor_shares(const LaborShareTable& table, std::int64_t labor_wage) {
  for (const auto& row : table.rows)
    if (row.wage == labor_wage) return PremiumShares{row.employee, row.employer};
  return fail("勞保投保級距找不到此金額；請核對人員設定");
}

Result<HealthShareTable> read_health_share(std::string_view payload) {
  HealthShareTable table{TRY(read_official_csv(payload)), {}};
  table.amounts.reserve(table.csv.rows.size());
  // amounts[i] belongs to csv.rows[i]. health_shares finds the wage in one and reads the shares
  // from the other, so no record may be skipped here.
  for (const auto& row : table.csv.rows) table.amounts.push_back(csv_amount(table.csv.header, row, "月投保金額"));
  return table;
}

Result<PremiumShares> health_shares(const HealthShareTable& table, std::int64_t health_wage,
                                    std::int64_t health_dependents) {
  // 0 dependants selects "本人負擔金額" and 2 select "本人+2眷口負擔金額". A count for which the table has no
  // such column is refused below.
  const std::string column =
      health_dependents == 0 ? std::string("本人負擔金額") : fmt::format("本人+{}眷口負擔金額", health_dependents);
  for (std::size_t i = 0; i < table.amounts.size(); ++i) {
    if (table.amounts[i] != health_wage) continue;
    const auto& row = table.csv.rows[i];
    auto employee = csv_amount(table.csv.header, row, column);
    if (!employee) return fail("健保表缺少符合眷屬數的員工負擔欄");
    auto employer = csv_amount(table.csv.header, row, "投保單位負擔金額");
    if (!employer) return fail("健保表缺少投保單位負擔欄");
    return PremiumShares{*employee, *employer};
  }
  return fail("健保費分擔表找不到投保金額；請核對人員設定");
}

Result<PensionGradeTable> read_pension_grade(std::string_view payload) {
  const json doc = TRY(read_array(payload, "labor_pension_grade", "勞退級距表格式無效"));
  PensionGradeTable table;
  table.rows.reserve(doc.size());
  using Kind = PensionGradeTable::Row::Kind;
  for (const json& element : doc) {
    PensionGradeTable::Row row;
    // Stays empty when the element is no object or its range is no text; the row then keeps
    // Kind::none, which pension_grade does not match.
    std::string_view range;
    if (element.is_object()) {
      auto it = element.find("實際工資/執行業務所得");
      if (it != element.end() && it->is_string()) range = it->get_ref<const std::string&>();
    }
    // Tested before "至", so a text holding both words is read as a lower bound alone.
    if (range.find("以上") != std::string_view::npos) {
      row.kind = Kind::at_least;
      row.low = amount_from_text(range);
    } else if (range.find("至") != std::string_view::npos) {
      // "1,501元至3,000元" splits into "1,501元" and "3,000元", giving low 1501 and high 3000. Any
      // further piece is ignored.
      const auto pieces = split_at(range, "至");
      if (pieces.size() >= 2) {
        row.kind = Kind::between;
        row.low = amount_from_text(pieces[0]);
        row.high = amount_from_text(pieces[1]);
      }
    }
    row.grade = json_amount(element, "月提繳工資金額/月提繳執行業務所得金額");
    table.rows.push_back(row);
  }
  return table;
}

Result<std::int64_t> pension_grade(const PensionGradeTable& table, std::int64_t pension_wage) {
  using Kind = PensionGradeTable::Row::Kind;
  // Both bounds of a between row are inclusive: 1501 to 3000 holds 1501 and 3000, but not 3001.
  // The first fitting row wins, so an at_least row takes every wage from its low upwards that no
  // earlier row took.
  for (const auto& row : table.rows) {
    if (row.kind == Kind::at_least && pension_wage >= row.low) return row.grade;
    if (row.kind == Kind::between && row.low <= pension_wage && pension_wage <= row.high) return row.grade;
  }
  return fail("勞退月提繳級距找不到此薪資");
}

}  // namespace vorn::payroll
