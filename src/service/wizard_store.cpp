/*
 * Keeps the wizard's progress as one JSON text under a single settings key. Loading parses that
 * text again; saving checks the whole state first and writes last, so a refused save leaves the
 * stored text as it was.
 */
#include "service/wizard_store.h"

#include <array>

#include "core/settings.h"

namespace vorn::service {

namespace {
constexpr std::array<std::string_view, 12> kDataKeys = {
    "host_role",          "installation_mode",  "usage_scenario",         "company_name",
    "attendance_day_cutoff", "card_machine_ip", "industry_template_id",  "people_import_method",
    "legacy_client_path", "legacy_server_path", "csv_filename",          "backup_location"};
}  // namespace

Result<core::WizardState> load_wizard_state(core::Db& db) {
  auto text = TRY(core::get_setting(db, core::kWizardStateKey));
  if (!text) return core::WizardState{};
  return core::parse_wizard_state(*text);
}

Result<void> save_wizard_state(core::Db& db, const core::WizardState& state) {
  if (state.step < 1 || state.step > 8) return fail("設定步驟必須介於 1 到 8");
  if (!state.data.is_object()) return fail("設定內容格式無效");
  // One unknown key refuses the whole save instead of being dropped; the values themselves are not
  // checked here.
  for (const auto& [key, value] : state.data.items()) {
    bool known = false;
    for (auto k : kDataKeys) known = known || key == k;
    if (!known) return fail("設定進度含有不支援或敏感欄位；只接受精靈設定項目");
  }
  // The replace handler keeps dump from throwing on invalid UTF-8 while measuring. The size counts
  // bytes, not characters.
  if (state.data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > 16384)
    return fail("設定內容超過 16 KB");
  if (state.completed && state.step != 8) return fail("完成設定前請先到最後一步");
  TRY(core::set_setting(db, core::kWizardStateKey, core::wizard_state_json(state)));
  return {};
}

}  // namespace vorn::service
