/*
 * Counts failed attempts per login name and per client address in auth_limits, and reads the
 * limits and account rows that logins work with. A caller asks check_auth_limit first, then
 * records a failure under one of the two counting rules or clears both rows after a success. Name
 * and address have separate rows, so either one can lock an attempt. No transaction is opened
 * here: a caller that needs both rows to change together must hold one.
 */
#include "auth/limits.h"

#include <algorithm>

namespace vorn::auth {

namespace {
// A negative number, a fraction, a text or a value above 32 bits, such as 4294967296, gives the
// fallback instead of being cut down to fit.
std::uint32_t member_or(const nlohmann::json& v, std::uint32_t fallback) {
  if (!v.is_number_unsigned()) return fallback;
  auto n = v.get<std::uint64_t>();
  return n > 0xFFFFFFFFull ? fallback : static_cast<std::uint32_t>(n);
}

std::uint32_t clamp_at_least_one(std::uint32_t v, std::uint32_t max) { return std::clamp<std::uint32_t>(v, 1, max); }
}  // namespace

// The password reset spells out the "user:" form itself to lift this lock, so a changed prefix
// must be changed there too.
Principals login_principals(std::string_view name, std::string_view address) {
  return {"user:" + std::string(name), "ip:" + std::string(address)};
}

Principals remote_limit_key(std::string_view name, std::string_view address) {
  return {"remote:user:" + std::string(name), "remote:ip:" + std::string(address)};
}

RemoteLoginPolicy remote_login_policy(const std::string& db_path) {
  auto state = cloud::load_cloud_state(db_path);
  return state ? state->remote_login : RemoteLoginPolicy{};
}

RemoteLoginPolicy load_auth_policy(const nlohmann::json& value) {
  RemoteLoginPolicy p;
  // Only the index ties this list to the names below and to the array form, so all must keep one
  // order: [10,-1] sets code_minutes to 10 and leaves the other four at their defaults.
  std::uint32_t* members[] = {&p.code_minutes, &p.code_attempts, &p.remember_days, &p.login_fail_limit,
                              &p.login_lock_minutes};
  if (value.is_object()) {
    const char* names[] = {"code_minutes", "code_attempts", "remember_days", "login_fail_limit",
                           "login_lock_minutes"};
    for (std::size_t i = 0; i < 5; ++i) {
      auto it = value.find(names[i]);
      if (it != value.end()) *members[i] = member_or(*it, *members[i]);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < 5 && i < value.size(); ++i) *members[i] = member_or(value[i], *members[i]);
  }
  return p;
}

std::uint32_t lock_minutes_shown(std::uint32_t lock_minutes) { return clamp_at_least_one(lock_minutes, 1440); }

Result<std::optional<std::uint32_t>> check_auth_limit(core::Db& db, const Principals& principals,
                                                      std::uint32_t lock_minutes) {
  for (const std::string* p : {&principals.name, &principals.address}) {
    auto blocked = TRY(db.query_int(
        "SELECT EXISTS(SELECT 1 FROM auth_limits WHERE principal=?1 AND blocked_until>unixepoch())", *p));
    // This is the configured length of a lock, not the time left of this one.
    if (blocked.value_or(0)) return std::optional<std::uint32_t>(lock_minutes_shown(lock_minutes));
  }
  return std::optional<std::uint32_t>();
}

Result<void> record_auth_failure(core::Db& db, const Principals& principals, std::uint32_t fail_limit,
                                 std::uint32_t lock_minutes) {
  std::int64_t limit = clamp_at_least_one(fail_limit, 100);
  std::int64_t span = static_cast<std::int64_t>(lock_minutes_shown(lock_minutes)) * 60;
  for (const std::string* p : {&principals.name, &principals.address}) {
    // The expressions read the row as it was before the update. With a limit of 3 and 15 minutes
    // (span 900), failures at seconds 0, 600 and 1200 each fall within 900 s of the one before, so
    // the third locks until 2100. With a limit above 1, a failure recorded on a locked row sets
    // blocked_until back to 0, so check_auth_limit has to come first.
    TRY(db.run("INSERT INTO auth_limits(principal,failures,window_start,blocked_until)\n"
               "             VALUES(?1,1,unixepoch(),CASE WHEN ?2=1 THEN unixepoch()+?3 ELSE 0 END)\n"
               "             ON CONFLICT(principal) DO UPDATE SET\n"
               "               failures=CASE WHEN blocked_until>0 OR window_start<=unixepoch()-?3 THEN 1 ELSE "
               "failures+1 END,\n"
               "               window_start=unixepoch(),\n"
               "               blocked_until=CASE WHEN blocked_until=0 AND window_start>unixepoch()-?3 AND "
               "failures+1>=?2 OR ?2=1\n"
               "                                 THEN unixepoch()+?3 ELSE 0 END",
               *p, limit, span));
  }
  return {};
}

Result<void> record_local_login_failure(core::Db& db, const Principals& principals) {
  for (const std::string* p : {&principals.name, &principals.address}) {
    // Here the window stays at its first failure: failures at seconds 0, 100, 200, 250 and 300
    // lock until 900, while one at 301 would start a new window with a count of 1.
    TRY(db.run("INSERT INTO auth_limits(principal,failures,window_start) VALUES(?1,1,unixepoch()) ON "
               "CONFLICT(principal) DO UPDATE SET failures=CASE WHEN window_start<unixepoch()-300 THEN 1 ELSE "
               "failures+1 END,window_start=CASE WHEN window_start<unixepoch()-300 THEN unixepoch() ELSE "
               "window_start END,blocked_until=CASE WHEN window_start>=unixepoch()-300 AND failures+1>=5 THEN "
               "unixepoch()+600 ELSE 0 END",
               *p));
  }
  return {};
}

Result<void> clear_auth_limits(core::Db& db, const Principals& principals) {
  for (const std::string* p : {&principals.name, &principals.address}) {
    TRY(db.run("DELETE FROM auth_limits WHERE principal=?1", *p));
  }
  return {};
}

namespace {
// The where text becomes part of the SQL, so it must be constant text with one placeholder; the
// key is bound. Disabled accounts are returned too, so the caller has to test enabled.
template <typename Key>
Result<std::optional<RemoteAccountRow>> read_remote_account(core::Db& db, std::string_view where, const Key& key) {
  auto stmt = TRY(db.prepare(
      std::string("SELECT a.id,a.username,a.password_hash,a.role,a.enabled,a.must_change_password,a.email FROM "
                  "auth_accounts a") +
      std::string(where)));
  TRY(stmt.bind(1, key));
  if (!TRY(stmt.step())) return std::optional<RemoteAccountRow>();
  return std::optional<RemoteAccountRow>(RemoteAccountRow{stmt.int64(0), stmt.text(1), stmt.text(2), stmt.text(3),
                                                          stmt.int64(4) != 0, stmt.int64(5) != 0, stmt.text(6)});
}
}  // namespace

Result<std::optional<RemoteAccountRow>> remote_account_row(core::Db& db, std::string_view name) {
  return read_remote_account(db, " WHERE a.username=?", name);
}

Result<std::optional<RemoteAccountRow>> remote_account_row_by_id(core::Db& db, std::int64_t id) {
  return read_remote_account(db, " WHERE a.id=?", id);
}

}  // namespace vorn::auth
