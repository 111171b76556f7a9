/*
 * Signs a caller in by password and, where needed, by a mailed code that a second request brings
 * back. The password step either finishes at once or stores a challenge and returns its token in a
 * cookie; the code step finds the challenge by that token and finishes the login. Both steps count
 * failures under the same principals, and both end in finish_remote_login, the one place that
 * clears those counts and creates the session. The database keeps digests of tokens and codes, not
 * their plain values.
 */
#include "auth/remote_login.h"

#include <algorithm>

#include "auth/password.h"
#include "auth/sessions.h"
#include "cloud/mail_code.h"
#include "core/audit.h"
#include "core/email.h"
#include "core/groups.h"
#include "web/permissions.h"

namespace vorn::auth {

namespace {

namespace lo = web::login_outcome;
using Outcome = web::RemoteLoginOutcome;

// Browsers accept a cookie whose name starts with __Host- only with Secure, Path=/ and no Domain,
// so these attributes must stay as they are for both cookies.
std::string secure_cookie(std::string_view name, std::string_view value, std::int64_t max_age) {
  return std::string(name) + "=" + std::string(value) + "; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=" +
         std::to_string(max_age);
}

std::string audit_target(std::string_view name, std::string_view client) {
  return std::string(name) + " (" + std::string(client) + ")";
}

// The actor stays empty for a denied password, because the caller has not proved to be the account
// that the name points to.
Result<void> audit(core::Db& db, std::optional<std::int64_t> actor, std::string_view name,
                   const RemoteLoginContext& context, std::string_view outcome) {
  TRY(core::write_audit(db, actor, "login_remote", audit_target(name, context.client), outcome));
  return {};
}

// Database, random-source and audit failures are not shown: the login is unavailable. A hashing turn that did not
// come in time says so, as the local login does.
Outcome or_unavailable(Result<Outcome> r) {
  if (r) return std::move(*r);
  if (r.error().code == kHashBusyCode) return lo::ServiceError{kHashBusy};
  return lo::RemoteLoginUnavailable{};
}

// Runs inside the transaction the caller opened and commits it, so the cleared limits, the
// session, the audit entry and the caller's own changes take effect together. The cookies are
// returned only after the commit succeeded.
Result<Outcome> finish_remote_login(core::Db& db, core::Transaction& tx, const RemoteAccountRow& account,
                                    web::SessionKind kind, const Principals& principals,
                                    const RemoteLoginContext& context, std::optional<std::string> device_cookie) {
  TRY(clear_auth_limits(db, principals));
  NewSession session = TRY(create_session(db, account.id, account.username, account.role, kind));
  TRY(audit(db, account.id, account.username, context, "ok"));
  TRY(tx.commit());
  return Outcome(lo::SignedIn{std::move(session.cookie), std::move(device_cookie)});
}

Result<Outcome> remote_login(core::Db& db, const RemoteLoginContext& context, std::string_view username,
                             std::string_view password) {
  auto checked = check_login_name(username);
  // A malformed name ends here, before any limit is read, failure counted or audit entry written.
  if (!checked) return Outcome(lo::WrongCredentials{});
  const std::string name = *checked;
  const RemoteLoginPolicy& policy = context.policy;
  const Principals principals = remote_limit_key(name, context.client);
  // This first look spares a locked caller's request the costly hash; the one that counts is
  // repeated under the write lock.
  if (auto locked = TRY(check_auth_limit(db, principals, policy.login_lock_minutes)))
    return Outcome(lo::TooManyAttempts{*locked});

  // The hash runs before the write lock is taken; an unknown name costs one dummy verification all the same.
  const auto first = TRY(remote_account_row(db, name));
  const bool verified =
      TRY(verify_password(password, first ? std::optional<std::string>(first->password_hash) : std::nullopt));

  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  // Other requests may have recorded failures while this one was hashing, so the lock is checked
  // again before the result is used.
  if (auto locked = TRY(check_auth_limit(db, principals, policy.login_lock_minutes)))
    return Outcome(lo::TooManyAttempts{*locked});
  const auto account = TRY(remote_account_row(db, name));
  // A password change, a rename or a disabling that committed meanwhile wins over the first read.
  if (!verified || !first || !account || account->id != first->id ||
      account->password_hash != first->password_hash || !account->enabled) {
    TRY(record_auth_failure(db, principals, policy.login_fail_limit, policy.login_lock_minutes));
    // Neither principal was locked before this failure, so a lock now is the one it set.
    const auto locked = TRY(check_auth_limit(db, principals, policy.login_lock_minutes));
    TRY(audit(db, std::nullopt, name, context, "denied"));
    // The refusal commits too; without it the counted failure and the audit entry would be lost
    // and no lock could ever build up.
    TRY(tx.commit());
    if (locked) return Outcome(lo::TooManyAttempts{*locked});
    return Outcome(lo::WrongCredentials{});
  }

  // Accounts without an administrative word finish here, with a session kind that records that
  // only the password was proved.
  if (!web::has_admin_domain(TRY(core::account_permissions(db, account->id))))
    return finish_remote_login(db, tx, *account, web::SessionKind::remote_password, principals, context,
                               std::nullopt);

  // The username is passed as a second candidate, after the stored address.
  const auto email = core::first_valid_email(account->email, account->username);
  if (!email) {
    TRY(audit(db, account->id, account->username, context, "email_missing"));
    TRY(tx.commit());
    return Outcome(lo::AccountWithoutEmail{});
  }
  // Ties a challenge or a device to the account as it is now; both are compared with a freshly
  // computed hash when they are used.
  const Digest state = account_state_hash(context.host, account->username, account->password_hash, account->email);
  const std::int64_t remember_seconds = std::int64_t{remember_days_effective(policy)} * 86400;

  if (auto device = cookie_token(context.cookie_header, kDeviceCookie)) {
    // Two limits apply: the expiry fixed when the device was stored, and verified_at plus the days
    // of today's policy. A device stored for 30 days stops after 7 once the policy says 7, while a
    // longer policy does not extend it. With 0 days verified_at+0 is never later than now, so no
    // device is accepted.
    auto trusted = TRY(db.query_int(
        "SELECT EXISTS(SELECT 1 FROM auth_remote_devices WHERE token_hash=?1 AND account_id=?2 AND account_state=?3\n"
        "             AND expires_at>unixepoch() AND verified_at+?4>unixepoch())",
        core::Blob(token_sha256(*device)), account->id, core::Blob(state), remember_seconds));
    if (trusted.value_or(0) != 0)
      return finish_remote_login(db, tx, *account, web::SessionKind::remote_verified, principals, context,
                                 std::nullopt);
  }

  // The token goes to the browser and the code to the mailbox, so the next step needs both.
  const std::string token = TRY(random_token_hex());
  const std::string code = TRY(random_code6());
  const std::int64_t lifetime = code_lifetime_seconds(policy);
  TRY(db.run("DELETE FROM auth_remote_challenges WHERE expires_at<=unixepoch()"));
  // A new password step from the same browser replaces its earlier challenge.
  if (auto older = cookie_token(context.cookie_header, kChallengeCookie))
    TRY(db.run("DELETE FROM auth_remote_challenges WHERE token_hash=?1", core::Blob(token_sha256(*older))));
  // The row must exist before the mail leaves, or a quick reader could send a code that has no
  // challenge yet.
  TRY(db.run("INSERT INTO auth_remote_challenges(token_hash,account_id,account_state,code_hash,expires_at)\n"
             "                VALUES(?1,?2,?3,?4,unixepoch()+?5)",
             core::Blob(token_sha256(token)), account->id, core::Blob(state), core::Blob(code_digest(token, code)),
             lifetime));
  TRY(tx.commit());

  // The mail goes out after the commit, so a slow mail service holds no lock.
  auto mailed = cloud::send_login_code_mail(context.db_path, *email, code);
  // The transaction is already over, so the delete and the audit entry below are statements of
  // their own.
  if (!mailed) {
    // A code that was never sent can never be used.
    TRY(db.run("DELETE FROM auth_remote_challenges WHERE token_hash=?1", core::Blob(token_sha256(token))));
    TRY(audit(db, account->id, account->username, context, "mail_failed"));
    return Outcome(lo::ServiceError{mailed.error().message});
  }
  TRY(audit(db, account->id, account->username, context, "code_sent"));
  // The cookie gets the same lifetime as the row. No failure count has been cleared so far; that
  // waits for the right code.
  return Outcome(lo::CodeRequired{secure_cookie(kChallengeCookie, token, lifetime), remember_days_effective(policy)});
}

// Checks the code against the challenge named by the cookie. An absent, expired or outdated
// challenge, a disabled account and used-up attempts all give CodeExpired, which means starting
// again with the password.
Result<Outcome> login_code(core::Db& db, const RemoteLoginContext& context, std::string_view code, bool remember) {
  const auto token = cookie_token(context.cookie_header, kChallengeCookie);
  if (!token) return Outcome(lo::CodeExpired{});
  const RemoteLoginPolicy& policy = context.policy;

  // The write lock covers reading the failure count and raising it, so two codes sent at once
  // cannot both use the last attempt.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  std::int64_t account_id = 0, failures = 0;
  std::vector<std::uint8_t> stored_state, code_hash;
  {
    // The inner scope ends the statement before the queries that follow; the values needed later
    // are copied out of it.
    auto stmt = TRY(db.prepare(
        "SELECT account_id,account_state,code_hash,failures FROM auth_remote_challenges\n"
        "         WHERE token_hash=?1 AND expires_at>unixepoch()"));
    TRY(stmt.bind(1, core::Blob(token_sha256(*token))));
    if (!TRY(stmt.step())) return Outcome(lo::CodeExpired{});
    account_id = stmt.int64(0);
    stored_state = stmt.blob(1);
    code_hash = stmt.blob(2);
    failures = stmt.int64(3);
  }
  const auto account = TRY(remote_account_row_by_id(db, account_id));
  if (!account || !account->enabled) return Outcome(lo::CodeExpired{});
  const Digest state = account_state_hash(context.host, account->username, account->password_hash, account->email);
  // A password, name or address changed since the password step gives another hash, and the mailed
  // code no longer counts.
  if (!std::ranges::equal(stored_state, state)) return Outcome(lo::CodeExpired{});

  const Principals principals = remote_limit_key(account->username, context.client);
  if (auto locked = TRY(check_auth_limit(db, principals, policy.login_lock_minutes)))
    return Outcome(lo::TooManyAttempts{*locked});
  const std::int64_t allowed = code_attempts_allowed(policy);
  // The last wrong code already deletes the row, so this catches a policy tightened in between:
  // with 3 failures stored and the limit lowered from 5 to 3, the challenge is over.
  if (failures >= allowed) return Outcome(lo::CodeExpired{});

  const Digest token_digest = token_sha256(*token);
  const core::Blob token_key(token_digest);
  if (!code_matches(*token, code, std::string(code_hash.begin(), code_hash.end()))) {
    TRY(record_auth_failure(db, principals, policy.login_fail_limit, policy.login_lock_minutes));
    // With 3 allowed and 2 failures stored, this wrong code makes 3, 2+1<3 is false, and the
    // challenge is deleted instead of counted up.
    const bool attempts_left = failures + 1 < allowed;
    if (attempts_left)
      TRY(db.run("UPDATE auth_remote_challenges SET failures=failures+1 WHERE token_hash=?1", token_key));
    else
      TRY(db.run("DELETE FROM auth_remote_challenges WHERE token_hash=?1", token_key));
    TRY(audit(db, account->id, account->username, context, "code_denied"));
    // As in the password step, the failure must be committed to count.
    TRY(tx.commit());
    if (attempts_left) return Outcome(lo::WrongCode{});
    return Outcome(lo::CodeExpired{});
  }

  // Makes the code good for one login; the delete commits together with the new session.
  TRY(db.run("DELETE FROM auth_remote_challenges WHERE token_hash=?1", token_key));
  std::optional<std::string> device_cookie;
  const std::uint32_t days = remember_days_effective(policy);
  // The browser's wish alone is not enough: with 0 days in the policy no device is stored and no
  // cookie is set.
  if (remember && days > 0) {
    const std::string device = TRY(random_token_hex());
    const std::int64_t max_age = std::int64_t{days} * 86400;
    TRY(db.run("DELETE FROM auth_remote_devices WHERE expires_at<=unixepoch()"));
    // Trusting the same browser again replaces its earlier device.
    if (auto old = cookie_token(context.cookie_header, kDeviceCookie))
      TRY(db.run("DELETE FROM auth_remote_devices WHERE token_hash=?1", core::Blob(token_sha256(*old))));
    // stored_state was found equal to the current state above, so the device is bound to the
    // account as it is at this login.
    TRY(db.run("INSERT INTO auth_remote_devices(token_hash,account_id,account_state,verified_at,expires_at)\n"
               "                    VALUES(?1,?2,?3,unixepoch(),unixepoch()+?4)",
               core::Blob(token_sha256(device)), account->id, core::Blob(stored_state), max_age));
    device_cookie = secure_cookie(kDeviceCookie, device, max_age);
  }
  return finish_remote_login(db, tx, *account, web::SessionKind::remote_verified, principals, context,
                             std::move(device_cookie));
}

}  // namespace

// A policy of 10 minutes gives 600 seconds, and one of 45 is cut to 30 and gives 1800.
std::int64_t code_lifetime_seconds(const RemoteLoginPolicy& policy) {
  if (policy.code_minutes == 0) return 60;
  return std::int64_t{std::min<std::uint32_t>(policy.code_minutes, 30)} * 60;
}

std::uint32_t code_attempts_allowed(const RemoteLoginPolicy& policy) {
  return policy.code_attempts == 0 ? 1 : std::min<std::uint32_t>(policy.code_attempts, 20);
}

std::uint32_t remember_days_effective(const RemoteLoginPolicy& policy) {
  return std::min<std::uint32_t>(policy.remember_days, 365);
}

// The token acts as the salt: the same six digits under two challenges give different digests.
Digest code_digest(std::string_view token, std::string_view code) {
  return token_sha256(std::string(token) + ":" + std::string(code));
}

bool code_matches(std::string_view token, std::string_view code, const std::string& stored_digest) {
  // A malformed code is simply no match, so login_code counts it as a failed attempt like any
  // wrong one.
  if (code.size() != 6 || !std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) return false;
  // The length must be checked before the copy below, which writes as many bytes into the
  // fixed-size digest as the stored text holds.
  if (stored_digest.size() != 32) return false;
  Digest stored{};
  std::copy(stored_digest.begin(), stored_digest.end(), stored.begin());
  return digests_equal(code_digest(token, code), stored);
}

// Turns errors inside the login into an outcome, so the caller gets an answer to show in each
// case; the code step below does the same.
web::RemoteLoginOutcome handle_remote_login(core::Db& db, const RemoteLoginContext& context,
                                            std::string_view username, std::string_view password) {
  return or_unavailable(remote_login(db, context, username, password));
}

web::RemoteLoginOutcome check_remote_login_code(core::Db& db, const RemoteLoginContext& context, std::string_view code,
                                                bool remember) {
  return or_unavailable(login_code(db, context, code, remember));
}

}  // namespace vorn::auth
