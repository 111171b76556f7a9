#pragma once
// Login sessions. A login draws a random token for the browser's cookie and a separate CSRF token; the database
// keeps the token only as its SHA-256 digest (salted by the session kind) and the session lives 8 hours from its
// creation, with no renewal. Every request rebuilds its WebSession from the cookie: words, denied items and the
// manager flag are read afresh, so group changes apply at the next request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/tokens.h"
#include "core/db.h"
#include "web/session.h"

namespace vorn::auth {

inline constexpr const char* kLocalSessionCookie = "vorn_access_session";
inline constexpr const char* kRemoteSessionCookie = "__Host-vorn_access_remote";
inline constexpr std::int64_t kSessionSeconds = 28800;

// What a new session hands back to its route: the cookie text for Set-Cookie (without "; Secure") and the
// caller's description.
struct NewSession {
  std::string cookie;
  std::string csrf;
  std::string username;
  std::string role;
  std::vector<std::string> permissions;
  std::vector<std::string> denied;
  std::int64_t id = 0;
};

// The cookie of sessions of that kind: vorn_access_session for local ones, __Host-vorn_access_remote otherwise.
std::string_view session_cookie_name(web::SessionKind kind);
// name=token; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800
std::string session_start_cookie(web::SessionKind kind, std::string_view token);
// name=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0
std::string session_clear_cookie(std::string_view cookie_name);

// Starts a session of the account inside the caller's transaction: stamps last_login_at, purges expired sessions
// of every account, stores the new one. "無法取得安全亂數" or a database message on failure (the caller rolls
// back).
Result<NewSession> create_session(core::Db& db, std::int64_t account_id, std::string_view username,
                                  std::string_view role, web::SessionKind kind);

// The value of the cookie of that name in a Cookie header; none unless exactly one cookie has the name and its
// value is 64 hex digits (either case).
std::optional<std::string> cookie_token(std::string_view header, std::string_view name);

// The caller of a request. The remote listener reads __Host-vorn_access_remote and tries support, then
// remote-verified, then remote-password sessions; the local and LAN listeners read vorn_access_session. A
// remote-password session of an account with an administrative word is refused. The module switches are applied
// to what is found. None when nothing valid matches; a database failure is an error, not "signed out".
Result<std::optional<web::WebSession>> session_from_cookies(core::Db& db, std::string_view cookie_header,
                                                            bool remote);

// The caller of a vendor support session: its group's words (all seven when no group is set), role admin when
// they include system.
Result<web::WebSession> support_web_session(core::Db& db, std::int64_t id, std::string_view operator_name,
                                            std::string_view csrf);

// Whether the X-CSRF-Token header (empty when absent) equals the session's token, compared through their
// SHA-256 digests in constant time.
bool csrf_matches(std::string_view header_value, std::string_view session_csrf);

// Ends the presented session only (other sessions of the account stay) and records the audit row, in one
// transaction. A support session is revoked rather than deleted.
Result<void> handle_auth_logout(core::Db& db, const web::WebSession& session, std::string_view cookie_header);

// SHA-256 over the text, the username, the password hash and the effective e-mail address joined by line feeds;
// remote challenges and trusted devices keep it so that a change of the account voids them.
Digest account_state_hash(std::string_view text, std::string_view username, std::string_view password_hash,
                          std::string_view email);

}  // namespace vorn::auth
