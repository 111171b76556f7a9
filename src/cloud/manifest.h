#pragma once
// Signed manifests: the small key=value texts the vendor's cloud hands out with a detached Ed25519 signature,
// describing a program file to download (this program's update, or the tunnel connector). Everything that decides
// whether such a text and such a file may be trusted lives here; the callers parse and verify before they act.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/update_keys.h"
#include "platform/result.h"

namespace vorn::cloud {

// One record for both kinds; the connector parser leaves notes empty and rollout at 100.
struct UpdateManifest {
  std::string version;  // the line's text as given (update: three whole numbers a.b.c)
  std::string url;      // passed check_download_url
  std::string sha256;   // 64 lower-case hexadecimal digits
  std::string notes;
  std::uint64_t size = 0;  // 1 to kMaxDownloadSize bytes
  int rollout = 100;       // the share of installations, 0 to 100, offered this version
};
using ConnectorManifest = UpdateManifest;

inline constexpr std::uint64_t kMaxDownloadSize = 268435456;  // 256 MiB

// The update manifest or the first failure text, keys checked in a fixed order.
Result<UpdateManifest> parse_update_manifest(std::string_view text);
// The connector manifest or its failure text.
Result<ConnectorManifest> parse_connector_manifest(std::string_view text);
// Only https://, or plain http to this PC (127.0.0.1 or localhost, followed by ":" or "/"), exact case.
Result<void> check_download_url(std::string_view url);

// The bytes as lower-case hexadecimal digits, two per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Pairs of hexadecimal digits (either case) as bytes; none on an odd length or any other character.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Strict Ed25519 of RFC 8032 (no pre-hashing, no context string): false for a signature that is not 64 bytes, a
// key that is no curve point or of small order, an R point of small order, a non-canonical s, or a mismatch.
bool ed25519_verify_strict(std::string_view message, std::span<const std::uint8_t> signature, const PublicKey& key);

// The signature (hexadecimal text of 64 bytes, blanks at the ends ignored) over the kind's tag line followed by
// the manifest text exactly as given, checked against each key in turn.
Result<void> verify_manifest_signature(std::string_view manifest_text, std::string_view signature_text,
                                       std::span<const PublicKey> keys);
Result<void> verify_connector_signature(std::string_view manifest_text, std::string_view signature_text,
                                        std::span<const PublicKey> keys);

// The exact bytes signed for each kind: the tag line, then the manifest text. The signing tool uses them too.
std::string update_signed_message(std::string_view manifest_text);
std::string connector_signed_message(std::string_view manifest_text);

// Progress of the update in hand, 0 to 100: a download writes 0 to 80, the install writes the later steps.
extern std::atomic<std::uint8_t> update_progress;

// Whether the file at path has exactly the manifest's size and SHA-256.
Result<void> verify_download(const std::filesystem::path& path, const UpdateManifest& manifest);

// Streams the manifest's file into "<destination without extension>.part" beside the destination and renames it
// to the destination only once verify_download accepts it; a destination that already verifies is kept and
// nothing is fetched. authorization, when given, is sent as the Authorization header. Never leaves an unverified
// file under the destination name; a file that fails verification is deleted. Programs get mode 0755.
Result<void> download_verified(const UpdateManifest& manifest, const std::filesystem::path& destination,
                               std::optional<std::string_view> authorization);

}  // namespace vorn::cloud
