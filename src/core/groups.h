#pragma once
// Account groups as every writer of accounts or memberships needs them: the seven permission words, the
// built-in 'system' group, and the guard that keeps at least one enabled administrator. All of these run on the
// caller's connection inside the caller's transaction; none of them commits or writes an audit row.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::core {

// The permission words in their canonical order.
inline constexpr std::string_view kPermissionWords[] = {"system",  "people",  "attendance", "access",
                                                         "payroll", "devices", "remote"};

// Error::code of a refusal decided by the account rules (as opposed to a database failure, which carries
// SQLite's result code).
inline constexpr int kRefusal = -1;

inline constexpr const char* kKeepOneAdministrator =
    "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存";

// Inserts the group and then its words in the list's order (duplicates ignored); gives the new group id or the
// first database error (a taken name fails on the unique name).
Result<std::int64_t> insert_auth_group(core::Db& db, std::string_view name, std::string_view description,
                                       std::string_view builtin, std::span<const std::string_view> words);

// Sets every account's role: 'admin' when one of its groups grants the word system, else 'viewer'.
Result<void> sync_account_roles(core::Db& db);

// The distinct permission words of an account through its groups, in ascending text order.
Result<std::vector<std::string>> account_permissions(core::Db& db, std::int64_t account_id);

// Succeeds while at least one enabled account holds the word system through a group and no group of it denies
// system.accounts; otherwise the refusal kKeepOneAdministrator (code kRefusal). Changes nothing itself.
Result<void> ensure_system_account_remains(core::Db& db);

// The permission words the group grants, as stored (no order promised; no row gives none).
Result<std::vector<std::string>> group_words(core::Db& db, std::int64_t group_id);

// Makes sure the 'system' group exists with all seven words and no denied item, and makes it the only group of
// the account; then recomputes the roles.
Result<void> ensure_builtin_groups(core::Db& db, std::int64_t account_id);

}  // namespace vorn::core
