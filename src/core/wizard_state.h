#pragma once
// The set-up wizard's progress record, stored as JSON text in app_settings under kWizardStateKey with its
// members in the order completed, step, data.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace vorn::core {

inline constexpr const char* kWizardStateKey = "setup_wizard_state_v1";

struct WizardState {
  bool completed = false;
  int step = 1;                                        // the wizard page, 1 to 8 when saved through the wizard
  nlohmann::json data = nlohmann::json::object();      // the answers given so far
};

// The compact JSON text: {"completed":...,"step":...,"data":{...}}.
std::string wizard_state_json(const WizardState& state);

// Reads a stored or submitted text: exactly one JSON object with the members completed (true or false), step
// (an integer 0 to 255) and data (any value, null included), each once and no other, nested at most 128 deep,
// with nothing but white space after it; anything else is "設定資料格式無效". The step range 1 to 8 and the
// keys of data are the saver's business.
Result<WizardState> parse_wizard_state(std::string_view text);

}  // namespace vorn::core
