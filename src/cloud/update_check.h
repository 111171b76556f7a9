#pragma once
// The update offer's side of the self-update: the two update settings, asking the cloud whether a newer version
// exists (keeping the signed offer it returns) and the status object of the update page.
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "platform/result.h"

namespace vorn::cloud {

struct UpdateSettings {
  std::string mode = "auto";  // "auto", "manual" or "off"
  std::string window = "03:00";  // start of the daily automatic-install hour, local time
};

Result<UpdateSettings> load_update_settings(core::Db& db);
// Refuses a mode other than auto, manual or off, and a window that is not exactly HH:MM (two digits each).
Result<void> save_update_settings(core::Db& db, std::string_view mode, std::string_view window);

// The version of a newly offered update, none when the cloud has none, or the failure text. Records
// update_last_check and update_last_error; only an explicit "no update" clears the stored offer.
Result<std::optional<std::string>> check_for_update(const std::string& db_path);

// The step of the install in hand, shown by the status; empty while none runs.
void set_update_phase(std::optional<std::string> phase);
std::optional<std::string> update_phase();

// An unsigned decimal setting; 0 when absent, unreadable or not such a number.
std::uint64_t get_setting_u64(core::Db& db, std::string_view key);

// The object of GET /api/update/status.
Result<std::string> update_status_json(core::Db& db, const std::string& db_path);

}  // namespace vorn::cloud
