#pragma once
// The update offer as the status displays read it: the verified manifest held in the settings, this install's
// id and whether an offer applies to this install.
#include <optional>
#include <string>
#include <string_view>

#include "cloud/manifest.h"
#include "core/db.h"

namespace vorn::cloud {

struct UpdateOffer {
  UpdateManifest manifest;
  std::string manifest_text;
  std::string signature_text;
};

// The stored offer (update_manifest and update_signature), parsed and verified against this build's keys; none
// while either is absent; the database's, the parser's or the verifier's text.
Result<std::optional<UpdateOffer>> load_update_offer(core::Db& db);

// This install's id (update_install_id: 32 lower-case hexadecimal digits), made and stored on first use.
Result<std::string> update_install_id(core::Db& db);

// Whether the manifest's version is newer than the running one and than the blocked version (a blocked text
// that is no version is ignored), and this install's rollout bucket (SHA-256 of "<install id>|<version>", its
// first two bytes big-endian, modulo 100) lies below the rollout.
bool update_applicable(const UpdateManifest& manifest, std::optional<std::string_view> blocked,
                       std::string_view install_id);

}  // namespace vorn::cloud
