#pragma once
// The company step of the set-up wizard: the company name (app_settings company_name) and the attendance
// work-day cut-off, which lives in the attendance policy.
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::service {

// {"ok":true,"company_name":"...","attendance_day_cutoff":"HH:MM"}; the name is empty and the cut-off "03:59"
// while unset.
Result<std::string> load_company_settings(core::Db& db);
// On the caller's connection (its transaction): the name trimmed, 1 to 100 characters without control
// characters ("公司名稱需為 1 至 100 個字元，且不可含控制字元"); the cut-off stored through the attendance policy
// (its other values kept; its refusals are this call's, an empty cut-off included); then the name.
Result<void> save_company_settings(core::Db& db, std::string_view company_name, std::string_view cutoff);
// The name as save_company_settings stores it: blanks trimmed at both ends.
std::string trim_company_name(std::string_view name);

}  // namespace vorn::service
