#pragma once
// The deadline of the work the current thread does for a caller, such as the request it serves: steady
// milliseconds of the process clock (platform/clock.h), none when the work has none. Code that waits for a shared
// resource on that caller's behalf (a turn at password hashing) gives up there instead of waiting without end.
#include <cstdint>
#include <optional>

namespace vorn::platform {

std::optional<std::int64_t> thread_deadline_ms();

// Sets the thread's deadline for its lifetime and restores the earlier one when dropped.
class ScopedDeadline {
 public:
  explicit ScopedDeadline(std::int64_t steady_ms);
  ~ScopedDeadline();
  ScopedDeadline(const ScopedDeadline&) = delete;
  ScopedDeadline& operator=(const ScopedDeadline&) = delete;

 private:
  std::optional<std::int64_t> earlier_;
};

}  // namespace vorn::platform
