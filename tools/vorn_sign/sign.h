#pragma once
// Signing of update and connector manifests with an Ed25519 seed, for tests and for the developer's own trials.
// The vendor's release key never passes through here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::sign {

using Seed = std::array<std::uint8_t, 32>;

// The seed from 64 hexadecimal digits (blanks at the ends ignored), or none.
std::optional<Seed> seed_from_hex(std::string_view text);
// The public key of a seed.
std::array<std::uint8_t, 32> public_key(const Seed& seed);
// The detached signature of the bytes, as 128 lower-case hexadecimal digits.
std::string sign_hex(const Seed& seed, std::string_view message);
// The signature of a manifest of either kind ("update" or "connector"): over its tag line and the text.
std::string sign_update_manifest(const Seed& seed, std::string_view manifest_text);
std::string sign_connector_manifest(const Seed& seed, std::string_view manifest_text);

}  // namespace vorn::sign
