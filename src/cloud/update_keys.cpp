#include "cloud/update_keys.h"

#include <algorithm>

namespace vorn::cloud {

namespace {

// The release signing key. Its value is a stand-in until the vendor issues the release key pair: replace it
// then, and keep the list to the keys the vendor signs with.
constexpr PublicKey kReleaseKey = {0xce, 0xed, 0x47, 0x7b, 0xf4, 0xd6, 0x6b, 0x55, 0xc9, 0x00, 0x27,
                                   0x54, 0xed, 0x00, 0x3c, 0x5b, 0x3a, 0x84, 0x28, 0xeb, 0xe8, 0x95,
                                   0xb0, 0x60, 0x15, 0xc3, 0x09, 0x95, 0x5c, 0x47, 0x5d, 0x73};

// The development key's seed is kept in the test tree only; no customer build trusts this key.
constexpr PublicKey kDevelopmentKey = {0x12, 0x56, 0xd8, 0x79, 0x9a, 0xa8, 0xd8, 0x6c, 0xd8, 0x43, 0xae,
                                       0xfc, 0x1a, 0xb8, 0x18, 0xf7, 0x56, 0x57, 0x85, 0xaf, 0x8f, 0x8e,
                                       0x11, 0x9f, 0x22, 0x36, 0x97, 0xa7, 0xc3, 0xfc, 0xfa, 0x19};

constexpr std::array<PublicKey, 1> kTrustedKeys = {kReleaseKey};

}  // namespace

std::span<const PublicKey> update_signing_keys() { return kTrustedKeys; }

const PublicKey& development_signing_key() { return kDevelopmentKey; }

bool development_key_trusted() {
  return std::ranges::find(kTrustedKeys, kDevelopmentKey) != kTrustedKeys.end();
}

}  // namespace vorn::cloud
