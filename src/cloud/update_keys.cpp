// The trusted update-signing keys of this build. The release keys come from the CMake cache value
// VORN_RELEASE_SIGNING_KEYS (generated into cloud/release_keys.h); the development key joins them only in the
// update-test programs, whose targets compile this file again with VORN_TRUST_DEVELOPMENT_KEY. A customer build
// never trusts it, and no key is ever read at run time.
#include "cloud/update_keys.h"

#include <algorithm>

#include "cloud/release_keys.h"

namespace vorn::cloud {

namespace {

// The development key's seed is kept in the test tree only; no customer build trusts this key.
constexpr PublicKey kDevelopmentKey = {0x12, 0x56, 0xd8, 0x79, 0x9a, 0xa8, 0xd8, 0x6c, 0xd8, 0x43, 0xae,
                                       0xfc, 0x1a, 0xb8, 0x18, 0xf7, 0x56, 0x57, 0x85, 0xaf, 0x8f, 0x8e,
                                       0x11, 0x9f, 0x22, 0x36, 0x97, 0xa7, 0xc3, 0xfc, 0xfa, 0x19};

#ifdef VORN_TRUST_DEVELOPMENT_KEY
constexpr PublicKey kTrustedKeys[] = {VORN_RELEASE_KEY_BYTES, kDevelopmentKey};
#else
constexpr PublicKey kTrustedKeys[] = {VORN_RELEASE_KEY_BYTES};
#endif

}  // namespace

std::span<const PublicKey> update_signing_keys() { return kTrustedKeys; }

const PublicKey& development_signing_key() { return kDevelopmentKey; }

bool development_key_trusted() {
  return std::ranges::find(kTrustedKeys, kDevelopmentKey) != std::end(kTrustedKeys);
}

}  // namespace vorn::cloud
