/*
 * One atomic pointer holds the hook; open_checkpoint reads it once, so a removal between the test
 * and the call cannot null it.
 */
#include "core/open_checkpoint.h"

#include <atomic>

namespace vorn::core {

namespace {
std::atomic<OpenCheckpointHook> g_hook{nullptr};
}

void set_open_checkpoint_hook(OpenCheckpointHook hook) { g_hook.store(hook, std::memory_order_release); }

Result<void> open_checkpoint(std::string_view name) {
  OpenCheckpointHook hook = g_hook.load(std::memory_order_acquire);
  if (!hook) return {};
  return hook(name);
}

}  // namespace vorn::core
