#pragma once
// The process-wide registry of per-address locks: at most one exchange at a time towards one controller address,
// whichever of its stations is asked. The key is the address text exactly as passed (no normalisation). Entries
// are created on first use and live until the process ends. The locks are not re-entrant: code that holds one
// calls only the lock-free operations.
#include <memory>
#include <mutex>
#include <string_view>

namespace vorn::controller {

// The shared lock of the address. The caller holds it around one whole operation (an exchange, or a write and
// its read-back) and releases it at the end.
std::shared_ptr<std::mutex> device_lock(std::string_view address);

}  // namespace vorn::controller
