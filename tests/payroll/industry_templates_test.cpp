// The parameter checks of the industry templates: each template's own fields, then the general walk over depth,
// numbers, texts, arrays, objects and member names, with the first failure as the answer.
#include "payroll/industry_templates.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

namespace vorn::payroll {
namespace {

using nlohmann::json;

// Brings both outcomes to one text, so a table can hold "ok" or the exact message. Both tests come
// through here, as check_template_fields also reaches the general walk once a template's own
// fields pass.
std::string checked(const std::string& id, const json& value) {
  auto r = check_template_fields(id, value);
  return r ? "ok" : r.error().message;
}

// Whole numbers here are parsed, as every stored or sent parameter is: the parser keeps a number written
// without fraction, exponent or sign as unsigned.
json office(const json& changes) {
  // The smallest valid set for general_office. A change replaces a field of the same name, and a
  // new name is added as a fifth field, which is how the "extra" case gets its wrong field set.
  json p = {{"late_grace_minutes", nullptr},
            {"leave_allowances", json::object()},
            {"salary_rates", json::object()},
            {"official_rate_tables", json::object()}};
  for (const auto& [k, v] : changes.items()) p[k] = v;
  return p;
}

// Wraps the leaf in depth objects, each with the one member "k"; depth 0 gives the leaf itself.
json nested(int depth, json leaf) {
  for (int i = 0; i < depth; ++i) leaf = json{{"k", leaf}};
  return leaf;
}

TEST(TemplateFields, EachTemplateHasExactlyItsFieldsWithAllowedValues) {
  // One message for a wrong type and a wrong range. 5.0, 5e0 and -0 are refused although their
  // values are whole and in range, since the parser does not keep them as unsigned.
  const std::string field = "範本參數 `late_grace_minutes` 格式或範圍不正確";
  struct Case {
    std::string id;
    json value;
    std::string expected;
  };
  // Where two fields are wrong, the one named first by the template is reported: shift_cycle comes
  // before night_shift_allowance, although the JSON object sorts them the other way round.
  const Case cases[] = {
      {"general_office", office({}), "ok"},
      {"general_office", office({{"late_grace_minutes", json::parse("240")}}), "ok"},
      {"general_office", office({{"late_grace_minutes", 241}}), field},
      {"general_office", office({{"late_grace_minutes", -1}}), field},
      {"general_office", office({{"late_grace_minutes", 1.5}}), field},
      {"general_office", office({{"late_grace_minutes", json::parse("5.0")}}), field},
      {"general_office", office({{"late_grace_minutes", json::parse("5e0")}}), field},
      {"general_office", office({{"late_grace_minutes", json::parse("-0")}}), field},
      {"general_office", office({{"late_grace_minutes", "10"}}), field},
      {"general_office", office({{"leave_allowances", nullptr}}), "範本參數 `leave_allowances` 格式或範圍不正確"},
      {"general_office", office({{"extra", 1}}), "範本參數欄位與目前範本版本不符"},
      {"general_office", json::object(), "範本參數欄位與目前範本版本不符"},
      {"general_office",
       [] {
         // One field is exchanged for a similar name, so the number of fields still fits and only
         // a comparison of the names can find the difference.
         json p = office({});
         p.erase("salary_rates");
         p["salary_rate"] = json::object();
         return p;
       }(),
       "範本參數欄位與目前範本版本不符"},
      {"general_office", json::array(), "範本參數必須是 JSON 物件"},
      {"none", office({}), "行業範本代碼無效"},
      {"manufacturing_shift",
       {{"shift_cycle", nullptr},
        {"night_shift_allowance", json::parse("1000000000")},
        {"salary_rates", json::object()},
        {"official_rate_tables", json::object()}},
       "ok"},
      {"manufacturing_shift",
       {{"shift_cycle", json::object()},
        {"night_shift_allowance", 1000000001},
        {"salary_rates", json::object()},
        {"official_rate_tables", json::object()}},
       "範本參數 `night_shift_allowance` 格式或範圍不正確"},
      {"manufacturing_shift",
       {{"shift_cycle", json::array()},
        {"night_shift_allowance", nullptr},
        {"salary_rates", json::object()},
        {"official_rate_tables", json::object()}},
       "範本參數 `shift_cycle` 格式或範圍不正確"},
      {"manufacturing_shift",
       {{"shift_cycle", 0},
        {"night_shift_allowance", "x"},
        {"salary_rates", json::object()},
        {"official_rate_tables", json::object()}},
       "範本參數 `shift_cycle` 格式或範圍不正確"},
      {"retail_hourly",
       {{"hourly_rates", {{"x", 1}}}, {"salary_rates", json::object()}, {"official_rate_tables", 1}},
       "範本參數 `official_rate_tables` 格式或範圍不正確"},
  };
  for (const Case& c : cases) EXPECT_EQ(checked(c.id, c.value), c.expected) << c.id << " " << c.value.dump();
}

TEST(TemplateParameters, TheGeneralWalkBoundsEveryValue) {
  // Puts the value two levels down, as member "v" of salary_rates. That field accepts any object,
  // so the answer comes from the general walk.
  auto in_rates = [](json v) { return office({{"salary_rates", {{"v", std::move(v)}}}}); };
  const std::string ok = "ok";
  struct Case {
    const char* name;
    json value;
    std::string expected;
  };
  // Each limit is tried on both sides. The largest unsigned number is there because it would turn
  // into -1, and pass, if it were read as signed. Names are trimmed before they are measured: a
  // blank and a full-width blank are 4 bytes, yet count as empty. "Formula" and "SCRIPT" are
  // refused in any case of letters, but only as whole names.
  const Case cases[] = {
      {"a billion", in_rates(1000000000), ok},
      {"minus a billion", in_rates(-1000000000), ok},
      {"a fraction above a billion", in_rates(1000000000.5), "範本參數數值超出允許範圍"},
      {"a huge unsigned number", in_rates(json::parse("18446744073709551615")), "範本參數數值超出允許範圍"},
      {"512 bytes", in_rates(std::string(512, 'x')), ok},
      {"171 Chinese characters", in_rates([] {
         // 171 characters of three bytes are 513 bytes, one above the limit, so the limit counts
         // bytes and not characters.
         std::string s;
         for (int i = 0; i < 171; ++i) s += "薪";
         return s;
       }()),
       "範本參數文字最多 512 個位元組"},
      {"1,000 elements", in_rates(json(std::vector<int>(1000, 1))), ok},
      {"1,001 elements", in_rates(json(std::vector<int>(1001, 1))), "單一範本參數陣列最多 1000 個項目"},
      {"500 members",
       office({{"salary_rates",
                [] {
                  json o;
                  for (int i = 0; i < 500; ++i) o[fmt::format("m{}", i)] = i;
                  return o;
                }()}}),
       ok},
      {"501 members",
       office({{"salary_rates",
                [] {
                  json o;
                  for (int i = 0; i < 501; ++i) o[fmt::format("m{}", i)] = i;
                  return o;
                }()}}),
       "單一範本參數物件最多 500 個欄位"},
      {"an empty name", in_rates({{"", 1}}), "範本參數欄位名稱長度須為 1 到 64 個位元組"},
      {"a name of blanks", in_rates({{" \u3000", 1}}), "範本參數欄位名稱長度須為 1 到 64 個位元組"},
      {"a name of 64 bytes", in_rates({{std::string(64, 'n'), 1}}), ok},
      {"a name of 65 bytes", in_rates({{std::string(65, 'n'), 1}}), "範本參數欄位名稱長度須為 1 到 64 個位元組"},
      {"Formula deep down", in_rates(nested(3, {{"Formula", 1}})), "行業範本不支援客戶自訂公式或程式"},
      {"SCRIPT", office({{"leave_allowances", {{"SCRIPT", "x"}}}}), "行業範本不支援客戶自訂公式或程式"},
      {"formulas is a name", in_rates({{"formulas", 1}}), ok},
      // The field's value is at depth 1, so seven more levels end at depth 8.
      {"depth 8", office({{"salary_rates", nested(6, json{{"k", 1}})}}), ok},
      {"depth 9", office({{"salary_rates", nested(7, json{{"k", 1}})}}), "範本參數巢狀最多 8 層"},
      {"the first failure in name order", in_rates({{"b", std::string(600, 'x')}, {"a", 2e9}}),
       "範本參數數值超出允許範圍"},
  };
  // The last case gives "b" before "a", but JSON objects are kept in name order, so the number
  // under "a" is met first and the long text under "b" is not reported.
  for (const Case& c : cases) EXPECT_EQ(checked("general_office", c.value), c.expected) << c.name;
  // Called directly with a depth of 9, even a null is refused, so the depth is checked before the
  // kind of value.
  EXPECT_EQ(validate_template_parameters(json(nullptr), 9).error().message, "範本參數巢狀最多 8 層");
}

}  // namespace
}  // namespace vorn::payroll
