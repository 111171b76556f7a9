#pragma once
// Payroll's JSON writer: compact, the members of every object in byte order of their names (nlohmann::json keeps
// them so), a number with a fraction in its shortest round-trip form with a fraction or exponent (6 is 6.0).
// Snapshots and hashed parameters are compared in exactly this form.
#include <string>

#include <nlohmann/json.hpp>

namespace vorn::payroll {

inline std::string payroll_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vorn::payroll
