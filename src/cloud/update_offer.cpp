/*
 * Turns the update texts kept in the settings into a verified offer and decides whether this
 * install takes it. load_update_offer hands out a manifest only after its signature passes;
 * update_applicable checks no signature itself and weighs just version, block and rollout.
 */
#include "cloud/update_offer.h"

#include <openssl/sha.h>

#include <array>

#include "cloud/update_keys.h"
#include "cloud/version.h"
#include "core/cli.h"
#include "core/settings.h"
#include "platform/secure_random.h"

namespace vorn::cloud {

Result<std::optional<UpdateOffer>> load_update_offer(core::Db& db) {
  auto text = TRY(core::get_setting(db, "update_manifest"));
  auto signature = TRY(core::get_setting(db, "update_signature"));
  if (!text || !signature) return std::optional<UpdateOffer>();
  UpdateOffer offer;
  offer.manifest = TRY(parse_update_manifest(*text));
  // The signature is checked over the stored text, not the parsed fields, so this comes before the
  // text is moved away.
  TRY(verify_manifest_signature(*text, *signature, update_signing_keys()));
  offer.manifest_text = std::move(*text);
  offer.signature_text = std::move(*signature);
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<std::string> update_install_id(core::Db& db) {
  if (auto stored = TRY(core::get_setting(db, "update_install_id"))) return *stored;
  std::array<std::uint8_t, 16> bytes{};
  TRY(platform::secure_random_bytes(bytes));
  const std::string id = hex_encode(bytes);
  // A failed store returns the error, not the id: an unsaved id would differ on the next call and
  // change the rollout bucket.
  TRY(core::set_setting(db, "update_install_id", id));
  return id;
}

bool update_applicable(const UpdateManifest& manifest, std::optional<std::string_view> blocked,
                       std::string_view install_id) {
  auto offered = parse_version(manifest.version);
  auto running = parse_version(core::kProgramVersion);
  if (!offered || !running || !(*offered > *running)) return false;
  if (blocked) {
    if (auto b = parse_version(*blocked); b && !(*offered > *b)) return false;
  }
  const std::string text = std::string(install_id) + "|" + manifest.version;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Bytes 0x12 0x34 give 4660, bucket 60: in at rollout 61, out at 60. Hashing the version too
  // redraws the bucket for each release.
  const int bucket = ((digest[0] << 8) | digest[1]) % 100;
  return bucket < manifest.rollout;
}

}  // namespace vorn::cloud
