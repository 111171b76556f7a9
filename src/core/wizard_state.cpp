#include "core/wizard_state.h"


namespace vorn::core {

namespace {
constexpr const char* kBadState = "設定資料格式無效";
}

std::string wizard_state_json(const WizardState& state) {
  // Built by hand: the member order is fixed, while the JSON writer would sort the members by name.
  std::string out = "{\"completed\":";
  out += state.completed ? "true" : "false";
  out += ",\"step\":";
  out += std::to_string(state.step);
  out += ",\"data\":";
  out += state.data.dump();
  out += "}";
  return out;
}

Result<WizardState> parse_wizard_state(std::string_view text) {
  // The callback sees every member as it is read: it counts the three top-level members (a repeat, or any
  // other name, spoils the text) and the nesting depth, which may not pass 128.
  bool bad = false;
  int seen_completed = 0, seen_step = 0, seen_data = 0;
  auto check = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if ((event == E::object_start || event == E::array_start) && depth >= 128) bad = true;
    if (event == E::key && depth == 1) {
      const std::string& k = parsed.get_ref<const std::string&>();
      if (k == "completed") ++seen_completed;
      else if (k == "step") ++seen_step;
      else if (k == "data") ++seen_data;
      else bad = true;
    }
    return !bad;
  };
  nlohmann::json doc = nlohmann::json::parse(text, check, /*allow_exceptions=*/false);
  if (bad || doc.is_discarded() || !doc.is_object()) return fail(kBadState);
  if (seen_completed != 1 || seen_step != 1 || seen_data != 1) return fail(kBadState);
  const auto& completed = doc["completed"];
  const auto& step = doc["step"];
  if (!completed.is_boolean() || !step.is_number_integer()) return fail(kBadState);
  // The step is stored as one byte: a negative or larger number is not a state at all.
  if (step.is_number_unsigned() ? step.get<std::uint64_t>() > 255
                                : (step.get<std::int64_t>() < 0 || step.get<std::int64_t>() > 255))
    return fail(kBadState);
  WizardState state;
  state.completed = completed.get<bool>();
  state.step = static_cast<int>(step.get<std::int64_t>());
  state.data = doc["data"];
  return state;
}

}  // namespace vorn::core
