#pragma once
// The signed-in caller's own e-mail address: saving it, and whether an account that needs one (an
// administrative account, which must receive e-mailed login codes) lacks it.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/session.h"

namespace vorn::auth {

inline constexpr const char* kSupportCannotSetEmail = "遠端協助不能修改帳號 Email";
inline constexpr const char* kEmailRequired = "請填 Email";

// Stores the normalized address on the caller's own account and audits "account_email"; the stored address, or
// kSupportCannotSetEmail, "Email 格式不正確", kEmailRequired, or a database message.
Result<std::string> handle_auth_my_email(core::Db& db, const web::WebSession& session, std::string_view email);
// False for a support session (negative id); otherwise whether the account holds an administrative word and
// neither its e-mail column nor its login name is an address.
Result<bool> account_email_missing(core::Db& db, std::int64_t account_id);

}  // namespace vorn::auth
