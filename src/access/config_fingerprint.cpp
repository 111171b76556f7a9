#include "access/config_fingerprint.h"

#include "sync/config_fingerprints.h"

namespace vorn::access {

std::string config_fingerprint(std::string_view text) { return sync::sha256_hex(text, 12); }

}  // namespace vorn::access
