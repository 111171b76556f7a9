/*
 * Cuts the digest to 12 bytes, so compared fingerprints share one length.
 */
#include "access/config_fingerprint.h"

#include "core/sha256.h"

namespace vorn::access {

std::string config_fingerprint(std::string_view text) { return core::sha256_hex(text, 12); }

}  // namespace vorn::access
