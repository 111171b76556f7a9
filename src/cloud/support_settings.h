#pragma once
// The vendor remote-support switches as the session lookup and the account description read them. Read from
// app_settings on every call, never cached.
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"

namespace vorn::cloud {

inline constexpr const char* kSupportGroupDeleted = "（群組已刪除，沒有任何權限）";

// Support is allowed unless support_enabled reads exactly "0".
Result<bool> support_enabled(core::Db& db);
// support_group as a signed decimal id; none when absent, empty or not a number.
Result<std::optional<std::int64_t>> support_group_setting(core::Db& db);
// True only when support_lan reads exactly "1".
Result<bool> support_lan_enabled(core::Db& db);
// support_revoked_before as Unix seconds: decimal digits with an optional leading "+"; absent, anything else or
// an overflow reads as 0.
Result<std::int64_t> support_revoked_before(core::Db& db);
// The support group's name; "" when no group is set; kSupportGroupDeleted when the id names no group.
Result<std::string> auth_group_name(core::Db& db);

}  // namespace vorn::cloud
