#include "platform/secure_random.h"

#include <algorithm>
#include <climits>

#include "platform/native.h"
#include "platform/windows/win32.h"
// After windows.h, which it builds on.
#include <bcrypt.h>

namespace vorn::platform {

Result<void> secure_random_bytes(std::span<std::uint8_t> out) {
  if (native::secure_random_failing()) return fail(kNoSecureRandom);
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, ULONG_MAX));
    // The system's preferred generator, seeded by the kernel.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return fail(kNoSecureRandom);
    }
    done += chunk;
  }
  return {};
}

}  // namespace vorn::platform
