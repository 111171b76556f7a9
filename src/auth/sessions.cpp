/*
 * Turns a login into a stored session, and the cookie of a later request back into a
 * web::WebSession. create_session stores the hash of a random token and hands the token out in a
 * cookie; session_from_cookies hashes the token again and looks the row up. Support sessions have
 * their own table and take their words from a setting or a group instead of an account. Both paths
 * fill the same struct, and logout ends either kind by its hash.
 */
#include "auth/sessions.h"

#include "cloud/support_settings.h"
#include "core/audit.h"
#include "core/email.h"
#include "core/groups.h"
#include "core/text.h"
#include "web/modules.h"
#include "web/permissions.h"
#include "web/reply.h"

namespace vorn::auth {

namespace {

core::Blob blob(const Digest& d) { return core::Blob(d.data(), d.size()); }

// Drops empty pieces, so the '' that the query yields for an account without groups becomes an
// empty list and not one empty word. The route gate tests these lists with empty().
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : core::split(text, ',')) {
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

// The session query: the account of a live session that is enabled, with its linked person, the manager flag
// (approval scope of its own, or its person manages or co-approves a department), must-change flag, and the
// words and denied items of its groups.
constexpr const char* kSessionQuery =
    "SELECT a.id,a.username,a.role,s.csrf,p.user_no,"
    "(EXISTS(SELECT 1 FROM approval_people ap WHERE ap.account_id=a.id AND ap.mode='include')"
    " OR EXISTS(SELECT 1 FROM hr_departments d WHERE d.manager_user_no=(SELECT user_no FROM auth_account_people"
    " WHERE account_id=a.id))"
    " OR EXISTS(SELECT 1 FROM hr_department_approvers h WHERE h.user_no=(SELECT user_no FROM auth_account_people"
    " WHERE account_id=a.id))),"
    "a.must_change_password,"
    "COALESCE((SELECT GROUP_CONCAT(DISTINCT gp.permission) FROM auth_account_groups ag JOIN auth_group_permissions"
    " gp ON gp.group_id=ag.group_id WHERE ag.account_id=a.id),''),"
    "COALESCE((SELECT GROUP_CONCAT(DISTINCT d.item) FROM auth_account_groups ag JOIN auth_group_denied d ON"
    " d.group_id=ag.group_id WHERE ag.account_id=a.id),'')"
    " FROM auth_sessions s JOIN auth_accounts a ON a.id=s.account_id"
    " LEFT JOIN auth_account_people p ON p.account_id=a.id"
    " WHERE s.token_hash=?1 AND s.expires_at>unixepoch() AND a.enabled=1";

// The kind goes into the hash call along with the token, so a lookup has to use the kind the
// session was created with. An unknown token, an expired session and a disabled account all give
// an empty optional; a database failure is returned as an error. Column numbers follow the SELECT
// list.
Result<std::optional<web::WebSession>> account_session(core::Db& db, web::SessionKind kind, std::string_view token) {
  Digest hash = session_token_hash(kind, token);
  auto stmt = TRY(db.prepare(kSessionQuery));
  TRY(stmt.bind(1, blob(hash)));
  if (!TRY(stmt.step())) return std::optional<web::WebSession>();
  web::WebSession s;
  s.id = stmt.int64(0);
  s.username = stmt.text(1);
  s.role = stmt.text(2);
  s.csrf = stmt.text(3);
  if (auto no = stmt.opt_int64(4)) s.person_user_no = static_cast<std::uint32_t>(*no);
  s.is_manager = stmt.int64(5) != 0;
  s.must_change_password = stmt.int64(6) != 0;
  s.permissions = split_list(stmt.text(7));
  s.denied = split_list(stmt.text(8));
  s.kind = kind;
  return std::optional<web::WebSession>(std::move(s));
}

Result<std::optional<web::WebSession>> support_session(core::Db& db, std::string_view token) {
  Digest hash = session_token_hash(web::SessionKind::support, token);
  std::int64_t id;
  std::string operator_name, csrf;
  {
    auto stmt = TRY(db.prepare(
        "SELECT id,operator,csrf FROM auth_support_sessions WHERE token_hash=?1 AND revoked=0 AND "
        "expires_at>unixepoch()"));
    TRY(stmt.bind(1, blob(hash)));
    if (!TRY(stmt.step())) return std::optional<web::WebSession>();
    id = stmt.int64(0);
    operator_name = stmt.text(1);
    csrf = stmt.text(2);
  }
  // Checked on every lookup, so switching support off also stops sessions that are neither revoked
  // nor expired.
  if (!TRY(cloud::support_enabled(db))) return std::optional<web::WebSession>();
  // The id is negated to keep it apart from account ids: support row 7 becomes session id -7, also
  // in the audit entry written at logout.
  return std::optional<web::WebSession>(TRY(support_web_session(db, -id, operator_name, csrf)));
}

// A denial in one group is enough, even if another group of the account does not deny the item.
Result<std::vector<std::string>> denied_items(core::Db& db, std::int64_t account_id) {
  auto stmt = TRY(db.prepare(
      "SELECT DISTINCT d.item FROM auth_account_groups ag JOIN auth_group_denied d ON d.group_id=ag.group_id\n"
      "         WHERE ag.account_id=?1 ORDER BY d.item"));
  TRY(stmt.bind(1, account_id));
  std::vector<std::string> items;
  while (TRY(stmt.step())) items.push_back(stmt.text(0));
  return items;
}

}  // namespace

std::string_view session_cookie_name(web::SessionKind kind) {
  return kind == web::SessionKind::local ? kLocalSessionCookie : kRemoteSessionCookie;
}

// Max-Age uses the same kSessionSeconds that create_session adds to expires_at, so cookie and row
// run out together.
std::string session_start_cookie(web::SessionKind kind, std::string_view token) {
  return std::string(session_cookie_name(kind)) + "=" + std::string(token) +
         "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(kSessionSeconds);
}

// A browser replaces a cookie only when name and path match, so Path=/ has to stay the same as in
// session_start_cookie.
std::string session_clear_cookie(std::string_view cookie_name) {
  return std::string(cookie_name) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
}

// The database gets only the token's hash; the token itself leaves in out.cookie. The csrf value
// is stored as it is, since account_session has to return it. No transaction is opened here, so a
// caller that needs the steps to succeed or fail together has to hold one.
Result<NewSession> create_session(core::Db& db, std::int64_t account_id, std::string_view username,
                                  std::string_view role, web::SessionKind kind) {
  TRY(db.run("UPDATE auth_accounts SET last_login_at=datetime('now') WHERE id=?1", account_id));
  NewSession out;
  out.permissions = TRY(core::account_permissions(db, account_id));
  std::string token = TRY(random_token_hex());
  out.csrf = TRY(random_token_hex());
  // Expired sessions of every account go at each login; nothing else purges them.
  TRY(db.run("DELETE FROM auth_sessions WHERE expires_at<=unixepoch()"));
  Digest hash = session_token_hash(kind, token);
  TRY(db.run("INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(?1,?2,?3,unixepoch()+?4)",
             blob(hash), account_id, out.csrf, kSessionSeconds));
  out.cookie = session_start_cookie(kind, token);
  out.denied = TRY(denied_items(db, account_id));
  out.username = std::string(username);
  out.role = std::string(role);
  out.id = account_id;
  return out;
}

std::optional<std::string> cookie_token(std::string_view header, std::string_view name) {
  std::optional<std::string_view> found;
  for (std::string_view piece : core::split(header, ';')) {
    piece = core::trim(piece);
    auto eq = piece.find('=');
    if (eq == std::string_view::npos || piece.substr(0, eq) != name) continue;
    // A second cookie of the same name makes the header ambiguous: neither is trusted.
    if (found) return std::nullopt;
    found = piece.substr(eq + 1);
  }
  if (!found || found->size() != 64) return std::nullopt;
  for (char c : *found) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
  }
  return std::string(*found);
}

