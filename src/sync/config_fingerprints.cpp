/*
 * Turns time zone slots into one fixed text and cuts its SHA-256 down to a short hex string, so
 * two sets of slots can be compared by one value.
 */
#include "sync/config_fingerprints.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <algorithm>

namespace vorn::sync {

std::string time_zone_text(const controller::TimeZone& z) {
  std::string days;
  for (const auto& [start, end] : z.days) {
    if (!days.empty()) days += ", ";
    days += fmt::format("({}, {})", start, end);
  }
  return fmt::format("TimeZone {{ holiday_pass: {}, link: {}, level: {}, days: [{}] }}",
                     z.holiday_pass ? "true" : "false", z.link, z.level, days);
}

// The order of the slots, the punctuation and the tz-v1 prefix are all hashed, so changing one of
// them changes the result for the same settings.
std::string time_zone_fingerprint(std::span<const controller::TimeZoneSlot> slots) {
  std::string text = "tz-v1|[";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i) text += ", ";
    text += fmt::format("({}, {})", slots[i].idx, time_zone_text(slots[i].zone));
  }
  text += ']';
  // 12 bytes give 24 hex digits.
  return sha256_hex(text, 12);
}

std::string sha256_hex(std::string_view text, std::size_t bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // The digest has 32 bytes, so a request for 40 gives 64 digits.
  bytes = std::min<std::size_t>(bytes, SHA256_DIGEST_LENGTH);
  hex.reserve(2 * bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace vorn::sync
