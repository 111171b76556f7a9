#pragma once
// The audit log writer: one auth_audit row per audited action, on the caller's connection and inside its
// transaction, so the row commits or rolls back with the change it records.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db.h"

namespace vorn::core {

// Inserts (actor, action, target, outcome); the time is the table's default (UTC). Gives the rows inserted.
Result<int> write_audit(core::Db& db, std::optional<std::int64_t> actor_id, std::string_view action,
                        std::string_view target, std::string_view outcome);

}  // namespace vorn::core
