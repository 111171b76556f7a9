/*
 * Asks the cloud service to mail a code: both public functions share one request path and differ
 * only in the purpose member and the failure texts they hand in.
 */
#include "cloud/mail_code.h"

#include "cloud/cloud_client.h"
#include "core/json_writer.h"

namespace vorn::cloud {

namespace {

Result<void> send_mail_code(const std::string& db_path, std::string_view email, std::string_view code, bool reset,
                            std::string_view not_registered, std::string_view refused) {
  auto state = load_cloud_state(db_path);
  // An unregistered site has no credentials to send, so it fails before any request.
  if (!state) return fail(std::string(not_registered));
  core::JsonObjectText body;
  body.text("email", email).text("code", code);
  // Only a reset names its purpose; a login body holds just email and code.
  if (reset) body.text("purpose", "reset");
  auto reply = cloud_post(cloud_base_url(), "/api/v1/mail-code", credentials_of(*state), body.done());
  if (!reply) return fail(reply.error());
  // A reply that arrives can still be a refusal, so success needs its ok flag too.
  if (!cloud_reply_flag(*reply, "ok")) return fail(cloud_reply_msg(*reply, refused));
  return {};
}

}  // namespace

Result<void> send_login_code_mail(const std::string& db_path, std::string_view email, std::string_view code) {
  return send_mail_code(db_path, email, code, false, "尚未註冊雲端服務，請從內網登入",
                        "外網登入驗證信無法寄出，請從內網登入或聯絡管理者");
}

Result<void> send_reset_code_mail(const std::string& db_path, std::string_view email, std::string_view code) {
  return send_mail_code(db_path, email, code, true, "這台主機沒有註冊雲端服務，不能寄信。請找其他管理者重設密碼。",
                        "重設密碼驗證信無法寄出，請找其他管理者重設密碼");
}

}  // namespace vorn::cloud
