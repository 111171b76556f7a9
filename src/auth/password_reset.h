#pragma once
// The password reset by e-mailed code, on every listener and without a session. The start mails a six-digit
// code through the cloud service and hands the browser a token (not a cookie, so it also works over plain HTTP);
// it answers the same whether or not the name has an account with an address. The finish sets the new password
// with token and code, lifts the locks of the name and ends every session of the account.
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/limits.h"
#include "core/db.h"

namespace vorn::auth {

inline constexpr const char* kResetNotRegistered =
    "這台主機沒有註冊雲端服務，不能寄信。請找其他管理者重設密碼。";
inline constexpr const char* kResetCodeSent = "如果這個帳號有 Email，六位數驗證碼已寄出，請查看信箱。";
inline constexpr const char* kResetDone = "密碼已重設，請用新密碼登入。";
inline constexpr const char* kResetWrongCode = "驗證碼不正確";
inline constexpr const char* kResetCodeVoid = "驗證碼已失效，請重新申請";
inline constexpr const char* kResetUnavailable = "暫時無法重設密碼，請稍後再試";

// What a reset step answers: status and message; the start's success also carries the token.
struct ResetReply {
  std::string status;
  std::string msg;
  bool ok = false;
  std::string token;  // the start's success only
};

// POST /api/auth/reset/start. db_path locates the cloud link record and its policy.
ResetReply reset_start(core::Db& db, const std::string& db_path, std::string_view username,
                       std::string_view client_address);
// POST /api/auth/reset/finish.
ResetReply reset_password_with_code(core::Db& db, const std::string& db_path, std::string_view token,
                                    std::string_view code, std::string_view new_password,
                                    std::string_view client_address);

}  // namespace vorn::auth
