/*
 * Holds one process-wide flag, false until set, atomic so that threads may read it during a write.
 */
#include "platform/service_mode.h"

#include <atomic>

namespace vorn::platform {

namespace {
std::atomic<bool> as_service{false};
}

bool running_as_service() { return as_service.load(); }
void set_running_as_service(bool value) { as_service.store(value); }

}  // namespace vorn::platform
