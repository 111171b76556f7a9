// The keys of remote-support tickets. The console's key is the build setting VORN_SUPPORT_CONSOLE_KEY; the
// development key joins it only in test programs, which compile this file again with VORN_TRUST_DEVELOPMENT_KEY.
// A customer build never trusts it.
#include "auth/support_ticket.h"

#include "cloud/manifest.h"
#include "cloud/update_keys.h"

namespace vorn::auth {

Result<CentralKey> central_public_key() {
  auto bytes = cloud::hex_decode(VORN_SUPPORT_CONSOLE_KEY);
  if (!bytes || bytes->size() != 32) return fail(kCentralKeyBroken);
  CentralKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<std::vector<CentralKey>> support_ticket_keys() {
  std::vector<CentralKey> keys{TRY(central_public_key())};
#ifdef VORN_TRUST_DEVELOPMENT_KEY
  keys.push_back(cloud::development_signing_key());
#endif
  return keys;
}

}  // namespace vorn::auth
