#pragma once
// A signed-in user changes their own password with the current one. Every session of the account ends, the
// caller's included, and the caller gets a fresh session of the same kind so that it stays signed in.
#include <string_view>

#include "auth/sessions.h"
#include "core/db.h"
#include "web/session.h"

namespace vorn::auth {

inline constexpr const char* kCurrentPasswordWrong = "目前密碼不正確";
inline constexpr const char* kNoAccountForChange = "找不到啟用中的帳號，密碼未更新";

// The new session, or the message to answer with 400: the password rule, kNoAccountForChange (a disabled account
// or a vendor support session), kCurrentPasswordWrong, or a database or random-source message.
Result<NewSession> handle_auth_password_change(core::Db& db, const web::WebSession& session,
                                               std::string_view current_password, std::string_view new_password);

}  // namespace vorn::auth
