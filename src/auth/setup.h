#pragma once
// The first administrator of a new installation. While no account exists the login page offers a set-up form
// and POST /api/auth/setup (from the PC itself only) creates one administrator in the super-administrator group
// and signs it in; after that the route is closed for good.
#include <string_view>

#include "auth/sessions.h"
#include "core/db.h"

namespace vorn::auth {

inline constexpr const char* kSetupDone = "管理者已建立，請登入";
inline constexpr const char* kSetupNeedsEmail = "請填 Email（外網登入驗證碼與忘記密碼都寄到這裡）";

// True while auth_accounts holds no row (disabled accounts count as accounts).
Result<bool> needs_first_admin(core::Db& db);
// Creates the account and its session in one BEGIN IMMEDIATE transaction, or answers the first rule it breaks
// (e-mail format, e-mail needed, login name, password) or kSetupDone when an account exists by then.
Result<NewSession> handle_auth_setup(core::Db& db, std::string_view username, std::string_view password,
                                     std::string_view email);

}  // namespace vorn::auth
