#pragma once
// The replies of the remote login steps (password, then the e-mailed code): status, JSON body and cookie lines
// for each outcome the accounts subsystem reports.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "web/reply.h"

namespace vorn::web {

namespace login_outcome {
struct SignedIn {
  std::string session_cookie;               // the session-start cookie text
  std::optional<std::string> device_cookie;  // when the device is to be remembered
};
struct CodeRequired {
  std::string challenge_cookie;
  std::uint32_t remember_days = 0;
};
struct TooManyAttempts {
  std::uint32_t minutes = 0;
};
struct WrongCode {};
struct CodeExpired {};
struct AccountWithoutEmail {};
struct ServiceError {
  std::string text;
};
struct BadRequest {
  std::string text;
};
struct RemoteLoginUnavailable {};
struct WrongCredentials {};
}  // namespace login_outcome

using RemoteLoginOutcome =
    std::variant<login_outcome::SignedIn, login_outcome::CodeRequired, login_outcome::TooManyAttempts,
                 login_outcome::WrongCode, login_outcome::CodeExpired, login_outcome::AccountWithoutEmail,
                 login_outcome::ServiceError, login_outcome::BadRequest, login_outcome::RemoteLoginUnavailable,
                 login_outcome::WrongCredentials>;

// The cookie text that clears a pending-code challenge.
inline constexpr const char* kClearedChallengeCookie =
    "__Host-vorn_access_challenge=; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=0";

Result<void> login_reply(const Writer& writer, const RemoteLoginOutcome& outcome);

}  // namespace vorn::web
