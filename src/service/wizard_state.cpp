#include "service/wizard_state.h"

#include <limits>

namespace vorn::service {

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
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return fail(kBadState);
  auto completed = doc.find("completed");
  auto step = doc.find("step");
  auto data = doc.find("data");
  if (completed == doc.end() || !completed->is_boolean()) return fail(kBadState);
  if (step == doc.end() || !step->is_number_integer()) return fail(kBadState);
  if (data == doc.end()) return fail(kBadState);
  // Steps beyond the int range cannot be any wizard page; they do not read as a state at all.
  if (step->is_number_unsigned()) {
    if (step->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
      return fail(kBadState);
  } else {
    std::int64_t s = step->get<std::int64_t>();
    if (s < std::numeric_limits<int>::min() || s > std::numeric_limits<int>::max()) return fail(kBadState);
  }
  WizardState state;
  state.completed = completed->get<bool>();
  state.step = static_cast<int>(step->get<std::int64_t>());
  state.data = *data;
  return state;
}

}  // namespace vorn::service
