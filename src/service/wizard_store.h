#pragma once
// The set-up wizard's progress as stored (app_settings setup_wizard_state_v1) and the rules a save obeys.
#include "core/db.h"
#include "core/wizard_state.h"

namespace vorn::service {

// The stored state; completed false, step 1 and empty data when the key is absent. A stored text that does not
// read as a state is an error.
Result<core::WizardState> load_wizard_state(core::Db& db);
// On the caller's connection (its transaction): step 1 to 8 ("設定步驟必須介於 1 到 8"), data an object
// ("設定內容格式無效") of the twelve wizard keys only ("設定進度含有不支援或敏感欄位；只接受精靈設定項目") and at
// most 16384 bytes of compact JSON ("設定內容超過 16 KB"), completed only on step 8 ("完成設定前請先到最後一步");
// then stores the state.
Result<void> save_wizard_state(core::Db& db, const core::WizardState& state);

}  // namespace vorn::service
