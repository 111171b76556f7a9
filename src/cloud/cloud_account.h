#pragma once
// The site's account at the vendor's cloud service as the browser UI sees it: the status object of the cloud
// link, sign-up (which gives the site its credentials), the e-mail verification, the contact data, the custom
// host name, the switch and port of the remote address, and the manual heartbeat. Each operation works on the
// request's own database connection; sign-up and the checked calls hold cloud_state_lock across their exchange
// with the cloud service, so a second caller waits for at most one exchange's time limit.
#include <expected>
#include <string>
#include <string_view>

#include "core/db.h"
#include "platform/result.h"

namespace vorn::cloud {

// The version of the terms of use that sign-up requires and sends as terms_version.
inline constexpr const char* kTermsVersion = "2026-11-13";

// The sign-up form, all texts as the router read them.
struct RegisterRequest {
  std::string name, slug, contact, email, phone, installer_code, terms, code;
  bool confirm_email_change = false;
};

// The error of sign-up and of the account routes that answer in its shape. step is "email_change",
// "code_required", "recovery_required" or empty.
struct RegisterError {
  std::string msg;
  std::string field;
  std::string step;
  std::string old_email;
};
using AccountResult = std::expected<std::string, RegisterError>;

// The cloud link's status as the settings page shows it (compact JSON): {"ok","registered","test_server"} for a
// site that is not registered, else the account, the last exchange, the remote object, the custom host and the
// vendor support settings. Never the secret or the tunnel token.
std::string cloud_status_json(core::Db& db, const std::string& db_path);

AccountResult cloud_register(core::Db& db, const std::string& db_path, const RegisterRequest& request);
AccountResult cloud_verify_email(const std::string& db_path, std::string_view code);
AccountResult cloud_resend_code(const std::string& db_path);
AccountResult cloud_contact(const std::string& db_path, std::string_view contact, std::string_view email,
                            std::string_view phone, std::string_view installer_code);
// refresh: ask for the custom host's current state; otherwise set the trimmed hostname (empty removes it).
Result<std::string> cloud_custom_host(const std::string& db_path, std::string_view hostname, bool refresh);
// Saves remote_enabled and remote_port (empty or "0": automatic; else 1024 to 65535, an optional leading "+"),
// then wakes the tunnel manager.
Result<std::string> save_remote_port(const std::string& db_path, bool enabled, std::string_view port_text);

// The manual and scheduled heartbeat: "已和雲端服務同步", or the checked call's error text.
Result<std::string> send_heartbeat(core::Db& db, const std::string& db_path);
// The same on a connection of its own (the cloud worker's); a database that does not open gives the body 0
// controllers, support off and no origin site.
Result<std::string> send_heartbeat(const std::string& db_path);

// cloud_origin_site_id trimmed when it has 1 to 40 of a-z and 0-9, else the empty text (also on a read failure).
std::string read_origin_site_id(core::Db& db);

// The machine identity sent at sign-up: SHA-256 of the tag line and the machine GUID, 64 lower-case hex digits;
// or "無法取得這台電腦的識別資料".
Result<std::string> machine_hash();
std::string machine_hash_digest(std::string_view machine_guid);

}  // namespace vorn::cloud
