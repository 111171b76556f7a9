#include "cloud/manifest.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "cloud/version.h"
#include "core/parse.h"
#include "core/text.h"

namespace vorn::cloud {

namespace {

// Tag lines put in front of the manifest text before signing, one per kind, so a signature over one kind never
// verifies over the other. The vendor's signer uses the same bytes.
constexpr std::string_view kUpdateTag = "vorn-access-update-v1\n";       // 22 bytes
constexpr std::string_view kConnectorTag = "vorn-access-connector-v1\n";  // 25 bytes
static_assert(kUpdateTag.size() == 22 && kConnectorTag.size() == 25);

constexpr const char* kUrlText = "更新網址必須是 https://（本機測試可用 http://127.0.0.1）";

// The value of the first line that begins with key and "=", trimmed; none when no line does. Lines end with LF,
// an optional CR before it is not part of the line.
std::optional<std::string_view> manifest_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return core::trim_ascii(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

struct Reader {
  std::string_view text;
  const char* missing;  // followed by the key name
  Result<std::string_view> required(std::string_view key) const {
    if (auto v = manifest_value(text, key)) return *v;
    return fail(std::string(missing) + std::string(key));
  }
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

Result<std::string> read_sha256(std::string_view value) {
  if (value.size() != 64 || !std::all_of(value.begin(), value.end(), is_hex)) return fail("雜湊值格式錯誤");
  std::string lower(value);
  for (char& c : lower)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

Result<std::uint64_t> read_size(std::string_view value) {
  std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail("檔案大小格式錯誤");
  // A number past 64 bits is still a number, only far too large.
  auto size = core::parse_int<std::uint64_t>(value);
  if (!size || *size < 1 || *size > kMaxDownloadSize) return fail("檔案大小超出允許範圍");
  return *size;
}

// The fields both kinds share, after format, product and version: url, sha256 and size.
Result<void> read_file_fields(const Reader& r, UpdateManifest& m) {
  m.url = std::string(TRY(r.required("url")));
  TRY(check_download_url(m.url));
  m.sha256 = TRY(read_sha256(TRY(r.required("sha256"))));
  m.size = TRY(read_size(TRY(r.required("size"))));
  return {};
}

void init_sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing can be trusted
  });
}

Result<void> verify_signed(std::string_view tag, std::string_view manifest_text, std::string_view signature_text,
                           std::span<const PublicKey> keys, const char* format_text, const char* rejected_text) {
  auto signature = hex_decode(core::trim_ascii(signature_text));
  if (!signature || signature->size() != crypto_sign_BYTES) return fail(format_text);
  std::string message(tag);
  message.append(manifest_text);
  for (const PublicKey& key : keys) {
    if (ed25519_verify_strict(message, *signature, key)) return {};
  }
  return fail(rejected_text);
}

}  // namespace

bool ed25519_verify_strict(std::string_view message, std::span<const std::uint8_t> signature, const PublicKey& key) {
  if (signature.size() != crypto_sign_BYTES) return false;
  init_sodium_once();
  // libsodium refuses keys that are no curve point or of small order, small-order R and non-canonical s.
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

Result<void> check_download_url(std::string_view url) {
  for (std::string_view prefix :
       {"https://", "http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/"})
    if (url.starts_with(prefix)) return {};
  return fail(kUrlText);
}

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  const Reader r{text, "版本資訊缺少 "};
  if (TRY(r.required("format")) != "1") return fail("版本資訊格式不支援，請先更新到較新的版本");
  if (TRY(r.required("product")) != "vorn-access") return fail("版本資訊不是這個產品的");
  UpdateManifest m;
  m.version = std::string(TRY(r.required("version")));
  if (!parse_version(m.version)) return fail("版本號格式錯誤");
  TRY(read_file_fields(r, m));
  if (auto rollout = manifest_value(text, "rollout")) {
    // Anything that is no unsigned 8-bit number offers the version to nobody.
    auto n = core::parse_int<std::uint8_t>(*rollout);
    m.rollout = n ? *n : 0;
    if (m.rollout > 100) return fail("推送比例超出範圍");
  }
  if (auto notes = manifest_value(text, "notes")) m.notes = std::string(*notes);
  return m;
}

Result<ConnectorManifest> parse_connector_manifest(std::string_view text) {
  const Reader r{text, "連線程式清單缺少 "};
  if (TRY(r.required("format")) != "1") return fail("連線程式清單格式不支援");
  if (TRY(r.required("product")) != "cloudflared-windows-amd64") return fail("連線程式清單格式不支援");
  ConnectorManifest m;
  m.version = std::string(TRY(r.required("version")));
  if (m.version.empty() || m.version.size() > 20 ||
      !std::all_of(m.version.begin(), m.version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return fail("連線程式版本格式錯誤");
  TRY(read_file_fields(r, m));
  return m;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) {
    return c <= '9' ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    if (!is_hex(text[i]) || !is_hex(text[i + 1])) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  return bytes;
}

std::string update_signed_message(std::string_view manifest_text) {
  return std::string(kUpdateTag) + std::string(manifest_text);
}
std::string connector_signed_message(std::string_view manifest_text) {
  return std::string(kConnectorTag) + std::string(manifest_text);
}

Result<void> verify_manifest_signature(std::string_view manifest_text, std::string_view signature_text,
                                       std::span<const PublicKey> keys) {
  return verify_signed(kUpdateTag, manifest_text, signature_text, keys, "簽章格式錯誤", "版本資訊簽章無效，已拒絕");
}

Result<void> verify_connector_signature(std::string_view manifest_text, std::string_view signature_text,
                                        std::span<const PublicKey> keys) {
  return verify_signed(kConnectorTag, manifest_text, signature_text, keys, "連線程式清單簽章格式錯誤",
                       "連線程式清單簽章無效，已拒絕");
}

}  // namespace vorn::cloud
