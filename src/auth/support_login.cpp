/*
 * Turns a signed ticket into a support session and stores the switch that governs such sessions. A
 * login passes local checks that cost little first, then is consumed at the cloud service, and
 * only then enters a local transaction that repeats the checks which may have changed during the
 * network call. Both the login's transaction and the settings change are immediate, so one waits
 * for the other and a switch-off can't slip between a login's check and its insert. Support
 * sessions share the remote listener's cookie name but have their own table and digest kind.
 */
#include "auth/support_login.h"

#include <variant>

#include <nlohmann/json.hpp>

#include "auth/sessions.h"
#include "auth/support_ticket.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/support_settings.h"
#include "core/audit.h"
#include "web/pipeline.h"

namespace vorn::auth {

namespace {

// The page that sends the browser straight to the start page.
constexpr std::string_view kOpenedPage =
    "<!doctype html><html lang=\"zh-Hant\"><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=/\">"
    "<title>遠端協助</title><p>遠端協助已開啟，<a href=\"/\">進入系統</a></p></html>";

// The result of the audit write is dropped on purpose: the refusal must still be answered when the
// database itself is what failed.
SupportReply refusal(core::Db& db, std::string_view message) {
  (void)core::write_audit(db, std::nullopt, "support_login", "invalid support ticket", "denied");
  return SupportReply{"403 Forbidden", "text/plain; charset=utf-8", std::string(message),
                      "Cache-Control: no-store\r\n"};
}

// An installation without a cloud state counts as closed.
bool site_open(const std::optional<cloud::CloudState>& state) {
  return state && state->remote_enabled && !state->remote_blocked && state->status == "active";
}

// Wraps the cookie so that the variant's two alternatives are different types; a bare string is
// then always a refusal message and can't be sent as a cookie.
struct Opened {
  std::string cookie;
};

// Steps inside the transaction: the message of a refusal, or the session's cookie.
Result<std::variant<std::string, Opened>> open_session(core::Db& db, const SupportTicket& ticket, std::int64_t now) {
  using Step = std::variant<std::string, Opened>;
  // Takes the write lock before the first read, so the switch, the cut-off and the nonce are
  // judged on the state that the inserts will join. Every early return below leaves without a
  // commit.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  // A switch-off committed meanwhile wins.
  if (!TRY(cloud::support_enabled(db))) return Step(std::string(kSupportSwitchedOff));
  const std::int64_t revoked = TRY(cloud::support_revoked_before(db));
  // The cut-off second itself is refused: with 1000 stored, a ticket issued at 1000 fails and one
  // issued at 1001 passes. The sign test comes first because a negative value cast to unsigned
  // would be huge and refuse every ticket.
  if (revoked >= 0 && static_cast<std::uint64_t>(revoked) >= ticket.issued_at)
    return Step(std::string(kSupportTicketInvalid));
  // A nonce may be forgotten once its ticket has expired, since read_support_ticket already
  // refuses expires_at <= now.
  TRY(db.run("DELETE FROM auth_support_used WHERE expires_at<=?1", now));
  // The primary key is the guard against a second use, also of two posts at once.
  const int inserted = TRY(db.run("INSERT OR IGNORE INTO auth_support_used(nonce,expires_at) VALUES(?1,?2)",
                                  ticket.jti, static_cast<std::int64_t>(ticket.expires_at)));
  if (inserted == 0) return Step(std::string(kSupportTicketInvalid));
  const std::string token = TRY(random_token_hex());
  const std::string csrf = TRY(random_token_hex());
  // Only the digest is stored; the token itself leaves in the cookie alone.
  const Digest token_digest = session_token_hash(web::SessionKind::support, token);
  TRY(db.run("INSERT INTO auth_support_sessions(token_hash,csrf,operator,expires_at) VALUES(?1,?2,?3,?4)",
             core::Blob(token_digest), csrf, ticket.operator_name, now + ticket.session_seconds));
  // Support sessions act under the negated row id, so row 7 appears as -7 and can't be mistaken
  // for an account with id 7. It has to be taken before the audit insert moves the last rowid.
  const std::int64_t actor = -db.last_insert_rowid();
  TRY(core::write_audit(db, actor, "support_login", ticket.host, "ok"));
  // The support group must be readable for the session to be of any use.
  TRY(support_web_session(db, actor, ticket.operator_name, csrf));
  TRY(tx.commit());
  // Max-Age repeats the lifetime added to now in the stored row, so the cookie and the session end
  // together.
  return Step(Opened{std::string(kRemoteSessionCookie) + "=" + token +
                     "; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=" +
                     std::to_string(ticket.session_seconds)});
}

}  // namespace

SupportReply handle_support_login(core::Db& db, const std::string& db_path, const SupportRequest& request) {
  if (!request.origin || *request.origin != web::kSupportConsoleOrigin)
    return SupportReply{"403 Forbidden", "text/plain", kSupportWrongOrigin, ""};
  const auto state = cloud::load_cloud_state(db_path);
  if (!site_open(state)) return refusal(db, kSupportSiteClosed);
  auto keys = support_ticket_keys();
  if (!keys) return refusal(db, keys.error().message);

  if (request.ticket.size() > kSupportTicketMaxBytes || state->site_id.empty() || request.host.empty())
    return refusal(db, kSupportTicketInvalid);
  // The signature is verified before the payload is parsed, so the JSON reader only sees bytes
  // that one of the keys has signed.
  auto payload = verify_central_signature(request.ticket, support_ticket_context(), kSupportTicketMaxBytes, *keys);
  if (!payload) return refusal(db, kSupportTicketInvalid);
  // This early look at the cut-off spares the cloud call for a revoked ticket; open_session reads
  // it again under the lock.
  auto revoked = cloud::support_revoked_before(db);
  if (!revoked) return refusal(db, revoked.error().message);
  auto ticket = read_support_ticket(*payload, request.now, state->site_id, request.host, *revoked);
  if (!ticket) return refusal(db, kSupportTicketInvalid);
  auto enabled = cloud::support_enabled(db);
  if (!enabled) return refusal(db, enabled.error().message);
  if (!*enabled) return refusal(db, kSupportSwitchedOff);

  // Consumed once at the cloud service before the local transaction.
  const auto current = cloud::load_cloud_state(db_path);
  if (!current) return refusal(db, cloud::kCloudNotRegistered);
  const std::string body = nlohmann::json{{"nonce", ticket->jti}}.dump();
  // No session opens without the cloud's answer, so an outage is a refusal too. The nonce is spent
  // there from here on, and a refusal in open_session afterwards means the operator needs a new
  // ticket.
  auto reply = cloud::cloud_post(cloud::cloud_base_url(), kSupportConsumePath, cloud::credentials_of(*current), body);
  if (!reply) return refusal(db, reply.error());
  if (!cloud::cloud_reply_flag(*reply, "ok")) return refusal(db, cloud::cloud_reply_msg(*reply, kSupportConsumeRefused));

  auto opened = open_session(db, *ticket, request.now);
  if (!opened) return refusal(db, opened.error().message);
  // A database failure arrives as the error above, a broken rule as this string; both become the
  // same kind of reply.
  if (auto* message = std::get_if<std::string>(&*opened)) return refusal(db, *message);
  return SupportReply{"200 OK", "text/html; charset=utf-8", std::string(kOpenedPage),
                      "Set-Cookie: " + std::get<Opened>(*opened).cookie +
                          "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"};
}

Result<void> handle_cloud_support(core::Db& db, bool enabled, std::optional<std::int64_t> group, bool lan,
                                  std::optional<std::int64_t> actor) {
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  std::string stored_group;
  if (group) {
    auto builtin = TRY(db.query_text("SELECT builtin FROM auth_groups WHERE id=?1", *group));
    // The count decides whether the id exists; the builtin text can't, because an ordinary group
    // may have none.
    auto exists = TRY(db.query_int("SELECT COUNT(*) FROM auth_groups WHERE id=?1", *group));
    if (exists.value_or(0) == 0) return fail(kSupportGroupGone);
    // The built-in system group gives support every word: no group is stored.
    if (builtin.value_or("") != "system") stored_group = std::to_string(*group);
  }
  static constexpr std::string_view kUpsert =
      "INSERT INTO app_settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value";
  TRY(db.run(kUpsert, "support_enabled", enabled ? "1" : "0"));
  // Empty text means no group restriction. It is written even then, so that an earlier group id
  // doesn't stay in force.
  TRY(db.run(kUpsert, "support_group", stored_group));
  TRY(db.run(kUpsert, "support_lan", lan ? "1" : "0"));
  // Done in the same transaction as the switch: a login that committed earlier has its session
  // revoked here, and one that starts later finds support disabled.
  if (!enabled) {
    TRY(db.run("UPDATE auth_support_sessions SET revoked=1 WHERE revoked=0"));
    // Unused tickets have no row to revoke, so the current second is stored as a cut-off for their
    // issue time. Switching support on again leaves it in place.
    TRY(db.run("INSERT INTO app_settings(key,value) VALUES('support_revoked_before',CAST(unixepoch() AS TEXT)) "
               "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  }
  // For example "enabled; group=all; lan=false" or "disabled; sessions revoked; group=4;
  // lan=true".
  const std::string target = std::string(enabled ? "enabled" : "disabled; sessions revoked") + "; group=" +
                             (stored_group.empty() ? std::string("all") : stored_group) +
                             "; lan=" + (lan ? "true" : "false");
  TRY(core::write_audit(db, actor, "support_setting", target, "ok"));
  TRY(tx.commit());
  return {};
}

}  // namespace vorn::auth
