#pragma once
// The settings store: one row of app_settings per key. No cache: readers read when they need a value.
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::core {

// The stored value, none when the key has no row; every other failure is the database error.
Result<std::optional<std::string>> get_setting(Db& db, std::string_view key);
// Inserts or replaces the value; gives the number of rows changed (1).
Result<int> set_setting(Db& db, std::string_view key, std::string_view value);

// The current time in whole seconds since 1970-01-01 UTC, never negative.
long long unix_now();

}  // namespace vorn::core
