#pragma once
// Secrets handed to browsers and how they are kept: tokens are 32 random bytes written as 64 lower-case hex
// digits, codes are six decimal digits, and the database keeps only SHA-256 digests, compared in constant time.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "web/session.h"

namespace vorn::auth {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes of the text.
Digest token_sha256(std::string_view text);
// Whether two digests are equal; reads every byte pair whatever they hold.
bool digests_equal(const Digest& a, const Digest& b);
// 32 bytes from the system's random source as 64 lower-case hex digits; "無法取得安全亂數" when it fails.
Result<std::string> random_token_hex();
// Six decimal digits with leading zeros, drawn without modulo bias; "無法取得安全亂數" when the source fails.
Result<std::string> random_code6();

// The digest stored for a session token of the kind: the token itself for local sessions, else the token behind
// "remote-password:", "remote-verified:" or "support:".
Digest session_token_hash(web::SessionKind kind, std::string_view token);

}  // namespace vorn::auth
