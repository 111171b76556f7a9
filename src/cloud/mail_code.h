#pragma once
// The two e-mailed codes the accounts ask the cloud service to deliver: the login code of a login from outside
// the local network and the password-reset code. Both post to /api/v1/mail-code with the site credentials,
// pass the address and code exactly as given, take no lock and change nothing locally.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::cloud {

// Nothing when the cloud service accepted the mail; otherwise the text for the user ("尚未註冊雲端服務，請從內網登入",
// the client's fixed texts, or the refusal's msg, else "外網登入驗證信無法寄出，請從內網登入或聯絡管理者").
Result<void> send_login_code_mail(const std::string& db_path, std::string_view email, std::string_view code);
// The same with "purpose": "reset" and the reset texts ("這台主機沒有註冊雲端服務，不能寄信。請找其他管理者重設密碼。",
// else "重設密碼驗證信無法寄出，請找其他管理者重設密碼").
Result<void> send_reset_code_mail(const std::string& db_path, std::string_view email, std::string_view code);

}  // namespace vorn::cloud
