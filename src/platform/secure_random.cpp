/*
 * Holds the process-wide switch behind secure_random_failing; it is atomic so that one thread may
 * set it while others read it.
 */
#include "platform/secure_random.h"

#include <atomic>

#include "platform/native.h"

namespace vorn::platform {

namespace {
std::atomic<bool> failing_for_tests{false};
}  // namespace

bool native::secure_random_failing() { return failing_for_tests.load(); }

namespace testing {
void set_secure_random_failing(bool failing) { failing_for_tests.store(failing); }
}  // namespace testing

}  // namespace vorn::platform
