#pragma once
// The Ed25519 public keys this build trusts for signed update and connector manifests, and the public half of
// the development signing key, which a customer build must never trust.
#include <array>
#include <cstdint>
#include <span>

namespace vorn::cloud {

using PublicKey = std::array<std::uint8_t, 32>;

// Tried in order by the manifest checks.
std::span<const PublicKey> update_signing_keys();

// The development key, used only to sign manifests on a developer's machine.
const PublicKey& development_signing_key();

// Whether the development key is among update_signing_keys(); build-info reports it.
bool development_key_trusted();

}  // namespace vorn::cloud
