#include "platform/secure_random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

namespace vorn::platform {

namespace {
std::atomic<bool> failing_for_tests{false};
}

Result<void> secure_random_bytes(std::span<std::uint8_t> out) {
  if (failing_for_tests.load()) return fail(kNoSecureRandom);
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

namespace testing {
void set_secure_random_failing(bool failing) { failing_for_tests.store(failing); }
}  // namespace testing

}  // namespace vorn::platform
