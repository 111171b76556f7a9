#pragma once
// Failure counters of the login paths, one auth_limits row per principal ("user:" + login name, "ip:" +
// client address, and the "remote:" and "reset:" forms). The local password login keeps a fixed rule (five
// failures within 300 s lock for 600 s); the remote-listener logins and the reset use settable limits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/cloud_state.h"
#include "core/db.h"

namespace vorn::auth {

struct Principals {
  std::string name;
  std::string address;
};

// "user:" + name, "ip:" + address.
Principals login_principals(std::string_view name, std::string_view address);
// "remote:user:" + name, "remote:ip:" + address.
Principals remote_limit_key(std::string_view name, std::string_view address);

// The limits of the remote-listener logins, kept in the cloud link record.
using RemoteLoginPolicy = cloud::RemoteLoginPolicy;
// The limits of the cloud link record beside the database: the record's remote_login, or the five defaults
// when the site is not registered.
RemoteLoginPolicy remote_login_policy(const std::string& db_path);
// From a JSON object (members by name, any order, unknown ones ignored) or an array of up to five numbers in
// member order; a member that is absent or not an unsigned 32-bit number keeps its default.
RemoteLoginPolicy load_auth_policy(const nlohmann::json& value);

// The minutes a lock message shows: the lock minutes, 0 read as 1, at most 1440.
std::uint32_t lock_minutes_shown(std::uint32_t lock_minutes);

// Whether either principal (checked in order) is locked now; when one is, the minutes to show.
Result<std::optional<std::uint32_t>> check_auth_limit(core::Db& db, const Principals& principals,
                                                      std::uint32_t lock_minutes);
// Counts one failure for each principal under the settable rule: the window slides with every failure, the lock
// and the window last the lock minutes (1 to 1440), the limit is 1 to 100 (0 read as 1), and a failure on a
// principal that carries any lock, even an expired one, starts over at 1.
Result<void> record_auth_failure(core::Db& db, const Principals& principals, std::uint32_t fail_limit,
                                 std::uint32_t lock_minutes);
// Counts one failure for each principal under the fixed rule of the local password login.
Result<void> record_local_login_failure(core::Db& db, const Principals& principals);
// Removes both rows (a successful login).
Result<void> clear_auth_limits(core::Db& db, const Principals& principals);

// The account row a remote-listener login reads, by normalized name.
struct RemoteAccountRow {
  std::int64_t id = 0;
  std::string username;
  std::string password_hash;
  std::string role;
  bool enabled = false;
  bool must_change_password = false;
  std::string email;
};
Result<std::optional<RemoteAccountRow>> remote_account_row(core::Db& db, std::string_view name);
// The same row by account id (the code step).
Result<std::optional<RemoteAccountRow>> remote_account_row_by_id(core::Db& db, std::int64_t id);

}  // namespace vorn::auth
