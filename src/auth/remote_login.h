#pragma once
// The password login of the remote listener (the cloud tunnel). An account holding an administrative word also
// proves access to its e-mail address: a six-digit code is mailed through the cloud service and sent back by the
// browser, unless the browser holds a trusted-device cookie of that account; accounts without such a word sign
// in with the password alone. Challenges and devices keep the account's state hash, so a change of the host
// name, login name, password or e-mail address voids them. Every outcome is written by web::login_reply.
#include <string>
#include <string_view>

#include "auth/limits.h"
#include "auth/tokens.h"
#include "core/db.h"
#include "web/login_reply.h"

namespace vorn::auth {

inline constexpr const char* kChallengeCookie = "__Host-vorn_access_challenge";
inline constexpr const char* kDeviceCookie = "__Host-vorn_access_device";

// What the router hands in for each request.
struct RemoteLoginContext {
  std::string host;           // the remote host name of the request
  std::string client;         // the client address as the router determines it
  std::string cookie_header;  // empty when absent
  std::string db_path;        // the cloud link record and the mail sender live beside it
  RemoteLoginPolicy policy;   // read at that request; the defaults when the record cannot be read
};

// Effective values of the policy: the code lifetime in seconds (60 when 0, else at most 30 minutes), the wrong
// codes allowed (1 when 0, at most 20) and the remembered days (at most 365, 0 disables remembering).
std::int64_t code_lifetime_seconds(const RemoteLoginPolicy& policy);
std::uint32_t code_attempts_allowed(const RemoteLoginPolicy& policy);
std::uint32_t remember_days_effective(const RemoteLoginPolicy& policy);

// Whether the code is six ASCII digits whose salted digest equals the stored one (compared in constant time).
bool code_matches(std::string_view token, std::string_view code, const std::string& stored_digest);
// The digest kept for a code: SHA-256 of token + ":" + code.
Digest code_digest(std::string_view token, std::string_view code);

// POST /api/auth/login on the remote listener.
web::RemoteLoginOutcome handle_remote_login(core::Db& db, const RemoteLoginContext& context,
                                            std::string_view username, std::string_view password);
// POST /api/auth/login-code: the challenge of the cookie and the code; remember trusts the browser.
web::RemoteLoginOutcome check_remote_login_code(core::Db& db, const RemoteLoginContext& context, std::string_view code,
                                                bool remember);

}  // namespace vorn::auth