Result<std::optional<web::WebSession>> session_from_cookies(core::Db& db, std::string_view cookie_header,
                                                            bool remote) {
  using web::SessionKind;
  auto token = cookie_token(cookie_header, remote ? kRemoteSessionCookie : kLocalSessionCookie);
  if (!token) return std::optional<web::WebSession>();
  std::optional<web::WebSession> found;
  // Support and both remote account kinds share one cookie name, so each is tried in turn. The
  // password kind comes last and has to pass an additional check.
  if (remote) {
    found = TRY(support_session(db, *token));
    if (!found) found = TRY(account_session(db, SessionKind::remote_verified, *token));
    if (!found) {
      found = TRY(account_session(db, SessionKind::remote_password, *token));
      // Administrative accounts must pass the e-mailed code; the password step alone never signs them in.
      if (found && web::has_admin_domain(found->permissions)) return std::optional<web::WebSession>();
    }
  } else {
    found = TRY(account_session(db, SessionKind::local, *token));
  }
  if (!found) return found;
  // Applied last, so the administrative check above judges the words as the groups grant them,
  // before module settings are taken into account.
  web::ModuleState modules = web::read_usage_scenario(db);
  return std::optional<web::WebSession>(web::apply_modules_to_session(std::move(*found), modules.attendance,
                                                                      modules.payroll));
}

