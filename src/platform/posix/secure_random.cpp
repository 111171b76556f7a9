#include "platform/secure_random.h"

#include "platform/native.h"

#include <sys/random.h>

#include <cerrno>

namespace vorn::platform {

Result<void> secure_random_bytes(std::span<std::uint8_t> out) {
  if (native::secure_random_failing()) return fail(kNoSecureRandom);
  std::size_t done = 0;
  while (done < out.size()) {
    // Blocks only until the kernel's pool is first initialised; never returns predictable bytes.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(kNoSecureRandom);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace vorn::platform
