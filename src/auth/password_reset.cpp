/*
 * Resets a forgotten password with a mailed code in two steps. reset_start counts the request,
 * stores a challenge under the hash of a random token, mails the code and returns the token.
 * reset_password_with_code takes token and code back, and finish() checks them and replaces the
 * password. Each step does its database checks and changes in one immediate transaction, while the
 * slow work, mailing and password hashing, stays outside it. Both steps need a registered site.
 */
#include "auth/password_reset.h"

#include <variant>

#include <fmt/format.h>

#include "auth/password.h"
#include "auth/remote_login.h"
#include "auth/tokens.h"
#include "cloud/cloud_state.h"
#include "cloud/mail_code.h"
#include "core/audit.h"
#include "core/email.h"
#include "web/handler_helpers.h"

namespace vorn::auth {

namespace {

ResetReply refused(std::string status, std::string msg) {
  return ResetReply{std::move(status), std::move(msg), false, ""};
}
ResetReply unavailable() { return refused("503 Service Unavailable", kResetUnavailable); }
ResetReply sent(std::string token) { return ResetReply{"200 OK", kResetCodeSent, true, std::move(token)}; }

Principals reset_principals(std::string_view name, std::string_view client) {
  auto [user, ip] = web::reset_limit_key(name, client);
  return Principals{std::move(user), std::move(ip)};
}

std::string audit_target(std::string_view name, std::string_view client) {
  return std::string(name) + " (" + std::string(client) + ")";
}

// The policy of a registered site; none when the site cannot send mail.
std::optional<RemoteLoginPolicy> registered_policy(const std::string& db_path) {
  auto state = cloud::load_cloud_state(db_path);
  if (!state || state->site_id.empty()) return std::nullopt;
  return state->remote_login;
}

// Steps 4 to 7 of the start, in one transaction: the reply to give at once, or the challenge to mail.
struct Challenge {
  std::int64_t account_id = 0;
  std::string email;
  // The plain code lives only here, on its way to the mail; the table gets its digest.
  std::string code;
};
Result<std::variant<ResetReply, Challenge>> store_challenge(core::Db& db, const RemoteLoginPolicy& policy,
                                                            const std::string& name, std::string_view client,
                                                            const std::string& token) {
  using Step = std::variant<ResetReply, Challenge>;
  const Principals principals = reset_principals(name, client);
  // The write lock is taken before the limit is read, so parallel requests cannot all pass on the
  // same old count.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  if (auto locked = TRY(check_auth_limit(db, principals, policy.login_lock_minutes)))
    return Step(refused("429 Too Many Requests", fmt::format("嘗試次數過多，請於 {} 分鐘後再試", *locked)));
  // Every accepted request counts, so a burst of requests locks the name and the address like failed logins.
  TRY(record_auth_failure(db, principals, policy.login_fail_limit, policy.login_lock_minutes));
  // Stays empty for an unknown or disabled account, which then takes the same path as an account
  // without a usable address.
  std::optional<std::int64_t> id;
  std::string email_column;
  {
    auto stmt = TRY(db.prepare("SELECT id,email FROM auth_accounts WHERE username=?1 AND enabled=1"));
    TRY(stmt.bind(1, name));
    if (TRY(stmt.step())) {
      id = stmt.int64(0);
      email_column = stmt.text(1);
    }
  }
  const auto email = id ? core::first_valid_email(email_column, name) : std::nullopt;
  if (!email) {
    // The reply looks like that of a mailed code, but no row stands behind the token, so redeeming
    // it ends in kResetCodeVoid. The commit keeps the counted failure and the audit row.
    TRY(core::write_audit(db, std::nullopt, "password_reset", audit_target(name, client), "no_email"));
    TRY(tx.commit());
    return Step(sent(token));
  }
  std::string code = TRY(random_code6());
  // A new request replaces the account's earlier challenge, so only the latest code works; expired
  // rows of all accounts are swept out as well.
  TRY(db.run("DELETE FROM auth_reset_challenges WHERE expires_at<=unixepoch() OR account_id=?1", *id));
  // The code digest is made with the token, so a code is only good together with the token it was
  // issued for.
  TRY(db.run("INSERT INTO auth_reset_challenges(token_hash,account_id,code_hash,expires_at) "
             "VALUES(?1,?2,?3,unixepoch()+?4)",
             core::Blob(token_sha256(token)), *id, core::Blob(code_digest(token, code)),
             code_lifetime_seconds(policy)));
  TRY(tx.commit());
  return Step(Challenge{*id, *email, std::move(code)});
}

Result<ResetReply> finish(core::Db& db, const RemoteLoginPolicy& policy, std::string_view token,
                          std::string_view code, const std::string& new_hash, std::string_view client) {
  const Digest token_digest = token_sha256(token);
  const core::Blob token_key(token_digest);
  // Reading and raising the failure count under one write lock makes parallel guesses count one by
  // one.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  std::int64_t account_id = 0, failures = 0;
  std::vector<std::uint8_t> code_hash;
  std::string username;
  {
    auto stmt = TRY(db.prepare(
        "SELECT r.account_id,r.code_hash,r.failures,a.username FROM auth_reset_challenges r\n"
        "             JOIN auth_accounts a ON a.id=r.account_id WHERE r.token_hash=?1 AND r.expires_at>unixepoch() "
        "AND a.enabled=1"));
    TRY(stmt.bind(1, token_key));
    // An unknown token, an expired challenge and a disabled account all get the same answer.
    if (!TRY(stmt.step())) return refused("401 Unauthorized", kResetCodeVoid);
    account_id = stmt.int64(0);
    code_hash = stmt.blob(1);
    failures = stmt.int64(2);
    username = stmt.text(3);
  }
  const std::int64_t limit = code_attempts_allowed(policy);
  // The policy is read anew for each call, so a limit lowered after the code was sent can already
  // be reached here.
  if (failures >= limit) return refused("401 Unauthorized", kResetCodeVoid);
  const std::string target = audit_target(username, client);
  if (!code_matches(token, code, std::string(code_hash.begin(), code_hash.end()))) {
    // With a limit of 5, four wrong codes raise failures to 4; the fifth finds 4 + 1 < 5 false and
    // deletes the challenge, so even the right code fails afterwards.
    const bool attempts_left = failures + 1 < limit;
    if (attempts_left)
      TRY(db.run("UPDATE auth_reset_challenges SET failures=failures+1 WHERE token_hash=?1", token_key));
    else
      TRY(db.run("DELETE FROM auth_reset_challenges WHERE token_hash=?1", token_key));
    TRY(core::write_audit(db, account_id, "password_reset", target, "code_denied"));
    // Committed although the reply is a refusal; a rollback would undo the counted attempt.
    TRY(tx.commit());
    return refused("401 Unauthorized", attempts_left ? kResetWrongCode : kResetCodeVoid);
  }
  // The name comes from the account behind the token, while the address is that of the client
  // redeeming it, which may differ from the one that asked for the code.
  const Principals principals = reset_principals(username, client);
  // Removing the challenge in the same transaction as the password change makes the code usable
  // once.
  TRY(db.run("DELETE FROM auth_reset_challenges WHERE account_id=?1", account_id));
  TRY(db.run("UPDATE auth_accounts SET password_hash=?1,must_change_password=0 WHERE id=?2", new_hash, account_id));
  // Whoever is signed in with the old password is signed out everywhere.
  TRY(db.run("DELETE FROM auth_sessions WHERE account_id=?1", account_id));
  // The local login's lock of the name is lifted too.
  TRY(db.run("DELETE FROM auth_limits WHERE principal IN (?1,?2,?3)", principals.name, principals.address,
             "user:" + username));
  TRY(core::write_audit(db, account_id, "password_reset", target, "ok"));
  TRY(tx.commit());
  return ResetReply{"200 OK", kResetDone, true, ""};
}

}  // namespace

ResetReply reset_start(core::Db& db, const std::string& db_path, std::string_view username,
                       std::string_view client_address) {
  const auto policy = registered_policy(db_path);
  if (!policy) return refused("400 Bad Request", kResetNotRegistered);
  auto token = random_token_hex();
  if (!token) return unavailable();
  // A name no account can have gets the same answer at once: nothing is read, counted, stored or audited.
  auto name = check_login_name(username);
  // The token is drawn before this check so that this reply carries one too.
  if (!name) return sent(*token);
  auto step = store_challenge(db, *policy, *name, client_address, *token);
  if (!step) return unavailable();
  if (auto* reply = std::get_if<ResetReply>(&*step)) return std::move(*reply);
  const Challenge& c = std::get<Challenge>(*step);

  // The mail goes out after the commit, so a slow mail service holds no lock.
  auto mailed = cloud::send_reset_code_mail(db_path, c.email, c.code);
  // The audit writes below are best effort: the mail has been tried by then, so a failed write
  // does not change the reply.
  const std::string target = audit_target(*name, client_address);
  if (!mailed) {
    // An unsent code can never be redeemed.
    auto removed = db.run("DELETE FROM auth_reset_challenges WHERE token_hash=?1", core::Blob(token_sha256(*token)));
    // If the row cannot be removed, the general 503 is given instead of the mail error.
    if (!removed) return unavailable();
    (void)core::write_audit(db, c.account_id, "password_reset", target, "mail_failed");
    return refused("400 Bad Request", mailed.error().message);
  }
  (void)core::write_audit(db, c.account_id, "password_reset", target, "code_sent");
  return sent(std::move(*token));
}

ResetReply reset_password_with_code(core::Db& db, const std::string& db_path, std::string_view token,
                                    std::string_view code, std::string_view new_password,
                                    std::string_view client_address) {
  const auto policy = registered_policy(db_path);
  if (!policy) return refused("400 Bad Request", kResetNotRegistered);
  // Hashing comes before the transaction so that the slow run does not hold the write lock; the
  // cost is one hash even when the code turns out wrong.
  auto hash = hash_password(new_password);
  if (!hash) {
    // The code has not been looked at yet, so a busy reply uses up no attempt and the same code
    // can be sent again.
    if (hash.error().code == kHashBusyCode) return refused("503 Service Unavailable", hash.error().message);
    return refused("400 Bad Request", hash.error().message);
  }
  auto done = finish(db, *policy, token, code, *hash, client_address);
  if (!done) return unavailable();
  return std::move(*done);
}

}  // namespace vorn::auth
