/*
 * Offers a fixed table of industry templates and keeps two things in the settings: which template
 * is selected, and the parameters saved for each. A template's field list drives the work, giving
 * the default parameters, the exact set of accepted keys and the rule for each value. Saving
 * checks the parameters before it writes, and listing checks the stored ones again, so a field
 * that is added, removed or tightened makes the listing fail for values saved earlier. Selecting
 * and saving each end with an audit row.
 */
#include "payroll/industry_templates.h"

#include <fmt/format.h>

#include <cmath>
#include <span>

#include "core/audit.h"
#include "core/settings.h"
#include "core/text.h"
#include "payroll/payroll_json.h"

namespace vorn::payroll {

namespace {

using nlohmann::json;

// Holds a template id or "none"; a missing setting is listed as "none" too.
constexpr std::string_view kSelectionKey = "industry_template_selection_v1";
// A prefix: parameters_key appends the template id, so each template keeps its own parameters.
constexpr std::string_view kParametersKey = "industry_template_parameters_v1_";
// Measured on the serialized text in save_template_parameters; exactly 65536 bytes still pass.
constexpr std::size_t kParametersMaxBytes = 65536;
constexpr int kMaxDepth = 8;
constexpr double kNumberLimit = 1'000'000'000.0;

struct LegalSource {
  const char* title;
  const char* url;
  const char* applicable_from;  // none for a law article without a date of its own
};

// The reference pages: the labour ministry's pages on the minimum wages and on hourly pay (found through its
// site search), and the articles in the national laws and regulations database.
const LegalSource kWage2026{
    "2026 年最低工資（自 2026-01-01 適用）",
    "https://www.mol.gov.tw/1607/Search.aspx?q=2026%E5%B9%B4%E6%9C%80%E4%BD%8E%E5%B7%A5%E8%B3%87", "2026-01-01"};
const LegalSource kWage2027{
    "2027 年最低工資（自 2027-01-01 適用）",
    "https://www.mol.gov.tw/1607/Search.aspx?q=2027%E5%B9%B4%E6%9C%80%E4%BD%8E%E5%B7%A5%E8%B3%87", "2027-01-01"};
const LegalSource kArticle24{"勞動基準法第 24 條：延長工時工資",
                             "https://law.moj.gov.tw/LawClass/LawSingle.aspx?pcode=N0030001&flno=24", nullptr};
const LegalSource kArticle30{"勞動基準法第 30 條：正常工作時間",
                             "https://law.moj.gov.tw/LawClass/LawSingle.aspx?pcode=N0030001&flno=30", nullptr};
const LegalSource kArticle34{"勞動基準法第 34 條：輪班與換班休息",
                             "https://law.moj.gov.tw/LawClass/LawSingle.aspx?pcode=N0030001&flno=34", nullptr};
const LegalSource kPartTime{"僱用部分時間工作勞工應行注意事項第 6 點",
                            "https://law.moj.gov.tw/Law/LawSearchResult.aspx?ty=ONEBAR&kw="
                            "%E5%83%B1%E7%94%A8%E9%83%A8%E5%88%86%E6%99%82%E9%96%93%E5%B7%A5%E4%BD%9C%E5%8B%9E%E5%B7%A5"
                            "%E6%87%89%E8%A1%8C%E6%B3%A8%E6%84%8F%E4%BA%8B%E9%A0%85",
                            nullptr};
const LegalSource kHourly{"時薪制勞工的權益與延時工資說明",
                          "https://www.mol.gov.tw/1607/Search.aspx?q=%E6%99%82%E8%96%AA%E5%88%B6%E5%8B%9E%E5%B7%A5",
                          "2026-01-01"};

// The rule decides the default as well as the check: object starts as {}, the other two as null.
enum class FieldRule { object, null_or_object, null_or_whole };

struct TemplateField {
  const char* name;
  FieldRule rule;
  std::uint64_t max = 0;  // null_or_whole: the largest whole number allowed
};

// The spans only refer to the arrays below, so those must have static lifetime, as the string
// literals do.
struct IndustryTemplate {
  const char* id;
  const char* name;
  const char* summary;
  std::span<const char* const> work_patterns;
  std::span<const char* const> wage_types;
  std::span<const LegalSource* const> legal_sources;
  std::span<const TemplateField> fields;  // in the order of the checks
};

constexpr const char* kOfficePatterns[] = {"fixed"};
constexpr const char* kOfficeWages[] = {"monthly"};
const LegalSource* const kOfficeSources[] = {&kWage2026, &kWage2027, &kArticle24};
// The limit is inclusive: 240 minutes are accepted, 241 are not. Fields without a number here do
// not use their max.
constexpr TemplateField kOfficeFields[] = {{"late_grace_minutes", FieldRule::null_or_whole, 240},
                                           {"leave_allowances", FieldRule::object},
                                           {"salary_rates", FieldRule::object},
                                           {"official_rate_tables", FieldRule::object}};

constexpr const char* kShiftPatterns[] = {"three_shift", "overnight", "rotation"};
constexpr const char* kShiftWages[] = {"monthly", "daily"};
const LegalSource* const kShiftSources[] = {&kWage2026, &kWage2027, &kArticle30, &kArticle34, &kArticle24};
// The allowance limit equals kNumberLimit, so a value accepted by the field rule is not refused by
// the general number check afterwards.
constexpr TemplateField kShiftFields[] = {{"shift_cycle", FieldRule::null_or_object},
                                          {"night_shift_allowance", FieldRule::null_or_whole, 1'000'000'000},
                                          {"salary_rates", FieldRule::object},
                                          {"official_rate_tables", FieldRule::object}};

constexpr const char* kRetailPatterns[] = {"scheduled", "split_shift"};
constexpr const char* kRetailWages[] = {"hourly", "part_time"};
const LegalSource* const kRetailSources[] = {&kWage2026, &kWage2027, &kPartTime, &kHourly, &kArticle24};
constexpr TemplateField kRetailFields[] = {{"hourly_rates", FieldRule::object},
                                           {"salary_rates", FieldRule::object},
                                           {"official_rate_tables", FieldRule::object}};

// The order here is the order of the listing. An id is part of the settings key and may be the
// stored selection, so changing one cuts it off from what was saved under the old id.
const IndustryTemplate kTemplates[] = {
    {"general_office", "一般辦公室", "固定班與月薪；遲到寬限、假別額度及公司薪資資料須自行核定。", kOfficePatterns,
     kOfficeWages, kOfficeSources, kOfficeFields},
    {"manufacturing_shift", "製造輪班", "三班與跨夜排班；輪班週期、夜班津貼及公司薪資資料須自行核定。", kShiftPatterns,
     kShiftWages, kShiftSources, kShiftFields},
    {"retail_hourly", "餐飲零售時薪", "排班表與兩頭班；時薪、部分工時及公司薪資資料須自行核定。", kRetailPatterns,
     kRetailWages, kRetailSources, kRetailFields},
};

// Compares the characters, since one side is a string_view. "none" is not in the table and gives
// nullptr, which is why select_industry_template tests for it separately.
const IndustryTemplate* find_template(std::string_view id) {
  for (const IndustryTemplate& t : kTemplates)
    if (t.id == id) return &t;
  return nullptr;
}

// The result satisfies check_template_fields, because it has exactly the template's fields and
// each default is allowed by its rule.
json default_parameters(const IndustryTemplate& t) {
  json p = json::object();
  for (const TemplateField& f : t.fields) p[f.name] = f.rule == FieldRule::object ? json::object() : json(nullptr);
  return p;
}

json template_json(const IndustryTemplate& t, json parameters) {
  json sources = json::array();
  // applicable_from may be a null pointer, which must not be turned into a JSON string; it is
  // tested and written as null.
  for (const LegalSource* s : t.legal_sources)
    sources.push_back(json{{"applicable_from", s->applicable_from ? json(s->applicable_from) : json(nullptr)},
                           {"status", "reference_only"},
                           {"title", s->title},
                           {"url", s->url}});
  json patterns = json::array(), wages = json::array();
  for (const char* p : t.work_patterns) patterns.push_back(p);
  for (const char* w : t.wage_types) wages.push_back(w);
  // Review status, review time, use label and version are the same constants for every template;
  // only the parameters come from the settings.
  return json{{"id", t.id},
              {"legal_sources", std::move(sources)},
              {"name", t.name},
              {"parameters", std::move(parameters)},
              {"review_status", "pending"},
              {"reviewed_at", nullptr},
              {"summary", t.summary},
              {"use_label", "僅供試算"},
              {"version", 1},
              {"wage_types", std::move(wages)},
              {"work_patterns", std::move(patterns)}};
}

bool field_allowed(const TemplateField& f, const json& v) {
  switch (f.rule) {
    case FieldRule::object:
      return v.is_object();
    case FieldRule::null_or_object:
      return v.is_null() || v.is_object();
    // Written without fraction, exponent or minus sign: the parser keeps exactly those as unsigned numbers.
    case FieldRule::null_or_whole:
      // For late_grace_minutes, 15 and null pass, while 15.0, -1 and 241 do not.
      return v.is_null() || (v.is_number_unsigned() && v.get<std::uint64_t>() <= f.max);
  }
  return false;
}

// Compares the whole name without regard to ASCII case: "Formula" is refused, "formula_note" is
// not. validate_template_parameters applies it at every level.
bool is_forbidden_name(std::string_view name) {
  const std::string lower = core::to_lower_ascii(name);
  return lower == "formula" || lower == "expression" || lower == "script" || lower == "calculation";
}

std::string parameters_key(std::string_view id) { return std::string(kParametersKey) + std::string(id); }

}  // namespace

Result<void> validate_template_parameters(const json& value, int depth) {
  // The parameters object itself is depth 0, so values at depth 8 pass and those at depth 9 fail.
  // This also bounds the recursion.
  if (depth > kMaxDepth) return fail("範本參數巢狀最多 8 層");
  if (value.is_number()) {
    const double v = value.get<double>();
    // The limit holds for both signs and includes the limit itself.
    if (!std::isfinite(v) || std::fabs(v) > kNumberLimit) return fail("範本參數數值超出允許範圍");
  } else if (value.is_string()) {
    if (value.get_ref<const std::string&>().size() > 512) return fail("範本參數文字最多 512 個位元組");
  } else if (value.is_array()) {
    if (value.size() > 1000) return fail("單一範本參數陣列最多 1000 個項目");
    for (const json& e : value) TRY(validate_template_parameters(e, depth + 1));
  } else if (value.is_object()) {
    if (value.size() > 500) return fail("單一範本參數物件最多 500 個欄位");
    for (const auto& [name, member] : value.items()) {
      // Blankness is judged on the trimmed name, length on the untrimmed bytes. A Chinese
      // character usually takes 3 bytes in UTF-8, so 21 of them (63 bytes) fit and 22 do not.
      if (core::trim_unicode_space(name).empty() || name.size() > 64)
        return fail("範本參數欄位名稱長度須為 1 到 64 個位元組");
      if (is_forbidden_name(name)) return fail("行業範本不支援客戶自訂公式或程式");
      TRY(validate_template_parameters(member, depth + 1));
    }
  }
  // Booleans and nulls have no limits of their own and end up here directly.
  return {};
}

Result<void> check_template_fields(std::string_view template_id, const json& parameters) {
  const IndustryTemplate* t = find_template(template_id);
  if (!t) return fail("行業範本代碼無效");
  if (!parameters.is_object()) return fail("範本參數必須是 JSON 物件");
  // Equal size plus the presence of every template field means exactly the same keys. One unknown
  // key beside all the expected ones breaks the size; one in place of an expected key breaks the
  // presence test.
  bool same_fields = parameters.size() == t->fields.size();
  for (const TemplateField& f : t->fields) same_fields = same_fields && parameters.contains(f.name);
  if (!same_fields) return fail("範本參數欄位與目前範本版本不符");
  // at() cannot miss here, because the presence of every field was established above; the order of
  // the checks matters.
  for (const TemplateField& f : t->fields)
    if (!field_allowed(f, parameters.at(f.name))) return fail(fmt::format("範本參數 `{}` 格式或範圍不正確", f.name));
  // The field rules look only at the outer type, so the contents of the objects are checked here.
  return validate_template_parameters(parameters, 0);
}

Result<std::string> industry_templates(core::Db& db) {
  const auto selected = TRY(core::get_setting(db, kSelectionKey));
  json templates = json::array();
  for (const IndustryTemplate& t : kTemplates) {
    json parameters = default_parameters(t);
    if (const auto stored = TRY(core::get_setting(db, parameters_key(t.id)))) {
      json saved = json::parse(*stored, nullptr, false);
      if (saved.is_discarded()) return fail(fmt::format("範本 {} 已保存的參數格式無效", t.id));
      // One stored set that no longer passes fails the whole listing; it is not replaced by the
      // defaults without notice.
      TRY(check_template_fields(t.id, saved));
      parameters = std::move(saved);
    }
    templates.push_back(template_json(t, std::move(parameters)));
  }
  return payroll_json(json{{"ok", true}, {"selected", selected.value_or("none")}, {"templates", std::move(templates)}});
}

Result<void> select_industry_template(core::Db& db, std::string_view template_id, std::int64_t actor_id) {
  // "none" clears the choice. Saved parameters are not touched by a change of selection, so they
  // are there again when the template is chosen later.
  if (template_id != "none" && !find_template(template_id)) return fail("行業範本代碼無效");
  TRY(core::set_setting(db, kSelectionKey, template_id));
  TRY(core::write_audit(db, actor_id, "payroll_template_select", template_id, "saved"));
  return {};
}

Result<void> save_template_parameters(core::Db& db, std::string_view template_id, const json& parameters,
                                      std::int64_t actor_id) {
  TRY(check_template_fields(template_id, parameters));
  // The size is checked on the same text that is stored, not on the text the caller received.
  const std::string text = payroll_json(parameters);
  if (text.size() > kParametersMaxBytes) return fail("範本參數總長度不可超過 64 KiB");
  TRY(core::set_setting(db, parameters_key(template_id), text));
  // The audit row names the template only; the parameter values are not copied into it.
  TRY(core::write_audit(db, actor_id, "payroll_template_parameters_save", template_id, "saved"));
  return {};
}

}  // namespace vorn::payroll