// No group set means every permission word and no denied items. With a group, its words are taken
// in the order of kPermissionWords, and others are dropped. The id is used as given, so
// support_session passes it already negated.
Result<web::WebSession> support_web_session(core::Db& db, std::int64_t id, std::string_view operator_name,
                                            std::string_view csrf) {
  web::WebSession s;
  auto group = TRY(cloud::support_group_setting(db));
  if (!group) {
    for (std::string_view w : core::kPermissionWords) s.permissions.emplace_back(w);
  } else {
    const std::vector<std::string> held = TRY(core::group_words(db, *group));
    for (std::string_view w : core::kPermissionWords) {
      if (web::has_permission(held, w)) s.permissions.emplace_back(w);
    }
    auto stmt = TRY(db.prepare("SELECT item FROM auth_group_denied WHERE group_id=?1 ORDER BY item"));
    TRY(stmt.bind(1, *group));
    while (TRY(stmt.step())) s.denied.push_back(stmt.text(0));
  }
  s.username = "廠商遠端協助：" + std::string(operator_name);
  s.role = web::has_permission(s.permissions, "system") ? "admin" : "viewer";
  s.csrf = std::string(csrf);
  s.id = id;
  s.kind = web::SessionKind::support;
  return s;
}

bool csrf_matches(std::string_view header_value, std::string_view session_csrf) {
  return digests_equal(token_sha256(header_value), token_sha256(session_csrf));
}

// session.kind picks both the cookie name and the hash, so it must be the kind under which the
// session was found. The change and its audit entry share a transaction, and an error in either
// returns before the commit. Support rows are marked revoked, which support_session filters on,
// while account rows are deleted.
Result<void> handle_auth_logout(core::Db& db, const web::WebSession& session, std::string_view cookie_header) {
  std::string token = cookie_token(cookie_header, session_cookie_name(session.kind)).value_or("");
  Digest hash = session_token_hash(session.kind, token);
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred));
  if (session.kind == web::SessionKind::support) {
    TRY(db.run("UPDATE auth_support_sessions SET revoked=1 WHERE token_hash=?1", blob(hash)));
    TRY(core::write_audit(db, session.id, "support_logout", "", "ok"));
  } else {
    TRY(db.run("DELETE FROM auth_sessions WHERE token_hash=?1", blob(hash)));
    TRY(core::write_audit(db, session.id, "logout", "", "ok"));
  }
  return tx.commit();
}

// The line breaks keep the fields apart, so moving a character from the end of one to the start of
// the next gives another digest. A change of the password hash, or of the address
// first_valid_email picks, changes the result.
Digest account_state_hash(std::string_view text, std::string_view username, std::string_view password_hash,
                          std::string_view email) {
  std::string effective = core::first_valid_email(email, username).value_or("");
  return token_sha256(std::string(text) + "\n" + std::string(username) + "\n" + std::string(password_hash) + "\n" +
                      effective);
}

}  // namespace vorn::auth
