#include "access/zon_file.h"

#include <algorithm>
#include <array>

#include "core/parse.h"
#include "core/text.h"

namespace vorn::access {

namespace {

constexpr std::size_t kRecordBytes = 30;
constexpr std::size_t kHexLength = 2 * kZonFileBytes;
constexpr std::uint8_t kEndLink = 64;
constexpr std::string_view kLengthText = ".ZON 長度應為 1920 位元組（64 × 30），請選原廠時段檔";
constexpr std::string_view kRecordZeroText = "00 號時段含設定，本系統保留 00 為不限制時段；未匯入";
constexpr std::string_view kOrderText = "檔案位元組順序不明，請依來源版本指定，不會猜測套用";
constexpr std::string_view kBadOpText = "檔案操作無效";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of the hex text, two digits per byte. Only [0-9A-Fa-f] is a digit: "+f" is no byte.
Result<std::vector<std::uint8_t>> hex_bytes(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return fail(core::kParseInvalid);
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

std::uint16_t minute_at(std::span<const std::uint8_t> record, std::size_t offset, bool big_endian) {
  const std::uint16_t a = record[offset], b = record[offset + 1];
  return big_endian ? static_cast<std::uint16_t>(a << 8 | b) : static_cast<std::uint16_t>(b << 8 | a);
}

void put_minute(std::uint8_t* at, std::uint16_t minute, bool big_endian) {
  const std::uint8_t hi = static_cast<std::uint8_t>(minute >> 8), lo = static_cast<std::uint8_t>(minute & 0xFF);
  at[0] = big_endian ? hi : lo;
  at[1] = big_endian ? lo : hi;
}

// The file's minutes end at 1439: a stored 1440 (midnight, which the single-slot save admits) is written as
// 1439, the way the editor stores a period that runs to midnight.
std::uint16_t file_minute(std::uint16_t minute) { return std::min<std::uint16_t>(minute, 1439); }

std::string record_name(std::size_t n) {
  std::string name = "701 時段 ";
  if (n < 10) name += '0';
  return name + std::to_string(n);
}

Result<std::string> import_file(const core::JsonValue* hex_member, const core::JsonValue* endian_member) {
  // A member that is not a text counts as missing.
  if (!hex_member || !hex_member->is_string() || core::utf8_char_count(hex_member->text) != kHexLength)
    return fail(std::string(kLengthText));
  const std::vector<std::uint8_t> bytes = TRY(hex_bytes(hex_member->text));
  if (std::any_of(bytes.begin(), bytes.begin() + kRecordBytes, [](std::uint8_t b) { return b != 0; }))
    return fail(std::string(kRecordZeroText));
  const std::string endian = endian_member && endian_member->is_string() ? endian_member->text : "auto";
  std::vector<Zone> zones;
  if (endian == "little" || endian == "big") {
    zones = TRY(decode_zon_file(bytes, endian == "big"));
  } else {
    // Never a guess between two readings that disagree.
    auto little = decode_zon_file(bytes, false);
    auto big = decode_zon_file(bytes, true);
    if (!little && !big) return fail(little.error());
    if (little && big && *little != *big) return fail(std::string(kOrderText));
    zones = little ? std::move(*little) : std::move(*big);
  }
  return "{\"ok\":true,\"snapshot\":" + snapshot_json(Snapshot{std::move(zones), {}}) + "}";
}

}  // namespace

Result<std::string> encode_zon_file(const std::vector<Zone>& zones, std::string_view endian) {
  TRY(validate_zones(zones, ZoneSource::stored));
  const bool big_endian = endian == "big";
  std::array<std::uint8_t, kZonFileBytes> bytes{};
  for (const Zone& z : zones) {
    std::uint8_t* record = bytes.data() + kRecordBytes * z.idx;
    record[0] = static_cast<std::uint8_t>((z.holiday_pass ? 0x80 : 0) | std::min(z.link, kEndLink));
    record[1] = z.level;
    for (std::size_t d = 0; d < 7; ++d) {
      put_minute(record + 2 + 4 * d, file_minute(z.days[d].first), big_endian);
      put_minute(record + 4 + 4 * d, file_minute(z.days[d].second), big_endian);
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(kHexLength);
  for (std::uint8_t b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

Result<std::vector<Zone>> decode_zon_file(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::vector<Zone> zones;
  for (std::size_t n = 1; n < 64 && kRecordBytes * (n + 1) <= bytes.size(); ++n) {
    const auto record = bytes.subspan(kRecordBytes * n, kRecordBytes);
    const bool zeros = std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0x00; });
    const bool ones = std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0xFF; });
    if (zeros || ones) continue;
    Zone z;
    z.idx = static_cast<std::uint8_t>(n);
    z.name = record_name(n);
    z.holiday_pass = (record[0] & 0x80) != 0;
    z.link = record[0] & 0x7F;
    z.level = record[1];
    for (std::size_t d = 0; d < 7; ++d)
      z.days[d] = {minute_at(record, 2 + 4 * d, big_endian), minute_at(record, 4 + 4 * d, big_endian)};
    zones.push_back(std::move(z));
  }
  TRY(validate_zones(zones, ZoneSource::slot_file));
  return zones;
}

Result<std::string> zon_file_op(core::Db& db, const core::JsonValue& payload) {
  static constexpr std::string_view names[] = {"op", "hex", "endian"};
  std::vector<const core::JsonValue*> m(3, nullptr);
  if (payload.is_object()) {
    auto members = core::json_record_members(payload, "payload", names);
    if (!members) return fail(core::json_fault_text(members.error()));
    m = std::move(*members);
  }
  const std::string op = m[0] && m[0]->is_string() ? m[0]->text : "";
  if (op == "import") return import_file(m[1], m[2]);
  if (op != "export") return fail(std::string(kBadOpText));
  const Snapshot ws = TRY(load_timezone_workspace(db));
  const std::string endian = m[2] && m[2]->is_string() ? m[2]->text : "little";
  return "{\"ok\":true,\"hex\":\"" + TRY(encode_zon_file(ws.zones, endian)) + "\"}";
}

}  // namespace vorn::access
