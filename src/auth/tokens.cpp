/*
 * Makes random tokens and codes, and turns token text into digests for storing and comparing. Both
 * generators draw from platform::secure_random_bytes and pass its error on at once, so neither
 * returns a partly filled value. session_token_hash puts a prefix for the session kind in front
 * before it calls token_sha256, so the digest of a token under one prefix does not match its
 * digest under another.
 */
#include "auth/tokens.h"

#include <openssl/sha.h>

#include "platform/secure_random.h"

namespace vorn::auth {

Digest token_sha256(std::string_view text) {
  Digest d{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return d;
}

bool digests_equal(const Digest& a, const Digest& b) {
  // Volatile keeps the compiler from ending the loop at the first difference.
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

Result<std::string> random_token_hex() {
  std::array<std::uint8_t, 32> bytes{};
  TRY(platform::secure_random_bytes(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : bytes) {
    // High half first: the byte 0xA7 is written as "a7".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

Result<std::string> random_code6() {
  // 4294000000 is the largest multiple of 1000000 not above 2^32; values from it on would favour low codes.
  constexpr std::uint32_t kLimit = 4294000000u;
  std::uint32_t value;
  do {
    std::array<std::uint8_t, 4> b{};
    TRY(platform::secure_random_bytes(b));
    value = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
            static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  } while (value >= kLimit);
  // The remainder is at most 999999, so the padding length below cannot go negative; 1000042
  // leaves "42", which becomes "000042".
  std::string code = std::to_string(value % 1000000);
  return std::string(6 - code.size(), '0') + code;
}

Digest session_token_hash(web::SessionKind kind, std::string_view token) {
  switch (kind) {
    case web::SessionKind::local: return token_sha256(token);
    case web::SessionKind::remote_password: return token_sha256("remote-password:" + std::string(token));
    case web::SessionKind::remote_verified: return token_sha256("remote-verified:" + std::string(token));
    case web::SessionKind::support: return token_sha256("support:" + std::string(token));
  }
  return token_sha256(token);
}

}  // namespace vorn::auth
