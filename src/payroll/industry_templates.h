#pragma once
// The three built-in industry templates (an office with fixed hours and monthly pay, a manufacturer with shifts,
// a restaurant or shop paying by the hour): reference material only. Each names the working patterns and pay
// types it fits, points to official reference pages, and holds a parameter object where the site records figures
// it has approved itself. Nothing in them is applied to amounts, rates or formulas. The site's choice and each
// template's saved parameters live in app_settings; the choice and parameter saves run inside the caller's
// immediate transaction with their audit rows.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "platform/result.h"

namespace vorn::payroll {

// {"ok":true,"selected":…,"templates":[…]} (members in byte order): the templates with the saved parameters in
// place of the defaults. A stored parameter object that no longer passes the checks fails the whole list.
Result<std::string> industry_templates(core::Db& db);

// Stores the choice: exactly "none", "general_office", "manufacturing_shift" or "retail_hourly".
Result<void> select_industry_template(core::Db& db, std::string_view template_id, std::int64_t actor_id);

// Replaces the template's parameter object after check_template_fields; stored as compact sorted JSON of at most
// 65,536 bytes.
Result<void> save_template_parameters(core::Db& db, std::string_view template_id, const nlohmann::json& parameters,
                                      std::int64_t actor_id);

// The template's own fields (exactly its fields, each with an allowed value), then the general check.
Result<void> check_template_fields(std::string_view template_id, const nlohmann::json& parameters);

// The general walk: depth at most 8, numbers finite within ±1,000,000,000, texts of at most 512 bytes, arrays of
// at most 1,000 elements, objects of at most 500 members named with 1 to 64 bytes and never a formula or script.
Result<void> validate_template_parameters(const nlohmann::json& value, int depth);

}  // namespace vorn::payroll
