#pragma once
// The vendor's remote-support tickets: signed by the vendor console with Ed25519 over a fixed context line and
// the payload, checked offline here. The console's public key, the context line and the origin it posts from are
// build settings; a test build also trusts the development key, whose seed lives only in the test tree. Nothing
// read at run time adds a key.
#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn::auth {

using CentralKey = std::array<std::uint8_t, 32>;

inline constexpr const char* kCentralKeyBroken = "中央伺服器公鑰設定錯誤";
inline constexpr const char* kCentralSignatureInvalid = "中央簽章無效";
inline constexpr std::size_t kSupportTicketMaxBytes = 4096;

// The 23-byte line signed before every payload: the build's tag and a line feed.
std::string_view support_ticket_context();
// The built-in key of the vendor console; kCentralKeyBroken when its text is not 64 hexadecimal digits.
Result<CentralKey> central_public_key();
// The keys a ticket may be signed with: the console's, and in a test build the development key after it.
Result<std::vector<CentralKey>> support_ticket_keys();

// The payload bytes of "hex(payload).hex(signature)" when the text is at most `limit` bytes, both parts are
// hexadecimal (either case), the signature part is exactly 128 digits and one of the keys verifies it over
// context + payload with strict Ed25519 (small-order keys and R points, non-canonical s refused); otherwise
// kCentralSignatureInvalid.
Result<std::string> verify_central_signature(std::string_view text, std::string_view context, std::size_t limit,
                                             std::span<const CentralKey> keys);

// The signed payload.
struct SupportTicket {
  std::string site_id, host, operator_name, jti;
  std::uint64_t issued_at = 0, expires_at = 0;
  std::uint32_t session_seconds = 0;
};
// The payload when it is one JSON object with exactly the eight members, each once and of its type, and every
// rule holds against now, the site id, the request's Host and support_revoked_before; else none.
std::optional<SupportTicket> read_support_ticket(std::string_view payload, std::int64_t now, std::string_view site_id,
                                                 std::string_view host, std::int64_t revoked_before);

}  // namespace vorn::auth
