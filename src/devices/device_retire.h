#pragma once
// A controller leaves service in two stages. Retiring marks it out of service (collection, apply jobs and the
// parameter routes pass it by) and keeps its settings, history and unverified slot clears, so a restore resumes
// where it stopped. Deleting is allowed only for a retired controller with no open or doubtful work: a verified
// restore point of the whole database comes first, then the host-side configuration goes and every history row
// stays. Nothing here talks to the controller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::devices {

// action "retire" or "restore" (exactly) on the controller of key; the success text, or the refusal text or the
// database error.
Result<std::string> retire_or_restore_device(core::Db& db, std::string_view action, std::string_view key);

// Deletes the retired controller of key after a restore point; the success text naming the point, or the
// refusal, every one after the point naming its id. actor is the audit row's account. Call it outside any
// transaction of db.
Result<std::string> delete_device(core::Db& db, std::string_view key, std::optional<std::int64_t> actor);

inline constexpr std::string_view kDeleteAuditAction = "device_delete";
inline constexpr std::string_view kDeleteAuditOutcome =
    "host_configuration_removed;controller_memory_unchanged;history_preserved";

}  // namespace vorn::devices
