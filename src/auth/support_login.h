#pragma once
// The vendor's remote support: a ticket from the vendor console opens an audited support session on the remote
// listener; the customer's switch turns support on or off, chooses the group whose words support sessions get
// and whether they may use the local-network-only switches. Switching off revokes every support session and
// voids every ticket issued until then.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::auth {

inline constexpr const char* kSupportWrongOrigin = "請從中央後台開啟遠端協助";
inline constexpr const char* kSupportSiteClosed = "案場未開放遠端連線";
inline constexpr const char* kSupportTicketInvalid = "遠端協助通行證無效、已使用或已過期";
inline constexpr const char* kSupportSwitchedOff = "客戶已關閉廠商遠端協助";
inline constexpr const char* kSupportConsumeRefused = "遠端協助通行證無法兌換，請從中央後台重新開啟";
inline constexpr const char* kSupportSaved = "廠商遠端協助設定已儲存";
inline constexpr const char* kSupportGroupGone = "群組已不存在，請重新整理";
inline constexpr const char* kSupportConsumePath = "/api/v1/support/consume";

// A complete reply: status, content type, body and the extra header lines (each ending in CR LF).
struct SupportReply {
  std::string status;
  std::string content_type;
  std::string body;
  std::string headers;
};

// The request as POST /api/auth/support on the remote listener sees it.
struct SupportRequest {
  std::optional<std::string> origin;
  std::string host;
  std::string ticket;
  std::int64_t now = 0;  // Unix seconds
};

// Every refusal after the Origin check writes the audit row "support_login" / "invalid support ticket" /
// "denied" and answers 403 text/plain with its message.
SupportReply handle_support_login(core::Db& db, const std::string& db_path, const SupportRequest& request);

// POST /api/cloud/support: the switch, the group (none or an id) and the LAN switch, in one transaction with its
// audit row. kSupportGroupGone for an id that names no group; a database message otherwise.
Result<void> handle_cloud_support(core::Db& db, bool enabled, std::optional<std::int64_t> group, bool lan,
                                  std::optional<std::int64_t> actor);

}  // namespace vorn::auth
