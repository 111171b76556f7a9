#pragma once
// Screen preferences that follow a caller from browser to browser: three keys of opaque texts the browser UI
// writes and reads. Accounts keep them in auth_account_prefs; vendor support sessions, by their negative id, in
// auth_support_prefs.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::auth {

inline constexpr const char* kUnknownPreference = "不認得的偏好設定";
inline constexpr const char* kPreferenceTooLong = "偏好設定太長";
inline constexpr std::size_t kMaxPreferenceBytes = 2000;

// The stored value, "" when nothing is stored; kUnknownPreference for a key outside the three.
Result<std::string> handle_prefs(core::Db& db, std::int64_t caller_id, std::string_view key);
// Stores a non-empty value (at most 2000 bytes) or deletes the key for an empty one; one statement, no audit.
Result<void> handle_prefs_save(core::Db& db, std::int64_t caller_id, std::string_view key, std::string_view value);

}  // namespace vorn::auth
